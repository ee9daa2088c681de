// The floors: the arithmetic that a reactor request cannot avoid, written as
// plainly as possible, to measure how close the requests come to it.
//
// 'J': the six powers and one square root that rows 1 to 4 share (G, H, Q, K,
// C(4)^0.1, C(4)^1.1, sqrt(C(4))) and one store per structure entry.
// 'R': the eight component sums (aromatics, nitrogen, liquid moles, liquid
// mass, heavy mass, sulfur, nitrogen and aromatic-carbon atoms, extra
// components included), the four powers (G, Q, C(4)^0.1, sqrt(C(4))) and
// their stores. Each sum runs in ascending component order, as the residuals
// fix it, so each is a chain of dependent additions; the floor runs the
// chains side by side in one pass over the liquid, as fast as they can go.
#pragma once

#include <cstdint>
#include <vector>

#include "cases.h"

namespace bench {

class JacobianFloor {
 public:
  // values: the listing to store, one entry per structure entry.
  JacobianFloor(const ReactorCase& at, std::vector<double> values);
  void run(const double* x, double u, double* jval) const;

 private:
  std::int64_t v25_, pressure_, c4_;
  std::vector<double> values_;
};

class ResidualFloor {
 public:
  explicit ResidualFloor(const ReactorCase& at);
  void run(const double* x, double u, double* f) const;

 private:
  struct Term {
    std::int64_t position;  // 0-based in X
    double weight;
  };
  struct Pair {
    std::int64_t weight;  // 0-based positions in X
    std::int64_t flow;
  };
  // Coefficients of one component of the liquid in the sums over the slate
  // (zero where the component does not count).
  struct Coefficients {
    double molecular_weight, aromatic_weight, sulfur, nitrogen, carbons;
  };
  std::int64_t v25_, pressure_, c4_, first_liquid_flow_;
  std::vector<Coefficients> light_, heavy_;  // the liquid before and in the heavy range
  std::vector<Pair> nitrogen_;               // the fixed slate's part of the nitrogen sum
  std::int64_t first_extra_weight_, first_extra_flow_, extras_;
};

}  // namespace bench
