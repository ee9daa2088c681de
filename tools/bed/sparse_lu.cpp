#include "bed/sparse_lu.h"

#include <btf.h>
#include <klu.h>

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

}  // namespace hcrhost::bed
