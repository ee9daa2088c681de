/*
 * Repeats a block written for one point at every point of an element, by translating indices on
 * the way in and out. A stage here is an element, and point k of it is the inner block's stage
 * number stage * q_ + k. Rows run point by point, while the unknowns' local numbers run through
 * the points first.
 */
#include "bed/points_block.h"

namespace hcrhost::bed {

namespace {

// The inner block's rows at point k of the element.
class OffsetSink final : public PatternSink {
 public:
  OffsetSink(PatternSink& to, int offset) : to_(to), offset_(offset) {}
  int add(int row, std::int64_t position) override { return to_.add(row + offset_, position); }
  int constant(int row, std::int64_t position, double value) override {
    return to_.constant(row + offset_, position, value);
  }

 private:
  // Held by reference, so the outer sink must outlive this adapter.
  PatternSink& to_;
  int offset_;
};

}  // namespace

void PointsBlock::unknowns(std::size_t stage, std::vector<OwnedUnknown>& out) const {
  for (int k = 0; k < q_; ++k) {
    const std::size_t first = out.size();
    inner_->unknowns(point(stage, k), out);
    // Renumbers just the entries this point appended; earlier ones in out are already final. With
    // 3 points, inner local 2 at k = 1 becomes 7, which unknown_name splits back by 7 % 3 = 1 and
    // 7 / 3 = 2. Groups are kept, so the same kind of unknown shares a group across points.
    for (std::size_t i = first; i < out.size(); ++i) out[i].local = out[i].local * q_ + k;
  }
}

void PointsBlock::start(std::size_t stage) {
  for (int k = 0; k < q_; ++k) inner_->start(point(stage, k));
}

void PointsBlock::structure(std::size_t stage, PatternSink& sink) {
  for (int k = 0; k < q_; ++k) {
    OffsetSink at(sink, k * inner_->rows());
    inner_->structure(point(stage, k), at);
  }
}

void PointsBlock::call(char request, std::size_t stage, double* f) {
  // A block may keep one point's 'J' in a buffer of its own (the reactor
  // block does): each point's 'J' is asked right before its values are
  // written, in jacobian().
  if (request == 'J') return;
  // A null f is passed on as null, not offset into an invalid pointer.
  for (int k = 0; k < q_; ++k)
    inner_->call(request, point(stage, k), f != nullptr ? f + k * inner_->rows() : nullptr);
}

void PointsBlock::residuals(std::size_t stage, double* f) {
  for (int k = 0; k < q_; ++k) inner_->residuals(point(stage, k), f + k * inner_->rows());
}

void PointsBlock::jacobian(std::size_t stage, const SlotValues& values) {
  for (int k = 0; k < q_; ++k) {
    inner_->call('J', point(stage, k), nullptr);
    inner_->jacobian(point(stage, k), values);
  }
}

// With 4 inner rows, k = 9 is point 3 and its inner row 1.
std::string PointsBlock::row_name(int k) const {
  return "point " + std::to_string(k / inner_->rows() + 1) + ": " +
         inner_->row_name(k % inner_->rows());
}

std::string PointsBlock::unknown_name(int local) const {
  return "point " + std::to_string(local % q_ + 1) + " " + inner_->unknown_name(local / q_);
}

void PointsBlock::parameter_derivative(const BedParameter& p, std::size_t stage,
                                       double* rows) const {
  for (int k = 0; k < q_; ++k)
    inner_->parameter_derivative(p, point(stage, k), rows + k * inner_->rows());
}

}  // namespace hcrhost::bed
