// A case with a bed section, as the fit, the sensitivities and the sweep take
// it: the case loader's case (hostlib/case_load.h) whose bed is required.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "bed/system.h"
#include "bed/yields.h"
#include "hostlib/bed_section.h"
#include "hostlib/case.h"
#include "hostlib/case_load.h"
#include "hostlib/cuts.h"
#include "hostlib/plugin.h"

namespace hcrhost::fit {

struct BedCase {
  Case c;
  bed::BedInput bed_input;
  nlohmann::json fit;                // the "fit" section, null when absent
  std::optional<Products> products;  // the products section (hostlib/cuts.h)
  nlohmann::json document;           // the case file's JSON
};

// The loaded case with its bed; throws CaseError ("bed: missing") for a
// case without a bed section.
BedCase bed_case(LoadedCase loaded);
// Reads `path` with the case loader at the stage count `stages` (the bed
// section's when empty); throws CaseError listing every problem, each with
// its place ("bed.catalyst_amount.value: ...", "bed: missing").
BedCase read_bed_case(const std::string& path, std::optional<std::int64_t> stages = std::nullopt);

// The library's equation callbacks and the reference host's unit services,
// with the case's host settings applied (hostlib/host_settings.h).
bed::Callbacks bed_callbacks(const Plugin& plugin, const Case& c);

// The light-ends shares of the products' splits (bed/yields.h), from the
// plug-in's light-ends model at the case's settings: none without splits;
// throws CaseError ("light_ends: ...") when the model does not split.
std::vector<bed::ComponentShares> light_ends_shares(const Plugin& plugin, const BedCase& bc);

}  // namespace hcrhost::fit
