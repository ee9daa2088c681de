// The exports of a loaded hcrkin library, as our hosts hold them: one
// pointer of the ABI's own function type per export, filled from dlsym by
// the loader (loader.h) or assigned directly, and the table of their names
// and families. All of it is derived from the export list (export_list.h).
#pragma once

#include <hcrkin/hcrkin.h>

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>

#include "hostkit/export_list.h"

namespace hcrkin::hostkit {

// The two calling protocols of the ABI.
enum class Family : unsigned char {
  equation_callback,  // requests 'R', 'I', 'S', 'J'; keeps nothing between calls
  user_model,         // IFLAG requests and the host's registration service
};

// One pointer per export, named by the export list's member column:
// ceqn, reqn, geqn, rate, deactc, hcrltend. nullptr: not found.
struct Exports {
#define HCRKIN_HOSTKIT_MEMBER(name, type, family, id, member) type* member = nullptr;
  HCRKIN_EXPORT_LIST(HCRKIN_HOSTKIT_MEMBER)
#undef HCRKIN_HOSTKIT_MEMBER
};

struct ExportInfo {
  std::string_view name;
  Family family;
};

// The exports in the order of the list (the order of the ABI header).
inline constexpr ExportInfo export_table[] = {
#define HCRKIN_HOSTKIT_INFO(name, type, family, id, member) {#name, Family::family},
    HCRKIN_EXPORT_LIST(HCRKIN_HOSTKIT_INFO)
#undef HCRKIN_HOSTKIT_INFO
};
inline constexpr std::size_t export_count = std::size(export_table);

// Position of each export in export_table: export_index::ukingeqn, ...
namespace export_index {
enum : std::size_t {
#define HCRKIN_HOSTKIT_INDEX(name, type, family, id, member) id,
  HCRKIN_EXPORT_LIST(HCRKIN_HOSTKIT_INDEX)
#undef HCRKIN_HOSTKIT_INDEX
};
}  // namespace export_index

// The export names alone, in the same order.
inline constexpr std::array<std::string_view, export_count> export_names = [] {
  std::array<std::string_view, export_count> names{};
  for (std::size_t i = 0; i < export_count; ++i) names[i] = export_table[i].name;
  return names;
}();

// Stores `address`, as found for export `name`, into its member with the
// export's function type; false (and nothing stored) for a name that is not
// an export.
bool bind_export(Exports& exports, std::string_view name, void* address);

// The address held for export `name`, or nullptr.
const void* export_address(const Exports& exports, std::string_view name);

// The list agrees with the ABI header: each name is declared there with the
// type the list gives it.
#define HCRKIN_HOSTKIT_CHECK(name, type, family, id, member) \
  static_assert(std::is_same_v<decltype(::name), type>, #name " is not declared as " #type);
HCRKIN_EXPORT_LIST(HCRKIN_HOSTKIT_CHECK)
#undef HCRKIN_HOSTKIT_CHECK

}  // namespace hcrkin::hostkit
