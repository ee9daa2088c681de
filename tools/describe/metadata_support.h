// What the descriptions of the six exports share: the unit texts, the way
// positions are written, the arguments an export does not read, the
// arguments and requests common to the two user models, and the layout
// common to the two relations.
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

// A relation (QW_HCR_UKINCEQN, QW_HCR_UKINREQN) is one equation F(1) over a
// few variables X(R(entry)), each located by an entry of the index record R;
// its own variable is the one its equation defines, and its Jacobian has one
// entry per variable, all in row 1.
struct RelationVariable {
  int entry;  // R(entry) locates it
  std::string name;
  std::string description;
  std::string unit;
  bool own = false;  // defined by the relation's equation; the others are read
};

// "R(3), R(11), R(12)": the entries of the index record a relation reads.
std::string relation_entries(const std::vector<RelationVariable>& variables);

// The arguments of a relation whose index record R is argument `r`: the
// request at 1, unused arguments up to R, then R, X, one unused argument, F,
// JVAL, NZ, IROW and JCOL. `x_read_by` are the requests that read X,
// `jval` and `jcol` the Jacobian's values and columns in their order, as
// "(..)" texts.
std::vector<Argument> relation_arguments(int r, const std::vector<RelationVariable>& variables,
                                         const std::vector<std::string>& x_read_by,
                                         const std::string& jval, const std::string& jcol);

// Its requests. Each reads the index record; 'R', 'I' and 'J' read the
// values given besides, 'I' sets the own variable and 'R' writes F(1).
std::vector<Request> relation_requests(const std::vector<RelationVariable>& variables,
                                       const std::vector<std::string>& r_reads,
                                       const std::vector<std::string>& i_reads,
                                       const std::vector<std::string>& j_reads);

// Its variables, in the group "relation", each used by equation 1.
std::vector<Variable> relation_variables(const std::vector<RelationVariable>& variables);

}  // namespace hcrkin::describe::metadata
