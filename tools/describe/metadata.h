// The part of the description that the library keeps no table of: names,
// descriptions and units, argument lists, request summaries, the roles of
// the user models' inputs and which residual defines which of DEACTC's
// unknowns. Written once here, keyed by position; model.cpp adds what the
// library's own tables give (the slate, the rate groups, DEACTC's step
// layout and structural rows, HCRLTEND's groups, the block's structure
// listing), and tests/describe checks every claim against the library's
// behaviour.
#pragma once

#include <string>
#include <vector>

#include "description.h"

namespace hcrkin::describe::metadata {

// Unit texts shared by several entries.
inline constexpr const char* dimensionless = "dimensionless";

// What rate group g (1-based, as in rates/rate_groups.h) means to an
// integrator.
std::string rate_group_description(int group);

// What component j of the slate is, where the equations give it a role of
// its own; empty for the other lumps.
std::string component_identity(int j);

Export equality_relation();
Export product_relation();

// The reactor block without what the slate and the block's structure listing
// give: the component flows C(1..97) and the nitrogen weights P(25..34) are
// added by model.cpp, and so is every variable's used_in.
Export reactor_block(const std::vector<RateGroup>& groups);

Export rate_equation(const std::vector<RateGroup>& groups);

// DEACTC without the residuals each input enters (its variables' used_in),
// which model.cpp adds from the rows of the structural form.
Export deactivation(const std::vector<IntegrationStep>& steps);
Export light_ends(const std::vector<FractionGroup>& groups);

}  // namespace hcrkin::describe::metadata
