// JSON documents hcrhost prints. JSON has no number for NaN or an infinity
// (nlohmann-json would write null, which a reader cannot tell from a missing
// value); hcrhost writes them as the strings "nan", "inf" and "-inf", so that
// a reader sees which it was. docs/case-file.md documents this for run --json.
#pragma once

#include <nlohmann/json.hpp>

namespace hcrhost {

// Replaces every NaN or infinite number in `document` by "nan", "inf" or
// "-inf"; every other value stays as it is.
void spell_non_finite(nlohmann::json& document);

}  // namespace hcrhost
