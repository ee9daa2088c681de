#include "bed/sparse_lu.h"

#include <klu.h>

#include <cmath>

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

class Klu final : public SparseLu {
 public:
  explicit Klu(bool refactor) : refactor_(refactor) { klu_defaults(&common_); }
  ~Klu() override {
    if (numeric_ != nullptr) klu_free_numeric(&numeric_, &common_);
    if (symbolic_ != nullptr) klu_free_symbolic(&symbolic_, &common_);
  }
  Klu(const Klu&) = delete;
  Klu& operator=(const Klu&) = delete;

  bool analyse(const SparsePattern& p) override {
    pattern_ = &p;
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
  bool fail(const char* why) {
    error_ = why;
    return false;
  }
  bool refactor_;
  klu_common common_{};
  klu_symbolic* symbolic_ = nullptr;
  klu_numeric* numeric_ = nullptr;
  const SparsePattern* pattern_ = nullptr;
  double fresh_rcond_ = 0.0;
  int full_ = 0, refactorisations_ = 0;
  std::string error_;
};

}  // namespace

std::unique_ptr<SparseLu> make_sparse_lu(LinearSolver solver) {
  switch (solver) {
    case LinearSolver::klu:
    case LinearSolver::stage_sweep:
      return std::make_unique<Klu>(true);
    case LinearSolver::klu_fresh:
      return std::make_unique<Klu>(false);
    case LinearSolver::eigen_sparselu:
      return make_eigen_sparse_lu();
  }
  return nullptr;
}

}  // namespace hcrhost::bed
