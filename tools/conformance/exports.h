// The six exports of a loaded hcrkin library, as function pointers of the
// ABI's own types. A host fills this from dlsym (or from direct linking);
// the checks call the library only through it.
#pragma once

#include <hcrkin/hcrkin.h>

#include <array>
#include <string_view>

namespace hcrkin::conformance {

struct Exports {
  hcrkin_ukinceqn_fn* ceqn = nullptr;
  hcrkin_ukinreqn_fn* reqn = nullptr;
  hcrkin_ukingeqn_fn* geqn = nullptr;
  hcrkin_ukinrate_fn* rate = nullptr;
  hcrkin_user_model_fn* deactc = nullptr;
  hcrkin_user_model_fn* hcrltend = nullptr;
};

// The export names, in the order of the ABI header.
inline constexpr std::array<std::string_view, 6> kExportNames = {
    "QW_HCR_UKINCEQN", "QW_HCR_UKINREQN", "QW_HCR_UKINGEQN",
    "QW_HCR_UKINRATE", "DEACTC",          "HCRLTEND"};

// Stores the address that the loader found for export `name` (one of
// kExportNames) into its member; false for an unknown name.
bool bind_export(Exports& exports, std::string_view name, void* address);

// The address held for export `name`, or nullptr.
const void* export_address(const Exports& exports, std::string_view name);

}  // namespace hcrkin::conformance
