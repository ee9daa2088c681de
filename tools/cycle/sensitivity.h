// Sensitivities of a cycle's run length t_EOR to the reactor's parameters,
// to DEACTC's given inputs and to the end-of-run limit (docs/run-length.md).
//
// t_EOR solves XM44(t, p) = T_lim, so
//   dt_EOR/dp = -(dXM44/dp - dT_lim/dp) / (dXM44/dXM(18)),
// with dXM44/dp summed over the DEACTC inputs that p moves
// (hostlib/deactivation_derivatives.h). A parameter of the reactor moves
// what the reactor hands DEACTC at the start of run:
//  - XM(2), the start-of-run temperature T_SOR, the design target's freed
//    input, by its derivative through the specified bed's Jacobian
//    (bed/freed_sensitivity.h);
//  - XM(10) and XM(11), the liquid and treat-gas space velocities
//    L / (1000 W) and G / (1000 W), when it moves the catalyst mass W (the
//    parameter bed.catalyst_amount, or a case design target that frees it)
//    or a quench's flow Q_b, which is part of G (the parameter
//    bed.quench[b].flow, or a case design target that frees it: a quench
//    that holds a bed's inlet temperature takes more gas when the beds run
//    hotter): dXM(10)/dW = -XM(10)/W, dXM(11)/dW = -XM(11)/W,
//    dXM(11)/dQ_b = m_b / (1000 W) with m_b the quench's kg per kmol;
//  - XM(9), the inlet pressure, moves with none of them (a bed's pressure
//    drop acts downstream of the inlet).
// A DEACTC input of the case moves itself, the limit moves T_lim.
//
// The reactor's part is exact through the callbacks' Jacobian; DEACTC's is
// central differences of its residuals (the model gives no derivatives).
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bed/parameter.h"
#include "cycle/cycle.h"
#include "hostkit/exports.h"
#include "hostlib/deactivation.h"

namespace hcrhost::cycle {

// The limit's name among the parameters: its field in the case.
inline constexpr const char* kLimitParameter = "run_length.end_of_run_temperature";
// A DEACTC input's name: "deactivation." and its field.
inline constexpr const char* kDeactivationPrefix = "deactivation.";

struct CycleParameter {
  enum class Kind { reactor, deactivation, limit } kind = Kind::reactor;
  std::string name;
  std::optional<bed::BedParameter> reactor;  // Kind::reactor
  const DeactivationInput* input = nullptr;  // Kind::deactivation
  std::string unit;                          // the parameter's, "" for a pure number
};

// The parameter a name gives: a bed parameter as hcrhost sensitivity takes
// it (bed::parse_parameter; the start-of-run target's freed input and any
// input a case design target frees refused, they are solved), a DEACTC
// input "deactivation.FIELD" (kDeactivationInputs, but base_temperature,
// which the cycle solves, and run_end, which is the run length itself), or
// the limit. Nothing, with `why`, otherwise.
std::optional<CycleParameter> parse_cycle_parameter(const std::string& name,
                                                    const LoadedCase& loaded,
                                                    const RunLength& run_length, std::string& why);

// Every reaction's multiplier and activation energy, the DEACTC inputs the
// case gives (as parse_cycle_parameter accepts them), and the limit when the
// case gives one.
std::vector<CycleParameter> default_cycle_parameters(const LoadedCase& loaded,
                                                     const RunLength& run_length);

struct CycleSensitivities {
  bool computed = false;
  std::string message;  // why there are no numbers, when computed is false
  double run_length = 0.0;
  std::string run_unit;
  std::vector<CycleParameter> parameters;
  std::vector<double> values;       // p, in the parameter's unit
  std::vector<double> derivatives;  // dt_EOR/dp, run_unit per unit of p
  std::vector<double> normalised;   // d ln t_EOR / d ln p
  // The bed's warnings: a rate row whose Jacobian is not its residual's
  // derivative makes the reactor's part off by as much.
  std::vector<std::string> warnings;
};

// At `result`, a cycle solved by solve_cycle on `loaded` and `run_length`
// with `options` (DEACTC registered, the host settings applied). Without an
// end of run (no limit, or the study not ok) there are no numbers, and the
// message says why.
CycleSensitivities cycle_sensitivities(const LoadedCase& loaded, const RunLength& run_length,
                                       const CycleResult& result,
                                       const hcrkin::hostkit::Exports& exports,
                                       const std::vector<CycleParameter>& parameters,
                                       const CycleOptions& options);

// The table (parameter, value, dt/dp with units, normalised), or the
// message, with the warnings.
void print_sensitivities(std::ostream& out, const CycleSensitivities& s);
// The "sensitivities" object of the cycle's JSON (docs/cycle-schema.json).
nlohmann::json sensitivities_json(const CycleSensitivities& s);

}  // namespace hcrhost::cycle
