// The statistics at the optimum of a fit (docs/calibration.md): the
// singular values of the scaled sensitivity matrix, the directions the data
// do not determine and the parameters they involve, the covariance on the
// determined directions, the intervals and the bounds they meet.
#include <Eigen/SVD>
#include <algorithm>
#include <boost/math/distributions/students_t.hpp>
#include <cmath>
#include <limits>

#include "fit/fit.h"

namespace hcrhost::fit {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A parameter takes part in a weak direction when its exponent there is at
// least this fraction of the largest: along a direction the data do not see
// at all, such a parameter moves without bound too. A combination of n
// parameters with equal weights has every exponent 1, however large n.
constexpr double kInvolved = 0.05;

// An estimate this close to a bound, in the optimiser's variable (ln theta
// for a log-scaled parameter), is on it: Ceres projects a step that would
// cross a bound onto it.
bool on_bound(double phi, double bound_phi) {
  return std::abs(phi - bound_phi) <= 1e-8 * std::max(1.0, std::abs(bound_phi));
}

double to_phi(const FitParameter& p, double theta) { return p.log ? std::log(theta) : theta; }

// A parameter whose share of the weak subspace is at least this lies in it:
// no prediction depends on it.
constexpr double kAlone = 0.99;

// A basis of the weak subspace (orthonormal columns `weak`) a reader can
// name: first each parameter that lies in it alone (the SVD mixes such
// parameters with each other and with the combinations when their singular
// values are alike), then the rest in reduced row echelon form, each
// direction with its own pivot parameter and zero at the others' pivots.
std::vector<Eigen::VectorXd> readable_basis(Eigen::MatrixXd weak) {
  const Eigen::Index np = weak.rows();
  std::vector<Eigen::VectorXd> out;
  for (Eigen::Index k = 0; k < np && weak.cols() > 0; ++k) {
    if (weak.row(k).squaredNorm() < kAlone) continue;
    out.push_back(Eigen::VectorXd::Unit(np, k));
    // What remains: the subspace orthogonal to e_k, one dimension fewer.
    Eigen::MatrixXd rest = weak;
    rest.row(k).setZero();
    Eigen::JacobiSVD<Eigen::MatrixXd> s(rest, Eigen::ComputeThinU);
    weak = s.matrixU().leftCols(weak.cols() - 1);
  }
  // Row echelon form of weak^T with partial pivoting.
  Eigen::MatrixXd r = weak.transpose();
  Eigen::Index row = 0;
  for (Eigen::Index col = 0; col < np && row < r.rows(); ++col) {
    Eigen::Index pivot = row;
    r.col(col).segment(row, r.rows() - row).cwiseAbs().maxCoeff(&pivot);
    pivot += row;
    if (std::abs(r(pivot, col)) < 1e-8) continue;
    r.row(row).swap(r.row(pivot));
    r.row(row) /= r(row, col);
    for (Eigen::Index i = 0; i < r.rows(); ++i)
      if (i != row) r.row(i) -= r(i, col) * r.row(row);
    ++row;
  }
  for (Eigen::Index i = 0; i < row; ++i) out.push_back(r.row(i).transpose());
  return out;
}

}  // namespace

void fill_statistics(const Eigen::MatrixXd& js, const FitSetup& setup, FitReport& report) {
  const std::size_t p = setup.parameters.size();
  const auto np = static_cast<Eigen::Index>(p);
  report.standard_errors.assign(p, kNaN);
  report.lower95.assign(p, kNaN);
  report.upper95.assign(p, kNaN);
  report.null_share.assign(p, 1.0);
  report.identifiable.assign(p, false);
  report.cut_lower.assign(p, false);
  report.cut_upper.assign(p, false);
  report.at_bound.assign(p, BoundSide::none);
  report.weak_directions.clear();
  report.all_identifiable = false;
  report.correlation = Eigen::MatrixXd::Constant(np, np, kNaN);
  for (std::size_t k = 0; k < p; ++k) {
    const FitParameter& f = setup.parameters[k];
    const double phi = to_phi(f, report.estimates[k]);
    if (f.lower && on_bound(phi, to_phi(f, *f.lower))) report.at_bound[k] = BoundSide::lower;
    if (f.upper && on_bound(phi, to_phi(f, *f.upper))) report.at_bound[k] = BoundSide::upper;
  }
  if (!js.allFinite()) return;

  Eigen::JacobiSVD<Eigen::MatrixXd> svd(js, Eigen::ComputeFullV);
  const Eigen::VectorXd sigma = svd.singularValues();
  const Eigen::MatrixXd v = svd.matrixV();
  report.singular_values.clear();
  for (Eigen::Index j = 0; j < np; ++j)
    report.singular_values.push_back(j < sigma.size() ? sigma[j] : 0.0);
  const double largest = sigma.size() > 0 ? sigma[0] : 0.0;
  std::vector<bool> determined(p, false);
  int rank = 0;
  for (Eigen::Index j = 0; j < np; ++j) {
    determined[static_cast<std::size_t>(j)] =
        j < sigma.size() && largest > 0.0 && sigma[j] > kIdentifiable * largest;
    if (determined[static_cast<std::size_t>(j)]) ++rank;
  }
  Eigen::MatrixXd weak(np, np - rank);
  for (Eigen::Index j = 0, c = 0; j < np; ++j)
    if (!determined[static_cast<std::size_t>(j)]) weak.col(c++) = v.col(j);
  std::vector<bool> involved(p, false);
  for (const Eigen::VectorXd& u : readable_basis(weak)) {
    WeakDirection w;
    w.singular_value = (js * u).norm() / u.norm();
    Eigen::Index lead = 0;
    u.cwiseAbs().maxCoeff(&lead);
    for (Eigen::Index k = 0; k < np; ++k) {
      const double e = u[k] / u[lead];  // the lead parameter's exponent becomes +1
      w.exponents.push_back(e);
      if (std::abs(e) >= kInvolved) {
        w.involved.push_back(static_cast<std::size_t>(k));
        involved[static_cast<std::size_t>(k)] = true;
      }
    }
    report.weak_directions.push_back(std::move(w));
  }
  for (Eigen::Index k = 0; k < np; ++k) {
    double share = 0.0;
    for (Eigen::Index j = 0; j < np; ++j)
      if (!determined[static_cast<std::size_t>(j)]) share += v(k, j) * v(k, j);
    report.null_share[static_cast<std::size_t>(k)] = share;
    report.identifiable[static_cast<std::size_t>(k)] = !involved[static_cast<std::size_t>(k)];
  }
  report.all_identifiable = report.weak_directions.empty();
  const int dof = report.observations - rank;
  report.residual_variance = dof > 0 ? report.objective_end / dof : kNaN;
  // Covariance of the scaled parameters, the undetermined directions left out.
  Eigen::MatrixXd cov = Eigen::MatrixXd::Zero(np, np);
  for (Eigen::Index j = 0; j < np; ++j)
    if (determined[static_cast<std::size_t>(j)])
      cov += v.col(j) * v.col(j).transpose() / (sigma[j] * sigma[j]);
  cov *= report.residual_variance;
  const double t = dof > 0 ? boost::math::quantile(boost::math::students_t(dof), 0.975) : kNaN;
  for (std::size_t k = 0; k < p; ++k) {
    if (!report.identifiable[k]) continue;
    const FitParameter& f = setup.parameters[k];
    const auto kk = static_cast<Eigen::Index>(k);
    const double theta = report.estimates[k];
    const double scale = theta != 0.0 ? theta : 1.0;
    const double se_relative = std::sqrt(cov(kk, kk));  // of ln theta, or of theta at 0
    report.standard_errors[k] = std::abs(scale) * se_relative;
    if (f.log) {
      report.lower95[k] = theta * std::exp(-t * se_relative);
      report.upper95[k] = theta * std::exp(t * se_relative);
    } else {
      report.lower95[k] = theta - t * report.standard_errors[k];
      report.upper95[k] = theta + t * report.standard_errors[k];
    }
    // The estimate cannot go past a bound: an interval that would is cut.
    if (f.lower && report.lower95[k] < *f.lower) {
      report.lower95[k] = *f.lower;
      report.cut_lower[k] = true;
    }
    if (f.upper && report.upper95[k] > *f.upper) {
      report.upper95[k] = *f.upper;
      report.cut_upper[k] = true;
    }
    for (std::size_t l = 0; l < p; ++l) {
      if (!report.identifiable[l]) continue;
      const auto ll = static_cast<Eigen::Index>(l);
      report.correlation(kk, ll) = cov(kk, ll) / std::sqrt(cov(kk, kk) * cov(ll, ll));
    }
  }
}

}  // namespace hcrhost::fit
