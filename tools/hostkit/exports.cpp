#include "hostkit/exports.h"

namespace hcrkin::hostkit {

bool bind_export(Exports& exports, std::string_view name, void* address) {
  // A function pointer is converted from the loader's void* the way dlsym's
  // documentation prescribes for POSIX hosts.
#define HCRKIN_HOSTKIT_BIND(export_name, type, family, id, member) \
  if (name == #export_name) {                                      \
    exports.member = reinterpret_cast<type*>(address);             \
    return true;                                                   \
  }
  HCRKIN_EXPORT_LIST(HCRKIN_HOSTKIT_BIND)
#undef HCRKIN_HOSTKIT_BIND
  return false;
}

const void* export_address(const Exports& exports, std::string_view name) {
#define HCRKIN_HOSTKIT_ADDRESS(export_name, type, family, id, member) \
  if (name == #export_name) return reinterpret_cast<const void*>(exports.member);
  HCRKIN_EXPORT_LIST(HCRKIN_HOSTKIT_ADDRESS)
#undef HCRKIN_HOSTKIT_ADDRESS
  return nullptr;
}

}  // namespace hcrkin::hostkit
