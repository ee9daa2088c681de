// The host's Newton solver and its picture: quadratic convergence on a
// system with a known root, a singular Jacobian reported as such, and a
// chart whose axes hold every point.
#include "hcrhost/newton.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "hcrhost/svg.h"

namespace hcrhost {
namespace {

// x^2 - 2 = 0 and x*y - 3 = 0: root (sqrt 2, 3 / sqrt 2).
NewtonSystem square_root_system() {
  NewtonSystem s;
  s.size = 2;
  s.rows = {0, 1, 1};
  s.cols = {0, 0, 1};
  s.residuals = [](const Eigen::VectorXd& x, Eigen::VectorXd& f) {
    f[0] = x[0] * x[0] - 2.0;
    f[1] = x[0] * x[1] - 3.0;
  };
  s.jacobian = [](const Eigen::VectorXd& x, std::vector<double>& v) {
    v = {2.0 * x[0], x[1], x[0]};
  };
  return s;
}

TEST(Newton, ConvergesQuadratically) {
  const NewtonResult r = solve_newton(square_root_system(), Eigen::Vector2d(3.0, 1.0));
  ASSERT_TRUE(r.converged) << r.failure;
  EXPECT_NEAR(r.x[0], std::sqrt(2.0), 1e-15);
  EXPECT_NEAR(r.x[1], 3.0 / std::sqrt(2.0), 1e-15);
  // Once close, each residual is of the order of the square of the last.
  int quadratic = 0;
  for (std::size_t k = 1; k < r.history.size(); ++k) {
    const double before = r.history[k - 1].residual_norm, now = r.history[k].residual_norm;
    if (before < 1e-1 && now > 1e-14) {
      EXPECT_LT(now, 10.0 * before * before) << "iteration " << k;
      ++quadratic;
    }
  }
  EXPECT_GE(quadratic, 2);
}

TEST(Newton, ReportsASingularJacobian) {
  NewtonSystem s = square_root_system();
  s.jacobian = [](const Eigen::VectorXd&, std::vector<double>& v) { v = {0.0, 0.0, 1.0}; };
  const NewtonResult r = solve_newton(s, Eigen::Vector2d(3.0, 1.0));
  EXPECT_FALSE(r.converged);
  EXPECT_NE(r.failure.find("singular"), std::string::npos) << r.failure;
}

TEST(Newton, HalvesAStepIntoUndefinedResiduals) {
  // sqrt(x) - 1 = 0 from x = 9: the full first step lands at x = -3.
  NewtonSystem s;
  s.size = 1;
  s.rows = {0};
  s.cols = {0};
  s.residuals = [](const Eigen::VectorXd& x, Eigen::VectorXd& f) { f[0] = std::sqrt(x[0]) - 1.0; };
  s.jacobian = [](const Eigen::VectorXd& x, std::vector<double>& v) {
    v = {0.5 / std::sqrt(x[0])};
  };
  const NewtonResult r = solve_newton(s, Eigen::VectorXd::Constant(1, 9.0));
  ASSERT_TRUE(r.converged) << r.failure;
  EXPECT_NEAR(r.x[0], 1.0, 1e-12);
  EXPECT_LT(r.history.front().damping, 1.0);
}

TEST(Chart, AxesHoldEveryPoint) {
  Chart chart;
  chart.title = "run";
  chart.points = {{1.0, 644.9}, {3.0, 647.5}, {13.0, 663.6}};
  const std::string svg = render_svg(chart);
  const std::regex circle(R"re(<circle cx="([-0-9.e]+)" cy="([-0-9.e]+)")re");
  int count = 0;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), circle); it != std::sregex_iterator();
       ++it) {
    const double cx = std::stod((*it)[1]), cy = std::stod((*it)[2]);
    EXPECT_GE(cx, 80.0);
    EXPECT_LE(cx, 690.0);
    EXPECT_GE(cy, 50.0);
    EXPECT_LE(cy, 380.0);
    ++count;
  }
  EXPECT_EQ(count, 3);
  EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
}

}  // namespace
}  // namespace hcrhost
