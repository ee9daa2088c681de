// The six exports as a host sees them. Declared weak so that the benchmark
// program links while a subsystem is still missing from the library; a
// benchmark of a missing export reports it as skipped.
#pragma once

#include <hcrkin/hcrkin.h>

#pragma weak QW_HCR_UKINCEQN
#pragma weak QW_HCR_UKINREQN
#pragma weak QW_HCR_UKINGEQN
#pragma weak QW_HCR_UKINRATE
#pragma weak DEACTC
#pragma weak HCRLTEND

namespace bench {

inline bool reactor_available() { return &QW_HCR_UKINGEQN != nullptr; }
inline bool rate_available() { return &QW_HCR_UKINRATE != nullptr; }
inline bool relations_available() {
  return &QW_HCR_UKINCEQN != nullptr && &QW_HCR_UKINREQN != nullptr;
}
inline bool models_available() { return &DEACTC != nullptr && &HCRLTEND != nullptr; }

}  // namespace bench
