// The liquid-stream properties the reactor block defines, V(19) to V(25),
// as hcrhost reports them: names from the library's table of block
// variables, units as this host's flows are in kmol/h.
#pragma once

#include <string>
#include <vector>

namespace hcrhost {

struct Property {
  int v;            // V(k)
  std::string key;  // the table's key: JSON keys, columns, the bed's quantities
  std::string label;
  const char* unit;
};

// V(19) to V(25), in order.
const std::vector<Property>& liquid_properties();

}  // namespace hcrhost
