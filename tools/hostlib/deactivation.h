// The catalyst deactivation run as the host solves it with DEACTC: 32
// residuals for the 32 inputs they define, the other 13 inputs given by the
// case. The host takes the incidence of the residuals from the model's
// structural form ("SPAR" = 1) and their values by finite differences of the
// model form, grouping columns that share no row, and Newton-solves with a
// sparse LU.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conformance/exports.h"
#include "hostlib/case.h"
#include "hostlib/newton.h"
#include "models/deactc_tables.h"

namespace hcrhost {

enum class InputRule { any, positive, nonnegative, nonzero };

// A given input of the run, as the case file names it.
struct DeactivationInput {
  std::string_view field;
  int xm;
  std::string_view meaning;
  InputRule rule;
};

// clang-format off
inline constexpr DeactivationInput kDeactivationInputs[] = {
    {"base_temperature",      5,  "additive term of the start relation, K",                    InputRule::any},
    {"temperature_offset",    17, "second additive term of the start relation, K",             InputRule::any},
    {"run_start",             7,  "start value of the run variable t",                         InputRule::positive},
    {"run_end",               18, "end value of the run variable t",                           InputRule::positive},
    {"run_factor",            8,  "factor of t in the two run totals",                         InputRule::positive},
    {"reference_temperature", 12, "reference temperature of the Arrhenius factor, K",          InputRule::positive},
    {"total_factor",          13, "factor of the two run totals",                              InputRule::positive},
    {"activation_energy",     14, "activation energy, cal/mol",                                InputRule::nonnegative},
    {"log_factor",            15, "factor inside the logarithm of the start relation",         InputRule::positive},
    {"power_coefficient",     16, "coefficient of the power term of the start relation",       InputRule::nonnegative},
};
// clang-format on
// Besides these: "pressure" {value, unit} is XM(9) in Pa, "flow_terms" the
// two positive parts XM(10) and XM(11) of the flow QF, and the optional
// "temperature_guess" (K) the host's starting temperature.

// The run's end state, XM(44) and XM(45): the "next" inputs of the last
// integration step.
inline constexpr int kEndTemperature =
    hcrkin::models::deactivation::step_layout(hcrkin::models::deactivation::steps).next_ts;
inline constexpr int kEndRunVariable =
    hcrkin::models::deactivation::step_layout(hcrkin::models::deactivation::steps).next_tn;

// The 32 inputs that the residuals define, in the order of the host's
// unknowns: XM(1), XM(2), XM(3), XM(4), XM(6), XM(19), XM(20) to XM(45).
std::vector<int> deactivation_unknowns();
// The same with the start temperature XM(2) given: the additive term XM(5)
// of the start relation is solved in its place (FM(3), linear in XM(5) with
// coefficient -1, then defines it), so that rows and unknowns still match.
std::vector<int> deactivation_unknowns_from_start();

struct DeactivationStep {
  double t_start, temperature_start, slope, temperature_end, t_end;
};

struct DeactivationResult {
  bool converged = false;
  std::string failure;
  NewtonResult newton;
  std::int64_t incidence_entries = 0;
  std::int64_t column_groups = 0;
  std::int64_t evaluations = 0;
  std::vector<double> xm;  // XM(1..45) at the solution, xm[0] is XM(1)
  std::vector<DeactivationStep> steps;
  double max_residual = 0.0;
  // The XM indices solved for, in the order of the Newton's unknowns: those
  // of deactivation_unknowns(), or deactivation_unknowns_from_start() when
  // the start temperature was given. Every other input was given.
  std::vector<int> unknowns;
};

// One evaluate request of DEACTC at XM(1..45) (xm[0] is XM(1)), as the host
// calls it: "SPAR" answered by `spar`, the call watched. ProtocolError when
// the answer is not a full set of residuals.
std::vector<double> evaluate_deactivation(hcrkin_user_model_fn* deactc,
                                          const std::vector<double>& xm, std::int64_t spar);

// Registration as a host does it: the name request first, so that the
// initialise request hands the host the model's name. False when DEACTC
// refuses the initialise request.
bool register_deactivation(hcrkin_user_model_fn* deactc);

// Registers DEACTC with the host (unless `registered`: a host that solves
// many runs with one loaded library registers the model once, since it
// accepts ten initialise requests in the library's life) and solves the run;
// nothing is written to stdout.
DeactivationResult solve_deactivation(hcrkin_user_model_fn* deactc, const Case& c,
                                      std::int64_t model_spar, bool registered = false);

// The run of the given inputs `d` (a case's deactivation section, perhaps
// with inputs the caller took elsewhere). With `start_temperature` (K), XM(2)
// is given that value and XM(5) is solved in its place, from d's
// base_temperature as its start value; without it, the run is the one above,
// bit for bit.
DeactivationResult solve_deactivation(hcrkin_user_model_fn* deactc, const Deactivation& d,
                                      std::int64_t model_spar, bool registered,
                                      std::optional<double> start_temperature);

}  // namespace hcrhost
