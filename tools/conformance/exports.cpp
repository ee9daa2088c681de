#include "exports.h"

namespace hcrkin::conformance {

bool bind_export(Exports& exports, std::string_view name, void* address) {
  // A function pointer is converted from the loader's void* the way dlsym's
  // documentation prescribes for POSIX hosts.
  if (name == "QW_HCR_UKINCEQN") {
    exports.ceqn = reinterpret_cast<hcrkin_ukinceqn_fn*>(address);
  } else if (name == "QW_HCR_UKINREQN") {
    exports.reqn = reinterpret_cast<hcrkin_ukinreqn_fn*>(address);
  } else if (name == "QW_HCR_UKINGEQN") {
    exports.geqn = reinterpret_cast<hcrkin_ukingeqn_fn*>(address);
  } else if (name == "QW_HCR_UKINRATE") {
    exports.rate = reinterpret_cast<hcrkin_ukinrate_fn*>(address);
  } else if (name == "DEACTC") {
    exports.deactc = reinterpret_cast<hcrkin_user_model_fn*>(address);
  } else if (name == "HCRLTEND") {
    exports.hcrltend = reinterpret_cast<hcrkin_user_model_fn*>(address);
  } else {
    return false;
  }
  return true;
}

const void* export_address(const Exports& exports, std::string_view name) {
  if (name == "QW_HCR_UKINCEQN") return reinterpret_cast<const void*>(exports.ceqn);
  if (name == "QW_HCR_UKINREQN") return reinterpret_cast<const void*>(exports.reqn);
  if (name == "QW_HCR_UKINGEQN") return reinterpret_cast<const void*>(exports.geqn);
  if (name == "QW_HCR_UKINRATE") return reinterpret_cast<const void*>(exports.rate);
  if (name == "DEACTC") return reinterpret_cast<const void*>(exports.deactc);
  if (name == "HCRLTEND") return reinterpret_cast<const void*>(exports.hcrltend);
  return nullptr;
}

}  // namespace hcrkin::conformance
