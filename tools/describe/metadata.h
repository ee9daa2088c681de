// The six exports described, one file each: equality_relation.cpp,
// product_relation.cpp, reactor_block.cpp, rate_equation.cpp, deactc.cpp and
// hcrltend.cpp. Each takes what the library keeps a table of from the
// model's facts (reactor/slate.h, reactor/block_rows.h,
// rates/rate_groups.h, models/deactc_tables.h, models/hcrltend_groups.h)
// and writes once what it keeps no table of: names, descriptions and units,
// argument lists, request summaries, the roles of the user models' inputs
// and which residual defines which of DEACTC's unknowns. tests/describe
// checks every claim against the library's behaviour.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "description.h"

namespace hcrkin::describe::metadata {

Export equality_relation();
Export product_relation();
Export reactor_block(const std::vector<RateGroup>& groups);
Export rate_equation(const std::vector<RateGroup>& groups);
Export deactivation(const std::vector<IntegrationStep>& steps);
Export light_ends(const std::vector<FractionGroup>& groups);

// What rate group g (1-based, as in rates/rate_groups.h) means to an
// integrator.
std::string rate_group_description(int group);

// The groups whose group factor is X(R(7) + offset), as "1" or "2 and 3";
// the reactions whose exponent is X(R(8) + offset), as "1" or "5 and 6".
std::string groups_with_factor(const std::vector<RateGroup>& groups, std::int64_t offset);
std::string reactions_with_exponent(const std::vector<RateGroup>& groups, std::int64_t offset);

// What component j of the slate is, where the equations give it a role of
// its own; empty for the other lumps.
std::string component_identity(int j);

// The reactor block's patterns for the extra components: their flows
// "C(98 + y)" and their weights in the two sums, "P(35 + 2y)" and
// "P(36 + 2y)".
std::string extra_flow_symbol();
std::string extra_aromatic_weight_symbol();
std::string extra_nitrogen_weight_symbol();

}  // namespace hcrkin::describe::metadata
