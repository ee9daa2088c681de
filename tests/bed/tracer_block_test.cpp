// A row block the bed does not have, added through the registry from one
// file: a per-stage tracer u_s that accumulates the catalyst,
//   u_s - u_{s-1} - dw_s = 0,   u_0 = 0,
// so that u_s = W (s/S)^m, the catalyst up to stage s's outlet. Nothing
// reads it back. Two forms: dw_s read from X (the bed's increment
// unknowns), or W phi_s from the case (no entry in the bed's columns).
// Checked: its Jacobian entries against differences of its residuals, the
// bed's rows as without it, its solution against that formula, and the
// bed's own solution as without it: bit for bit when the tracer has no
// entry in the bed's columns; to rounding when it reads dw_s, because the
// LU's matching of rows to columns (KLU's block triangular form) then sees
// the tracer's rows in the dw_s columns and eliminates in another order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "bed/finite_differences.h"
#include "bed/row_block.h"
#include "bed/scheme.h"
#include "bed/sensitivity.h"
#include "bed/system.h"
#include "bed_fixture.h"

namespace hcrhost::bed {
namespace {

class TracerBlock final : public RowBlock {
 public:
  // `placed` learns where the registry put u_1 (the solve's system does
  // not outlive it).
  enum class Source { increments, case_values };
  TracerBlock(BedContext& context, std::int64_t* placed, Source source)
      : c_(context), placed_(placed), source_(source) {}
  Scope scope() const override { return Scope::stage; }
  int rows() const override { return 1; }
  // u_s lives after the layout's positions, one per stage.
  std::int64_t extra_positions() const override { return static_cast<std::int64_t>(c_.stages()); }
  void place(std::int64_t first) override { first_ = *placed_ = first; }
  std::int64_t position(std::size_t stage) const {
    return first_ + static_cast<std::int64_t>(stage);
  }
  void unknowns(std::size_t stage, std::vector<OwnedUnknown>& out) const override {
    out.push_back({position(stage), 0, 0});
  }
  int groups() const override { return 1; }
  int start_rank() const override { return 1; }  // on dw_s
  void start(std::size_t stage) override { c_.at(position(stage)) = before(stage) + added(stage); }
  void structure(std::size_t stage, PatternSink& sink) override {
    sink.constant(0, position(stage), 1.0);
    if (stage > 0) sink.constant(0, position(stage - 1), -1.0);
    if (source_ == Source::increments) sink.constant(0, c_.layout.stages[stage].increment, -1.0);
  }
  // Its entries are the constants 1, -1 and -1: nothing to fill.
  void resolve(const SlotMap&) override {}
  void residuals(std::size_t stage, double* f) override {
    f[0] = c_.at(position(stage)) - before(stage) - added(stage);
  }
  void jacobian(std::size_t, const SlotValues&) override {}
  std::string row_name(int) const override { return "tracer"; }
  std::string unknown_name(int) const override { return "u"; }

 private:
  double before(std::size_t stage) const { return stage == 0 ? 0.0 : c_.at(position(stage - 1)); }
  double added(std::size_t stage) const {
    return source_ == Source::increments
               ? c_.at(c_.layout.stages[stage].increment)
               : c_.bed_input.catalyst *
                     c_.bed_input.stage_fraction(static_cast<std::int64_t>(stage) + 1);
  }
  BedContext& c_;
  std::int64_t* placed_;
  Source source_;
  std::int64_t first_ = 0;
};

const char* source_name(TracerBlock::Source s) {
  return s == TracerBlock::Source::increments ? "ReadsIncrements" : "ReadsTheCase";
}
void PrintTo(TracerBlock::Source s, std::ostream* os) { *os << source_name(s); }

Callbacks callbacks() { return bed_fixture::callbacks(bed_fixture::example_case()); }

// Adds a tracer and remembers where the last one made placed u_1.
struct WithTracer {
  TracerBlock::Source source;
  std::int64_t first = 0;
  std::size_t at(std::size_t stage) const { return static_cast<std::size_t>(first - 1) + stage; }
  SolveOptions options() {
    SolveOptions o;
    o.extra_blocks.push_back(
        [this](BedContext& c) { return std::make_unique<TracerBlock>(c, &first, source); });
    return o;
  }
};

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class BedTracerBlock : public testing::TestWithParam<TracerBlock::Source> {};

TEST_P(BedTracerBlock, ItsEntriesMatchDifferencesAndTheBedsRowsStayAsTheyWere) {
  const BedInput bed_input = bed_fixture::euler_bed_input(4);
  const BedLayout layout = lay_out_bed(bed_input.components, bed_input.reactions.size(),
                                       point_count(bed_input), {.shuffle = 3});
  WithTracer tracer{GetParam()};
  BedSystem plain(bed_input, layout, callbacks());
  BedSystem traced(bed_input, layout, callbacks(), tracer.options().extra_blocks);
  ASSERT_EQ(traced.size(), plain.size() + 4);
  ASSERT_EQ(traced.stray_entries(), 0);
  const int tracer_id = kBedBlocks;
  EXPECT_EQ(traced.row_name(traced.registry().row_of(tracer_id, 2)), "stage 3: tracer");

  // Away from the start, every unknown moved by a few percent.
  Eigen::VectorXd u = traced.start(), u_plain = plain.start();
  for (int k = 0; k < u.size(); ++k) u[k] *= 1.0 + 0.03 * std::sin(1.0 + k);
  for (int k = 0; k < plain.size(); ++k) u_plain[k] = u[k];  // the tracer's come last in X
  Eigen::VectorXd f, f_plain;
  traced.residuals(u, f);
  plain.residuals(u_plain, f_plain);

  // The bed's rows keep their numbers and values; the tracer's rows follow
  // all of them.
  for (int r = 0; r < plain.size(); ++r) {
    EXPECT_EQ(traced.row_name(r), plain.row_name(r));
    EXPECT_TRUE(same_bits(f[r], f_plain[r])) << plain.row_name(r);
  }
  // The tracer's residual by hand: u_s - u_{s-1} - dw_s.
  for (std::size_t s = 0; s < 4; ++s) {
    const double before = s == 0 ? 0.0 : traced.x()[tracer.at(s - 1)];
    const double added = GetParam() == TracerBlock::Source::increments
                             ? traced.x()[layout.stages[s].increment - 1]
                             : bed_input.catalyst * bed_input.stage_fraction(s + 1);
    const double expected = traced.x()[tracer.at(s)] - before - added;
    EXPECT_EQ(f[traced.registry().row_of(tracer_id, s)], expected);
  }

  // The assembled Jacobian against forward differences of the residuals:
  // exact on the tracer's (linear) rows, and no entry of the tracer's
  // columns outside them.
  std::vector<double> values, differences;
  traced.jacobian(u, values);
  FiniteDifferenceJacobian fd(traced, traced.typical_magnitudes(u));
  fd.evaluate(u, f, differences);
  const SparsePattern& p = traced.pattern();
  int tracer_entries = 0;
  for (int c = 0; c < p.size; ++c) {
    const bool tracer_column = traced.positions()[static_cast<std::size_t>(c)] >= layout.size + 1;
    for (int k = p.starts[static_cast<std::size_t>(c)];
         k < p.starts[static_cast<std::size_t>(c) + 1]; ++k) {
      const int row = p.rows[static_cast<std::size_t>(k)];
      const bool tracer_row = traced.registry().row_owner(row).block == tracer_id;
      if (tracer_column) {
        EXPECT_TRUE(tracer_row) << traced.row_name(row);
      }
      if (!tracer_row) continue;
      ++tracer_entries;
      const double a = values[static_cast<std::size_t>(k)];
      EXPECT_NEAR(differences[static_cast<std::size_t>(k)], a, 1e-6 * std::abs(a))
          << traced.row_name(row) << ", " << traced.unknown_name(c);
    }
  }
  // u_s, u_{s-1} (not at stage 1) and dw_s when it reads it.
  EXPECT_EQ(tracer_entries, (GetParam() == TracerBlock::Source::increments ? 3 : 2) * 4 - 1);
}

TEST_P(BedTracerBlock, SolvesToTheCatalystUpToEachStageAndLeavesTheBedsSolutionAsItWas) {
  const BedInput bed_input = bed_fixture::euler_bed_input(20);
  WithTracer tracer{GetParam()};
  const BedResult plain = solve_bed(bed_input, callbacks());
  const BedResult traced = solve_bed(bed_input, callbacks(), tracer.options());
  ASSERT_TRUE(plain.converged) << plain.failure;
  ASSERT_TRUE(traced.converged) << traced.failure;
  ASSERT_EQ(traced.history.size(), plain.history.size());

  // u_s = W (s/S)^m.
  const auto stages = static_cast<std::size_t>(bed_input.stages);
  for (std::size_t s = 0; s < stages; ++s) {
    const double expected =
        bed_input.catalyst *
        std::pow(static_cast<double>(s + 1) / static_cast<double>(stages), bed_input.grading);
    EXPECT_NEAR(traced.x[tracer.at(s)], expected, 1e-13 * bed_input.catalyst) << "stage " << s + 1;
  }
  // The bed's own variables, and so its outlet: bit for bit, or to
  // rounding when the tracer has entries in the bed's columns.
  const bool exact = GetParam() == TracerBlock::Source::case_values;
  auto same = [&](double a, double b) {
    return exact ? same_bits(a, b) : std::abs(a - b) <= 1e-14 * std::max(std::abs(a), 1e-300);
  };
  for (std::size_t i = 0; i < plain.x.size(); ++i)
    ASSERT_TRUE(same(traced.x[i], plain.x[i])) << "X(" << i + 1 << ")";
  for (std::size_t q = 0; q < kOutletQuantities; ++q) {
    const auto quantity = static_cast<OutletQuantity>(q);
    EXPECT_TRUE(
        same(quantity_value(quantity, *traced.outlet), quantity_value(quantity, *plain.outlet)))
        << quantity_info(quantity).key;
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, BedTracerBlock,
                         testing::Values(TracerBlock::Source::increments,
                                         TracerBlock::Source::case_values),
                         [](const auto& param_info) { return source_name(param_info.param); });

}  // namespace
}  // namespace hcrhost::bed
