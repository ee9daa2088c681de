// The library described for host integrators: for each of the six exports
// its arguments by position, the index-record entries it reads, what each
// request reads and writes, its equations, and every variable and parameter
// it uses with a short name, a description, a unit and its causality.
//
// The description is built from the model's facts, the tables the equations
// themselves use: the component slate and its index sets (reactor/slate.h)
// and the reactor block's rows, constants, block variables and structure
// listing (reactor/block_rows.h) give every per-component coefficient and
// every row a block variable, flow, parameter or the pressure enters; the
// rate groups (rates/rate_groups.h) every reaction's group factor and
// exponent; DEACTC's step layout and structural rows
// (models/deactc_tables.h) its integration steps and the residuals each
// input enters; HCRLTEND's group table (models/hcrltend_groups.h) its
// fraction groups. What the library keeps no table of (descriptions; the
// roles of the arguments and of the user models' inputs and which residual
// defines which unknown; the relations) is written once in the export's own
// file (metadata.h), keyed by position, and tests/describe checks it against
// the library's behaviour.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hcrkin::describe {

// Version of the description's layout (the JSON form and this model).
inline constexpr int format_version = 2;

// How an export relates to a variable:
//   defined  the export's own variable: one of its equations defines it
//            (and 'I' writes it, where the export initialises);
//   read     an input: the export's results depend on its value;
//   ignored  accepted at a position the export owns, but no result depends
//            on it.
enum class Causality { defined, read, ignored };
std::string_view to_string(Causality causality);

// Where a variable sits in the host's arrays. Equation callbacks address X
// through the index record, X(R(entry) + offset); user models address XM by
// index. offset (or index) is absent when it depends on further arguments,
// as for the rate equation's C(a1); expression always gives the position.
struct Location {
  std::string array;                   // "X" or "XM"
  int entry = 0;                       // index-record entry, 0 for XM
  std::optional<std::int64_t> offset;  // X: added to R(entry)
  std::optional<std::int64_t> index;   // XM: the 1-based index
  std::string expression;              // "X(R(7) + 4)", "XM(12)", ...
};

// What a solver should know of a variable beyond its unit (the reactor
// block's V(k)): the magnitude to scale it by, whether that grows with the
// host's throughput and flow unit, and the range to keep it in, with the
// reason.
struct Scaling {
  double nominal;
  bool scales_with_flow;
  double lower;
  bool lower_strict;
  std::optional<double> upper;  // none: unbounded above
  std::string reason;
};

struct Variable {
  std::string symbol;  // "V(1)", "C(17)", "PR", "P(35 + 2y)", "XM(2)", "k"
  std::string name;    // a short identifier, unique within the export
  std::string description;
  std::string unit;  // a unit, or "dimensionless"
  Causality causality;
  std::string group;         // heading the variable belongs under
  Location location;         //
  std::string repeat;        // for a pattern: its range, e.g. "y = 0 .. N - 98"
  std::string condition;     // when the causality holds only for some arguments
  int defined_by = 0;        // the equation that defines it (0: none)
  std::vector<int> used_in;  // the equations whose residuals depend on it
  std::optional<Scaling> scaling = std::nullopt;
};

struct Equation {
  int number;
  std::string symbol;  // "F(1)", "FM(1)"
  std::string name;
  std::string description;
  std::string defines;  // the symbol of the variable it defines, or empty
};

// Request codes: 'R', 'I', 'S', 'J' and "other" for the equation callbacks;
// the IFLAG values "1", "2", "5" and "other" for the user models.
struct Argument {
  int position;
  std::string name;
  std::string type;  // "char", "int64", "int64[]", "double[]", "logical", "host data", "unused"
  std::string size;  // entries the export may touch, "" when not read
  std::string description;
  std::vector<std::string> read_by;     // request codes
  std::vector<std::string> written_by;  // request codes
};

struct RecordEntry {
  int entry;
  std::string locates;  // "PR", "C(1)", ...
  std::string description;
};

struct Request {
  std::string code;
  std::string name;
  std::vector<std::string> reads;          // symbols or ranges of what the request reads
  std::vector<std::string> writes;         // what it writes
  std::vector<std::string> host_services;  // the host services it calls, in order
};

struct Export {
  std::string name;
  std::string kind;  // "equation_callback" or "user_model"
  std::string summary;
  std::vector<Argument> arguments;
  std::vector<RecordEntry> index_record;  // equation callbacks only
  std::vector<Request> requests;
  std::vector<Equation> equations;
  std::vector<Variable> variables;

  const Variable* find(std::string_view symbol) const;
};

// Reactor block: one component of the slate, with the rows of the block its
// flow enters.
struct SlateComponent {
  int number;
  double molecular_weight;  // kg/kmol
  double aromatic_weight;   // w(j)
  int sulfur_atoms;         // s(j)
  int nitrogen_atoms;       // n(j)
  int aromatic_carbons;     // a(j)
  int nitrogen_weight;      // P(i) weighing the flow in V(6); 0: none
  std::string cut;          // "gas", "liquid" or "heavy"
  std::string identity;     // what the component is, where it has a role of its own
};

// Rate equation: a rate group, its group factor X(R(7) + factor_offset) and
// the exponent X(R(8) + exponent_offsets[i]) of its i-th reaction.
struct RateGroup {
  int group;
  std::int64_t first_reaction;
  std::int64_t last_reaction;
  std::int64_t factor_offset;
  std::vector<std::int64_t> exponent_offsets;
  bool reverse_term;
  std::string description;

  std::int64_t exponent_offset(std::int64_t reaction) const {
    return exponent_offsets[static_cast<std::size_t>(reaction - first_reaction)];
  }
};

// DEACTC: integration step n and the XM indices of its inputs.
struct IntegrationStep {
  int step;
  int ts, tn, sn, te, next_ts, next_tn;
  int first_residual;  // FM(first_residual) to FM(first_residual + 3)
};

// HCRLTEND: fractions FRAC(first) to FRAC(first + size - 1). An own group
// (source 0) forms them from its terms, slot XM(slot) times the weight
// W(weight) or the slot alone (weight 0); any other group repeats the
// fractions of the group that starts at FRAC(source).
struct FractionTerm {
  int slot;
  int weight;
};
struct FractionGroup {
  int first;
  int size;
  int source;
  std::vector<FractionTerm> terms;
};

struct Description {
  std::string library;
  std::string version;
  std::vector<Export> exports;
  std::vector<SlateComponent> slate;
  std::vector<RateGroup> rate_groups;
  std::vector<IntegrationStep> integration_steps;
  std::vector<FractionGroup> fraction_groups;

  const Export& at(std::string_view name) const;  // aborts on an unknown name
};

// A double as the shortest text that reads back as the same value.
std::string shortest(double v);

// The description of this build of the library, built once.
const Description& description();

}  // namespace hcrkin::describe
