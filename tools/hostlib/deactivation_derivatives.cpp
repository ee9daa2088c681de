/*
 * Differentiates a solved run by the implicit function theorem: where the residuals F vanish, J_U
 * dU = -dF/dg tells how the solved inputs move with a given one. Central differences of the model
 * fill both matrices, one dense LU serves all the givens, and the requested rows become a table of
 * outputs by givens. The run-length part then reads the end temperature's row of that table and
 * finds how the run's end must move to keep that temperature at its limit. Nothing here registers
 * DEACTC, and failures come back as text in the results, the second stage passing on the first's.
 */
#include "hostlib/deactivation_derivatives.h"

#include <Eigen/LU>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>

#include "hostlib/host_services.h"
#include "hostlib/plugin_call.h"
#include "models/deactc_tables.h"

namespace hcrhost {

namespace {

namespace tables = hcrkin::models::deactivation;

constexpr std::size_t kInputs = tables::input_count;
constexpr std::size_t kResiduals = tables::residual_count;

// The model form's residuals at xm, as the solve evaluates them
// (evaluate_deactivation), counted.
class Residuals {
 public:
  Residuals(hcrkin_user_model_fn* fn, std::int64_t spar) : fn_(fn), spar_(spar) {}

  // Counts before the call, so a request that ends in ProtocolError is counted too. The return
  // type must stay an owning vector: the map only views fm, which dies on return.
  Eigen::VectorXd operator()(const std::vector<double>& xm) {
    ++evaluations;
    const std::vector<double> fm = evaluate_deactivation(fn_, xm, spar_);
    return Eigen::Map<const Eigen::VectorXd>(fm.data(), static_cast<Eigen::Index>(kResiduals));
  }

  std::int64_t evaluations = 0;

 private:
  hcrkin_user_model_fn* fn_;
  std::int64_t spar_;
};

// dF/dXM(i) by central differences of the model form.
Eigen::VectorXd column(Residuals& f, const std::vector<double>& xm, int i) {
  const auto at = static_cast<std::size_t>(i - 1);
  // Relative step for large inputs, absolute below 1: an input of 700 moves by 7e-4, while a slope
  // of 0 still moves by 1e-6 instead of not at all.
  const double h = 1e-6 * std::max(std::abs(xm[at]), 1.0);
  std::vector<double> up = xm, down = xm;
  up[at] = xm[at] + h;
  down[at] = xm[at] - h;
  // The width actually stepped, which rounding may make differ from 2h.
  const double width = up[at] - down[at];
  return (f(up) - f(down)) / width;
}

bool valid_index(int i) { return i >= 1 && i <= static_cast<int>(kInputs); }

// Why the arguments cannot be used, or empty.
std::string refusal(const std::vector<double>& xm, const std::vector<int>& unknowns,
                    const std::vector<int>& outputs, const std::vector<int>& givens) {
  // Must come first, because the next loop reads kInputs entries of xm.
  if (xm.size() != kInputs)
    return "expected the " + std::to_string(kInputs) + " inputs XM(1.." + std::to_string(kInputs) +
           "), got " + std::to_string(xm.size());
  for (std::size_t i = 0; i < kInputs; ++i)
    if (!std::isfinite(xm[i])) return "XM(" + std::to_string(i + 1) + ") is not a finite number";
  // One unknown per residual keeps J_U square.
  if (unknowns.size() != kResiduals)
    return "expected " + std::to_string(kResiduals) + " unknowns, one per residual, got " +
           std::to_string(unknowns.size());
  // A repeated unknown would give J_U two equal columns and make it singular, so it is refused
  // here under its own name.
  std::set<int> solved;
  for (int u : unknowns) {
    if (!valid_index(u)) return "unknown XM(" + std::to_string(u) + ") is not an input of DEACTC";
    if (!solved.insert(u).second) return "unknown XM(" + std::to_string(u) + ") is listed twice";
  }
  for (int o : outputs)
    if (!valid_index(o)) return "output XM(" + std::to_string(o) + ") is not an input of DEACTC";
  for (int g : givens) {
    if (!valid_index(g)) return "given XM(" + std::to_string(g) + ") is not an input of DEACTC";
    // The outputs have no such test: an output may be solved, given, or neither.
    if (solved.count(g) != 0)
      return "XM(" + std::to_string(g) +
             ") is solved for, not given: it has no derivative "
             "as an input of the run";
  }
  return {};
}

// The entry of XM(output) by XM(given), or nothing when the derivatives
// were not taken for them (a NaN entry is an entry).
std::optional<double> entry(const DeactivationDerivatives& d, int output, int given) {
  const auto o = std::find(d.outputs.begin(), d.outputs.end(), output);
  const auto g = std::find(d.givens.begin(), d.givens.end(), given);
  // The shape test keeps a result that failed before its table was filled from being read out of
  // range.
  if (o == d.outputs.end() || g == d.givens.end() || d.values.rows() != std::ssize(d.outputs) ||
      d.values.cols() != std::ssize(d.givens))
    return std::nullopt;
  return d.values(o - d.outputs.begin(), g - d.givens.begin());
}

}  // namespace

double DeactivationDerivatives::at(int output, int given) const {
  // NaN stands both for a failed computation and for a pair that was not asked for, so callers
  // have to test with isnan.
  const std::optional<double> d = computed ? entry(*this, output, given) : std::nullopt;
  return d ? *d : std::numeric_limits<double>::quiet_NaN();
}

// XM(5) is solved in place of XM(2) here, which is what lets the start temperature pass as a
// given.
std::vector<int> deactivation_unknowns_given_start() { return deactivation_unknowns_from_start(); }

DeactivationDerivatives deactivation_derivatives(hcrkin_user_model_fn* deactc,
                                                 std::int64_t model_spar,
                                                 const std::vector<double>& xm,
                                                 const std::vector<int>& unknowns,
                                                 const std::vector<int>& outputs,
                                                 const std::vector<int>& givens) {
  DeactivationDerivatives out;
  // Stored before the checks, so that a refused request still shows what was asked.
  out.outputs = outputs;
  out.givens = givens;
  out.failure = refusal(xm, unknowns, outputs, givens);
  if (!out.failure.empty()) return out;

  const auto n = static_cast<Eigen::Index>(kResiduals);
  Residuals f(deactc, model_spar);
  try {
    // The differences do not use this value. It checks the point and gives max_residual, which is
    // reported but not judged here: the derivatives mean something only near a solution.
    const Eigen::VectorXd base = f(xm);
    if (!base.allFinite()) {
      Eigen::Index r = 0;
      while (std::isfinite(base[r])) ++r;
      out.failure = "FM(" + std::to_string(r + 1) + ") is not finite at the solution";
      out.evaluations = f.evaluations;
      return out;
    }
    out.max_residual = base.cwiseAbs().maxCoeff();

    Eigen::MatrixXd j(n, n), b(n, static_cast<Eigen::Index>(givens.size()));
    // Each column takes its own pair of evaluations, without the grouping of the solve: 32
    // unknowns and 3 givens cost 1 + 2 * 35 = 71.
    for (Eigen::Index c = 0; c < n; ++c) j.col(c) = column(f, xm, unknowns[c]);
    for (std::size_t g = 0; g < givens.size(); ++g)
      b.col(static_cast<Eigen::Index>(g)) = column(f, xm, givens[g]);
    out.evaluations = f.evaluations;
    // A NaN would pass the comparisons with zero below and reach the LU.
    if (!j.allFinite() || !b.allFinite()) {
      out.failure = "a residual is not finite within a difference step of the solution";
      return out;
    }

    // Rows and columns equilibrated by their largest entry, so that the
    // rank test reads the matrix's own structure and not the rows' units.
    Eigen::VectorXd row_scale(n), col_scale(n);
    for (Eigen::Index r = 0; r < n; ++r) {
      const double m = j.row(r).cwiseAbs().maxCoeff();
      if (m == 0.0) {
        out.failure =
            "J_U is singular: FM(" + std::to_string(r + 1) + ") does not move with any unknown";
        return out;
      }
      row_scale[r] = 1.0 / m;
    }
    // Columns are scaled after the rows because row scaling changes their maxima: rows (2, 100)
    // and (1, 100) become (0.02, 1) and (0.01, 1), then (1, 1) and (0.5, 1).
    Eigen::MatrixXd scaled = row_scale.asDiagonal() * j;
    for (Eigen::Index c = 0; c < n; ++c) {
      const double m = scaled.col(c).cwiseAbs().maxCoeff();
      if (m == 0.0) {
        out.failure = "J_U is singular: no residual moves with XM(" +
                      std::to_string(unknowns[static_cast<std::size_t>(c)]) + ")";
        return out;
      }
      col_scale[c] = 1.0 / m;
    }
    scaled = scaled * col_scale.asDiagonal();
    // Full pivoting reveals the rank; pivots are judged against the largest one, hence the scaling
    // before it.
    const Eigen::FullPivLU<Eigen::MatrixXd> lu(scaled);
    if (!lu.isInvertible()) {
      out.failure = "J_U is singular at the solution (rank " + std::to_string(lu.rank()) + " of " +
                    std::to_string(n) + ")";
      return out;
    }
    // J = R^-1 S C^-1, so dU = -C S^-1 R dF/dg.
    const Eigen::MatrixXd du =
        -(col_scale.asDiagonal() * lu.solve(row_scale.asDiagonal() * b)).eval();
    if (!du.allFinite()) {
      out.failure = "the back-solve gave a derivative that is not finite";
      return out;
    }

    // Sized only once du is known to be usable.
    out.values.setZero(static_cast<Eigen::Index>(outputs.size()),
                       static_cast<Eigen::Index>(givens.size()));
    for (std::size_t o = 0; o < outputs.size(); ++o) {
      // A solved output takes its row of du. Any other is held fixed, so it moves only with
      // itself: with givens 5 and 7, output 5 gets the row (1, 0).
      const auto solved = std::find(unknowns.begin(), unknowns.end(), outputs[o]);
      for (std::size_t g = 0; g < givens.size(); ++g) {
        const auto oi = static_cast<Eigen::Index>(o), gi = static_cast<Eigen::Index>(g);
        if (solved != unknowns.end())
          out.values(oi, gi) = du(solved - unknowns.begin(), gi);
        else
          out.values(oi, gi) = outputs[o] == givens[g] ? 1.0 : 0.0;
      }
    }
    out.computed = true;
  } catch (const ProtocolError& e) {
    report_refused(e);
    out.failure = e.what();
    // The throw may have skipped the earlier assignment of the count.
    out.evaluations = f.evaluations;
  }
  return out;
}

RunLengthParameter kinetic_run_length_parameter(std::string name, double value,
                                                double start_temperature_derivative) {
  // The parameter acts only through the start temperature, so the derivatives must have been taken
  // with that input among the givens.
  return {std::move(name), value, {{kStartTemperature, start_temperature_derivative}}};
}

RunLengthParameter deactivation_run_length_parameter(const DeactivationInput& input, double value) {
  // The parameter is the input itself, hence the rate 1.
  return {std::string(input.field), value, {{input.xm, 1.0}}};
}

RunLengthParameter limit_run_length_parameter(std::string name, double limit) {
  // Moves no input, only the limit: if the end temperature rises 0.5 K per unit of run, 1 K more
  // of limit gives 2 more units.
  return {std::move(name), limit, {}, 1.0};
}

RunLengthSensitivities run_length_sensitivities(const DeactivationDerivatives& end,
                                                double run_length,
                                                const std::vector<RunLengthParameter>& parameters) {
  RunLengthSensitivities out;
  out.run_length = run_length;
  if (!end.computed) {
    out.failure = "the end temperature's derivatives were not computed: " + end.failure;
    return out;
  }
  const std::optional<double> run_entry = entry(end, kEndTemperature, kRunEnd);
  if (!run_entry) {
    out.failure = "the end temperature's derivatives do not include XM(" +
                  std::to_string(kEndTemperature) + ") by the run's end XM(" +
                  std::to_string(kRunEnd) + ")";
    return out;
  }
  const double by_run = *run_entry;
  // Written as a negation so that NaN is refused along with zero.
  if (!(std::abs(by_run) > 0.0) || !std::isfinite(by_run)) {
    out.failure = "the end temperature does not move with the run's end there (dXM(" +
                  std::to_string(kEndTemperature) + ")/dXM(" + std::to_string(kRunEnd) +
                  ") = " + std::to_string(by_run) +
                  "): the run length is not a differentiable function of the parameters";
    return out;
  }
  for (const RunLengthParameter& p : parameters) {
    double moved = 0.0;
    for (const auto& [g, rate] : p.moves) {
      if (g == kRunEnd) {
        // The run's end is the dependent quantity here, so it cannot also be moved by a parameter.
        // Entries of earlier parameters stay in the lists on this return; computed tells whether
        // they are complete.
        out.failure = p.name + " moves the run's end XM(" + std::to_string(kRunEnd) +
                      "), which is the run length itself";
        return out;
      }
      const std::optional<double> d = entry(end, kEndTemperature, g);
      if (!d) {
        out.failure =
            p.name + " moves XM(" + std::to_string(g) + "), whose derivative was not taken";
        return out;
      }
      moved += *d * rate;
    }
    // From dT/dt * dt + moved = limit_rate: a parameter that raises the end temperature by 1 K,
    // where it climbs 0.05 K per unit of run, changes the run length by (0 - 1) / 0.05 = -20.
    const double dt = (p.limit_rate - moved) / by_run;
    out.names.push_back(p.name);
    out.parameter_values.push_back(p.value);
    out.derivatives.push_back(dt);
    // Relative change of run length per relative change of the parameter: -20 at a value of 10 and
    // a length of 400 gives -0.5.
    out.normalised.push_back(run_length != 0.0 ? dt * p.value / run_length
                                               : std::numeric_limits<double>::quiet_NaN());
  }
  out.computed = true;
  return out;
}

}  // namespace hcrhost
