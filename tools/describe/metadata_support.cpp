/*
 * Turns positions, counts and short lists of variables into the texts and records that fill an
 * export's description. The relation builders all start from one list of variables, so its length
 * sets the Jacobian's size, its order is the order of the Jacobian entries, and its entry numbers
 * give the index record's extent. Nothing is kept between calls. The user-model builders fix
 * everything but the input and residual sizes and texts passed to them.
 */
#include "metadata_support.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

namespace hcrkin::describe::metadata {

std::string str(std::int64_t v) { return std::to_string(v); }

// The table starts at zero, so the count is its own subscript: 0 gives "none", 20 gives "twenty",
// and 21 is past the end and becomes "21".
std::string count_word(std::size_t count) {
  static constexpr std::array<const char*, 21> words = {
      "none",     "one",     "two",     "three",     "four",     "five",     "six",
      "seven",    "eight",   "nine",    "ten",       "eleven",   "twelve",   "thirteen",
      "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty"};
  return count < words.size() ? words[count] : std::to_string(count);
}

// The offset is kept as a number and also written into the symbol, where zero is dropped: entry 7
// gives "X(R(7))" with offset 0 and "X(R(7) + 98)" with offset 98.
Location x_at(int entry, std::int64_t offset) {
  const std::string base = "R(" + str(entry) + ")";
  return {"X", entry, offset, {}, "X(" + base + (offset == 0 ? "" : " + " + str(offset)) + ")"};
}

// Only the text tells the full position here; the offset and the fixed index stay
// value-initialised.
Location x_expr(int entry, std::string expression) {
  return {"X", entry, {}, {}, std::move(expression)};
}

// Entry 0 goes with a fixed index, since XM is addressed directly and not through the index record
// R.
Location xm_at(int index) { return {"XM", 0, {}, index, "XM(" + str(index) + ")"}; }

std::string xm(int index) { return "XM(" + str(index) + ")"; }

// The position is part of the name, so several unread arguments of one export still have distinct
// names.
Argument unused(int position) {
  return {position, "unused" + str(position), "unused", "", "not read", no_request, no_request};
}

// The two counts become the lengths of XM and FM, and FM's count also closes its range: 3
// residuals read "FM(1..3)". The five positions are fixed. IFLAG is listed as read on every
// request but written on request 1 alone.
std::vector<Argument> model_arguments(int inputs, int residuals) {
  return {
      unused(1),
      unused(2),
      {3,
       "XM",
       "double[]",
       str(inputs),
       "inputs, read on an evaluate request, never written",
       {"2"},
       no_request},
      {4,
       "FM",
       "double[]",
       str(residuals),
       "residuals FM(1.." + str(residuals) + "), written on an evaluate request only",
       no_request,
       {"2"}},
      {5,
       "IFLAG",
       "int64",
       "1",
       "request flag: 1 initialise, 2 evaluate, 5 name request; -1 written back when an "
       "initialise request is refused; read again after each registration call",
       {"1", "2", "5", "other"},
       {"1"}},
  };
}

// The two texts go into the evaluate request only, as what it reads beside IFLAG and what it
// writes.
std::vector<Request> model_requests(const std::string& inputs, const std::string& residuals) {
  return {
      {"1",
       "initialise",
       {"IFLAG"},
       {"IFLAG = -1 when refused (after the tenth)"},
       {"KSV_CHAR MDIR", "KSV_MODLINIT (initial)", "KSV_MODLINIT (per call)"}},
      {"2",
       "evaluate",
       {"IFLAG", inputs},
       {residuals},
       {"KSV_MODLINIT (per call)", "KSV_INT SPAR"}},
      {"5", "name", {"IFLAG"}, {}, {"KSV_MODLINIT (per call)", "KSV_CHAR MDL"}},
      {"other", "none", {"IFLAG"}, {}, {"KSV_MODLINIT (per call)"}},
  };
}

namespace {

std::string x_of(int entry) { return "X(R(" + str(entry) + "))"; }

// The index entries come first as one joined text, followed by each further read as an element of
// its own.
std::vector<std::string> with_entries(const std::vector<RelationVariable>& variables,
                                      const std::vector<std::string>& more) {
  std::vector<std::string> reads = {relation_entries(variables)};
  reads.insert(reads.end(), more.begin(), more.end());
  return reads;
}

// The result refers into the caller's list, which must outlive it and must not be empty, because
// without a marked variable the first one is taken.
const RelationVariable& own_variable(const std::vector<RelationVariable>& variables) {
  for (const auto& v : variables) {
    if (v.own) return v;
  }
  return variables.front();
}

}  // namespace

std::string relation_entries(const std::vector<RelationVariable>& variables) {
  std::vector<int> entries;
  for (const auto& v : variables) entries.push_back(v.entry);
  // Sorting the numbers rather than their texts puts R(3) ahead of R(11), whatever order the
  // relation lists its variables in.
  std::sort(entries.begin(), entries.end());
  std::string text;
  for (int e : entries) text += (text.empty() ? "" : ", ") + ("R(" + str(e) + ")");
  return text;
}

// With r = 6 the request is argument 1, 2 to 5 are unused, R is 6, X 7, F 9, JVAL 10, NZ 11, IROW
// 12 and JCOL 13. The list of variables must not be empty, as the largest entry is taken from it.
std::vector<Argument> relation_arguments(int r, const std::vector<RelationVariable>& variables,
                                         const std::vector<std::string>& x_read_by,
                                         const std::string& jval, const std::string& jcol) {
  std::vector<int> entries;
  for (const auto& v : variables) entries.push_back(v.entry);
  // The sort also leaves the largest entry last, which is given as the length of R: entries 11, 12
  // and 3 need R to hold 12 elements though only three are read.
  std::sort(entries.begin(), entries.end());
  // "R(3) and R(9)", "R(3), R(11) and R(12)"
  std::string read;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    read += (i == 0                    ? ""
             : i + 1 == entries.size() ? " and "
                                       : ", ") +
            ("R(" + str(entries[i]) + ")");
  }
  const std::string n = str(static_cast<std::int64_t>(variables.size()));
  std::string rows;
  // One row number per Jacobian entry, so three variables give "1, 1, 1".
  for (std::size_t i = 0; i < variables.size(); ++i) rows += i == 0 ? "1" : ", 1";

  std::vector<Argument> arguments = {
      {1, "request", "char", "1", "request character", every_request, no_request}};
  for (int position = 2; position < r; ++position) arguments.push_back(unused(position));
  const std::vector<Argument> rest = {
      {r, "R", "int64[]", str(entries.back()),
       "index record; only " + read + " are read, on every call", every_request, no_request},
      {r + 1, "X", "double[]", "positions given by R", "variable vector", x_read_by, {"I"}},
      unused(r + 2),
      {r + 3, "F", "double[]", "1", "residual F(1)", no_request, {"R"}},
      {r + 4, "JVAL", "double[]", n, "Jacobian values " + jval, no_request, {"J"}},
      {r + 5, "NZ", "int64", "1", "entry count: " + n + " for 'S' and 'J', 0 otherwise", no_request,
       every_request},
      {r + 6, "IROW", "int64[]", n, "rows (" + rows + ")", no_request, {"S"}},
      {r + 7, "JCOL", "int64[]", n, "columns " + jcol, no_request, {"S"}},
  };
  arguments.insert(arguments.end(), rest.begin(), rest.end());
  return arguments;
}

std::vector<Request> relation_requests(const std::vector<RelationVariable>& variables,
                                       const std::vector<std::string>& r_reads,
                                       const std::vector<std::string>& i_reads,
                                       const std::vector<std::string>& j_reads) {
  // The same count bounds the IROW, JCOL and JVAL ranges and is the NZ reported by 'S' and 'J', so
  // these agree by construction.
  const std::string n = str(static_cast<std::int64_t>(variables.size()));
  const std::string listing = "(1.." + n + ")";
  return {
      {"R", "residuals", with_entries(variables, r_reads), {"F(1)", "NZ = 0"}, {}},
      {"I",
       "initial values",
       with_entries(variables, i_reads),
       {x_of(own_variable(variables).entry), "NZ = 0"},
       {}},
      {"S",
       "structure",
       with_entries(variables, {}),
       {"IROW" + listing, "JCOL" + listing, "NZ = " + n},
       {}},
      {"J",
       "Jacobian values",
       with_entries(variables, j_reads),
       {"JVAL" + listing, "NZ = " + n},
       {}},
      {"other", "unrecognised", with_entries(variables, {}), {"NZ = 0"}, {}},
  };
}

// Keeps the caller's order. The own variable is marked as defined and carries equation number 1,
// the others carry 0, while the closing {1} is the same for both kinds.
std::vector<Variable> relation_variables(const std::vector<RelationVariable>& variables) {
  std::vector<Variable> out;
  for (const auto& v : variables) {
    out.push_back({x_of(v.entry),
                   v.name,
                   v.description,
                   v.unit,
                   v.own ? Causality::defined : Causality::read,
                   "relation",
                   x_at(v.entry, 0),
                   "",
                   "",
                   v.own ? 1 : 0,
                   {1}});
  }
  return out;
}

}  // namespace hcrkin::describe::metadata
