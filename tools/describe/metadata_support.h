// What the descriptions of the six exports share: the unit texts, the way
// positions are written, the arguments an export does not read, and the
// arguments and requests common to the two user models.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "description.h"
#include "reactor/block_rows.h"

namespace hcrkin::describe::metadata {

// Units the equations fix. The block and the rate equation take flows in
// whatever molar-flow unit the host uses; the user models' run variable t
// and run totals are the host's to choose as well.
inline constexpr const char* dimensionless = reactor::unit_text(reactor::Measure::dimensionless);
inline constexpr const char* flow_unit = reactor::unit_text(reactor::Measure::molar_flow);
inline constexpr const char* host_pressure = "host pressure unit";
inline constexpr const char* kelvin = "K";
inline constexpr const char* t_unit = "unit of t (host's choice)";
inline constexpr const char* host_choice = "host's choice";

// Request codes: all of an equation callback's, and none.
inline const std::vector<std::string> every_request = {"R", "I", "S", "J", "other"};
inline const std::vector<std::string> no_request = {};

std::string str(std::int64_t v);

// A number of things in words ("four"), for counts up to twenty; digits
// beyond.
std::string count_word(std::size_t count);

// X(R(entry) + offset), and a position of X that depends on further
// arguments, given as its expression.
Location x_at(int entry, std::int64_t offset);
Location x_expr(int entry, std::string expression);

// XM(index), as a location and as a symbol.
Location xm_at(int index);
std::string xm(int index);

// An argument the export does not read.
Argument unused(int position);

// The arguments and requests of a user model (DEACTC, HCRLTEND) with the
// given numbers of inputs XM and residuals FM.
std::vector<Argument> model_arguments(int inputs, int residuals);
std::vector<Request> model_requests(const std::string& inputs, const std::string& residuals);

}  // namespace hcrkin::describe::metadata
