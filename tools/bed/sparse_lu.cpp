#include "bed/sparse_lu.h"

#include <btf.h>
#include <klu.h>

#include <Eigen/LU>
#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <utility>

namespace hcrhost::bed {

const char* linear_solver_name(LinearSolver solver) {
  switch (solver) {
    case LinearSolver::klu:
      return "KLU (refactorised)";
    case LinearSolver::klu_fresh:
      return "KLU (factorised afresh)";
    case LinearSolver::eigen_sparselu:
      return "Eigen SparseLU (COLAMD)";
    case LinearSolver::stage_sweep:
      return "KLU stage by stage (refactorised)";
  }
  return "?";
}

namespace {

// The budget of KLU's own search for a zero-free diagonal, in passes over
// the entries. Along a bed of backward Euler stages the search takes 1.1 to
// 1.7 passes at any stage count (measured at 10 to 3400), and is kept, with
// its ordering and so its factorisations. Along collocation elements it
// goes back over the earlier elements, about one pass per element (radau3:
// 3.0 at 2 elements, 12.5 at the example's 12, 122 at 150), a cost
// quadratic in the element count, and the caller's transversal replaces it.
constexpr double kSearchPasses = 2.0;

class Klu final : public SparseLu {
 public:
  Klu(bool refactor, Transversal transversal)
      : refactor_(refactor), transversal_(std::move(transversal)) {
    klu_defaults(&common_);
  }
  ~Klu() override {
    if (numeric_ != nullptr) klu_free_numeric(&numeric_, &common_);
    if (symbolic_ != nullptr) klu_free_symbolic(&symbolic_, &common_);
  }
  Klu(const Klu&) = delete;
  Klu& operator=(const Klu&) = delete;

  bool analyse(const SparsePattern& p) override {
    // A pattern analysed anew starts without the last one's factors.
    if (numeric_ != nullptr) klu_free_numeric(&numeric_, &common_);
    if (symbolic_ != nullptr) klu_free_symbolic(&symbolic_, &common_);
    pattern_ = &p;
    // KLU's own search when it finishes within its budget (then it is
    // simply done again inside klu_analyze), else the caller's transversal.
    if (transversal_ && klu_transversal(p, kSearchPasses).empty())
      symbolic_ = analyse_matched(p, transversal_(p));
    if (symbolic_ == nullptr)
      symbolic_ = klu_analyze(p.size, const_cast<int*>(p.starts.data()),
                              const_cast<int*>(p.rows.data()), &common_);
    if (symbolic_ == nullptr) return fail("KLU's analysis failed");
    if (symbolic_->structural_rank < p.size) return fail("the Jacobian is structurally singular");
    return true;
  }

  bool factor(const double* values) override {
    int* ap = const_cast<int*>(pattern_->starts.data());
    int* ai = const_cast<int*>(pattern_->rows.data());
    double* ax = const_cast<double*>(values);
    // The rcond of the last fresh factorisation stays the yardstick, so gradual decay over many
    // refactorisations cannot slip through. If the fresh one gave 1e-5, the old pivots are kept
    // while rcond stays above 1e-8. Any failed test falls through to new pivoting.
    if (numeric_ != nullptr && refactor_) {
      // Same pivots as the last fresh factorisation; a pivot that has
      // become small against the others sends us back to a fresh one.
      if (klu_refactor(ap, ai, ax, symbolic_, numeric_, &common_) == 1 &&
          common_.status == KLU_OK && klu_rcond(symbolic_, numeric_, &common_) == 1 &&
          common_.rcond > 1e-3 * fresh_rcond_) {
        ++refactorisations_;
        return true;
      }
    }
    // klu_factor allocates a new numeric object, so the old one is released first. After a failure
    // the handle is null, and the next call pivots afresh.
    if (numeric_ != nullptr) klu_free_numeric(&numeric_, &common_);
    numeric_ = klu_factor(ap, ai, ax, symbolic_, &common_);
    if (numeric_ == nullptr || common_.status != KLU_OK) {
      return fail(common_.status == KLU_SINGULAR ? "the Jacobian is singular"
                                                 : "KLU's factorisation failed");
    }
    ++full_;
    klu_rcond(symbolic_, numeric_, &common_);
    fresh_rcond_ = common_.rcond;
    return true;
  }

  bool solve(double* b) override {
    if (klu_solve(symbolic_, numeric_, pattern_->size, 1, b, &common_) != 1)
      return fail("KLU's solve failed");
    return true;
  }

  const std::string& error() const override { return error_; }
  long factor_nonzeros() const override {
    // Widening lnz before the addition keeps the sum from overflowing an int.
    return numeric_ != nullptr ? static_cast<long>(numeric_->lnz) + numeric_->unz : 0;
  }
  int diagonal_blocks() const override { return symbolic_ != nullptr ? symbolic_->nblocks : 0; }
  int full_factorisations() const override { return full_; }
  int refactorisations() const override { return refactorisations_; }

 private:
  // KLU's analysis of the pattern with its columns in the order of the
  // transversal, column match[i] at place i: a zero-free diagonal, rows
  // ascending in each column, so that BTF's cheap pass matches column i to
  // row i (its rows above i are taken by the columns before), at a cost
  // linear in the entries. The block form and the orderings within the
  // blocks are then those of the matrix with that diagonal, as if KLU's
  // search had found it; the symbolic's column order is mapped back to the
  // pattern's. Null when the transversal is not a zero-free diagonal.
  klu_symbolic* analyse_matched(const SparsePattern& p, const std::vector<int>& match) {
    const auto n = static_cast<std::size_t>(p.size);
    if (match.size() != n) return nullptr;
    std::vector<char> used(n, 0);
    std::vector<int> starts(1, 0), rows;
    starts.reserve(n + 1);
    rows.reserve(p.rows.size());
    for (std::size_t i = 0; i < n; ++i) {
      const int c = match[i];
      if (c < 0 || static_cast<std::size_t>(c) >= n || used[static_cast<std::size_t>(c)])
        return nullptr;
      used[static_cast<std::size_t>(c)] = 1;
      bool diagonal = false;
      for (int k = p.starts[static_cast<std::size_t>(c)];
           k < p.starts[static_cast<std::size_t>(c) + 1]; ++k) {
        const int r = p.rows[static_cast<std::size_t>(k)];
        diagonal = diagonal || r == static_cast<int>(i);
        rows.push_back(r);
      }
      if (!diagonal) return nullptr;
      starts.push_back(static_cast<int>(rows.size()));
    }
    klu_symbolic* symbolic = klu_analyze(p.size, starts.data(), rows.data(), &common_);
    if (symbolic == nullptr) return nullptr;
    for (std::size_t k = 0; k < n; ++k)
      symbolic->Q[k] = match[static_cast<std::size_t>(symbolic->Q[k])];
    return symbolic;
  }

  bool fail(const char* why) {
    error_ = why;
    return false;
  }
  bool refactor_;
  Transversal transversal_;
  klu_common common_{};
  klu_symbolic* symbolic_ = nullptr;
  klu_numeric* numeric_ = nullptr;
  const SparsePattern* pattern_ = nullptr;
  double fresh_rcond_ = 0.0;
  int full_ = 0, refactorisations_ = 0;
  std::string error_;
};

// The border's floor: where the smallest singular value of S, each row
// divided by the largest sum of magnitudes |G_il| |Z_lj| it is made of, is
// below it, more than half the digits of the border went in cancellation
// (J is nearly singular along the freed columns, or A's factors are poor
// there), and the whole-matrix solver takes that factorisation.
constexpr double kBorderFloor = 1e-8;

class BorderedLu final : public SparseLu {
 public:
  BorderedLu(std::unique_ptr<SparseLu> plain, std::function<std::unique_ptr<SparseLu>()> whole,
             Border border)
      : plain_(std::move(plain)), make_whole_(std::move(whole)), border_(std::move(border)) {}

  bool analyse(const SparsePattern& p) override {
    pattern_ = &p;
    whole_.reset();
    bordered_ = false;
    const auto n = static_cast<std::size_t>(p.size);
    const std::size_t k = border_.rows.size();
    if (border_.columns.size() != k) return fail("the border's rows and columns differ in count");
    // Per row and per column: 1 + the border's index, or 0.
    std::vector<int> row_of(n, 0), column_of(n, 0);
    for (std::size_t i = 0; i < k; ++i) {
      const int r = border_.rows[i], c = border_.columns[i];
      if (r < 0 || c < 0 || static_cast<std::size_t>(r) >= n || static_cast<std::size_t>(c) >= n ||
          row_of[static_cast<std::size_t>(r)] != 0 || column_of[static_cast<std::size_t>(c)] != 0)
        return fail("the border names a row or column twice or outside the matrix");
      row_of[static_cast<std::size_t>(r)] = static_cast<int>(i) + 1;
      column_of[static_cast<std::size_t>(c)] = static_cast<int>(i) + 1;
    }
    // A: the pattern without the border's rows, with the unit entries in
    // their places (rows ascending in each column); src_ maps A's slots to
    // the pattern's, -1 for a unit entry.
    plain_pattern_ = {p.size, {0}, {}};
    src_.clear();
    gradient_slots_.assign(k, {});
    for (std::size_t c = 0; c < n; ++c) {
      const int unit =
          column_of[c] != 0 ? border_.rows[static_cast<std::size_t>(column_of[c] - 1)] : -1;
      bool placed = unit < 0;
      for (int e = p.starts[c]; e < p.starts[c + 1]; ++e) {
        const int r = p.rows[static_cast<std::size_t>(e)];
        if (!placed && unit < r) {
          plain_pattern_.rows.push_back(unit);
          src_.push_back(-1);
          placed = true;
        }
        if (const int i = row_of[static_cast<std::size_t>(r)]; i != 0) {
          gradient_slots_[static_cast<std::size_t>(i - 1)].push_back({static_cast<int>(c), e});
          continue;
        }
        plain_pattern_.rows.push_back(r);
        src_.push_back(e);
      }
      if (!placed) {
        plain_pattern_.rows.push_back(unit);
        src_.push_back(-1);
      }
      plain_pattern_.starts.push_back(static_cast<int>(plain_pattern_.rows.size()));
    }
    plain_analysed_ = plain_->analyse(plain_pattern_);
    if (!plain_analysed_) return use_whole() && whole_analysed();
    return true;
  }

  bool factor(const double* values) override {
    bordered_ = plain_analysed_ && factor_border(values);
    if (bordered_) return true;
    if (!use_whole() || !whole_analysed()) return false;
    if (!whole_->factor(values)) return fail(whole_->error());
    return true;
  }

  bool solve(double* b) override {
    if (!bordered_) return whole_->solve(b) || fail(whole_->error());
    const auto k = static_cast<Eigen::Index>(border_.rows.size());
    Eigen::VectorXd r(k);
    for (Eigen::Index i = 0; i < k; ++i) r[i] = b[border_.rows[static_cast<std::size_t>(i)]];
    if (!plain_->solve(b)) return fail(plain_->error());
    for (Eigen::Index i = 0; i < k; ++i) r[i] = dot(i, b) - r[i];
    const Eigen::VectorXd w = border_lu_.solve(r);
    Eigen::Map<Eigen::VectorXd>(b, pattern_->size) -= z_ * w;
    return true;
  }

  const std::string& error() const override { return error_; }
  long factor_nonzeros() const override {
    return bordered_ ? plain_->factor_nonzeros() : whole_ ? whole_->factor_nonzeros() : 0;
  }
  int diagonal_blocks() const override {
    return bordered_ ? plain_->diagonal_blocks() : whole_ ? whole_->diagonal_blocks() : 0;
  }
  int full_factorisations() const override {
    return plain_->full_factorisations() + (whole_ ? whole_->full_factorisations() : 0);
  }
  int refactorisations() const override {
    return plain_->refactorisations() + (whole_ ? whole_->refactorisations() : 0);
  }

 private:
  // G_i . v from the values of the last factorisation.
  double dot(Eigen::Index i, const double* v) const {
    double sum = 0.0;
    for (const auto& [c, e] : gradient_slots_[static_cast<std::size_t>(i)])
      sum += gradient_[static_cast<std::size_t>(e)] * v[c];
    return sum;
  }

  // A's factorisation, Z and S; false where A is singular or S is
  // ill-conditioned (kBorderFloor).
  bool factor_border(const double* values) {
    plain_values_.resize(src_.size());
    for (std::size_t e = 0; e < src_.size(); ++e)
      plain_values_[e] = src_[e] < 0 ? 1.0 : values[src_[e]];
    if (!plain_->factor(plain_values_.data())) return false;
    gradient_.assign(values, values + pattern_->nonzeros());
    const auto n = static_cast<Eigen::Index>(pattern_->size);
    const auto k = static_cast<Eigen::Index>(border_.rows.size());
    z_.setZero(n, k);
    for (Eigen::Index j = 0; j < k; ++j) {
      z_(border_.rows[static_cast<std::size_t>(j)], j) = 1.0;
      if (!plain_->solve(z_.col(j).data())) return false;
    }
    Eigen::MatrixXd s(k, k), scaled(k, k);
    for (Eigen::Index i = 0; i < k; ++i) {
      double size = 0.0;
      for (Eigen::Index j = 0; j < k; ++j) {
        s(i, j) = dot(i, z_.col(j).data());
        double terms = 0.0;
        for (const auto& [c, e] : gradient_slots_[static_cast<std::size_t>(i)])
          terms += std::abs(gradient_[static_cast<std::size_t>(e)] * z_(c, j));
        size = std::max(size, terms);
      }
      if (!(size > 0.0) || !std::isfinite(size)) return false;
      scaled.row(i) = s.row(i) / size;
    }
    if (!scaled.allFinite()) return false;
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(scaled);
    if (!(svd.singularValues()[k - 1] >= kBorderFloor)) return false;
    border_lu_.compute(s);
    return true;
  }

  bool use_whole() {
    if (!whole_) {
      whole_ = make_whole_();
      whole_analysed_ = whole_->analyse(*pattern_);
    }
    return true;
  }
  bool whole_analysed() { return whole_analysed_ || fail(whole_->error()); }

  bool fail(const std::string& why) {
    error_ = why;
    return false;
  }
  std::unique_ptr<SparseLu> plain_;
  std::function<std::unique_ptr<SparseLu>()> make_whole_;
  std::unique_ptr<SparseLu> whole_;
  Border border_;
  const SparsePattern* pattern_ = nullptr;
  SparsePattern plain_pattern_;
  std::vector<int> src_;                                          // per slot of A
  std::vector<std::vector<std::pair<int, int>>> gradient_slots_;  // per row: (column, slot)
  std::vector<double> plain_values_, gradient_;
  Eigen::MatrixXd z_;
  Eigen::PartialPivLU<Eigen::MatrixXd> border_lu_;
  bool plain_analysed_ = false, whole_analysed_ = false, bordered_ = false;
  std::string error_;
};

}  // namespace

std::vector<int> klu_transversal(const SparsePattern& p, double passes) {
  const auto n = static_cast<std::size_t>(p.size);
  std::vector<int> match(n), work(5 * n);
  double done = 0.0;
  if (btf_maxtrans(p.size, p.size, const_cast<int*>(p.starts.data()),
                   const_cast<int*>(p.rows.data()), passes, &done, match.data(),
                   work.data()) < p.size ||
      done < 0.0)
    return {};
  return match;
}

std::unique_ptr<SparseLu> make_sparse_lu(LinearSolver solver, Transversal transversal) {
  switch (solver) {
    case LinearSolver::klu:
    case LinearSolver::stage_sweep:
      return std::make_unique<Klu>(true, std::move(transversal));
    case LinearSolver::klu_fresh:
      return std::make_unique<Klu>(false, std::move(transversal));
    case LinearSolver::eigen_sparselu:
      return make_eigen_sparse_lu();
  }
  return nullptr;
}

std::unique_ptr<SparseLu> make_bordered_lu(std::unique_ptr<SparseLu> plain,
                                           std::function<std::unique_ptr<SparseLu>()> whole,
                                           Border border) {
  return std::make_unique<BorderedLu>(std::move(plain), std::move(whole), std::move(border));
}

}  // namespace hcrhost::bed
