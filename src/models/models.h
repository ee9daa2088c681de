// The two user models. Each answers one host call: it takes part in the
// registration protocol (models/protocol.h) through its own registration
// record and, on an evaluate request, writes its residuals.
#pragma once

#include <cstdint>

#include "callbacks/frame.h"

namespace hcrkin::models {

// Catalyst deactivation: reads XM(1..45); an evaluate request writes
// FM(1..32), in the structural form when "SPAR" answers 1.
void deactc(ConstVariables xm, Residuals fm, std::int64_t* iflag);

// Light-ends distribution: reads XM(1..4) and XM(11..206); an evaluate
// request writes FM(1..98), whatever "SPAR" answers.
void hcrltend(ConstVariables xm, Residuals fm, std::int64_t* iflag);

}  // namespace hcrkin::models
