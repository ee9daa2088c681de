// A case file with a bed section (and, for calibration, a fit section) as
// the studies read it: the case itself under the case reader's rules, the
// bed under parse_bed's, the fit section handed on as JSON.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bed/section.h"
#include "bed/system.h"
#include "hostlib/case.h"
#include "hostlib/plugin.h"

namespace hcrhost::fit {

struct BedCase {
  Case c;
  bed::BedInput bed_input;
  nlohmann::json fit;  // the "fit" section, null when absent
};

// Reads `path` (a regular file of at most kMaxCaseFileBytes): the case
// without its "bed" and "fit" sections under the case reader's rules, then
// the bed section. Throws CaseError listing every problem, each with its
// place ("bed.catalyst_amount.value: ...", "bed: missing").
BedCase read_bed_case(const std::string& path, std::optional<std::int64_t> stages = std::nullopt);
BedCase parse_bed_case(const std::string& text, const std::string& name,
                       std::optional<std::int64_t> stages = std::nullopt);

// The library's equation callbacks and the reference host's unit services,
// the host working in the case's pressure unit.
bed::Callbacks bed_callbacks(const Plugin& plugin, const Case& c);

}  // namespace hcrhost::fit
