#include "trace/shape.h"

#include <algorithm>
#include <array>

#include "describe/footprint.h"
#include "models/deactc_tables.h"
#include "models/hcrltend_groups.h"
#include "rates/rate_groups.h"
#include "reactor/block_rows.h"
#include "reactor/slate.h"

namespace hcrkin::trace {

namespace {

// An index record whose entries all differ, so that a relation's footprint
// names each position it uses once.
constexpr std::array<std::int64_t, 16> distinct_entries{
    101, 202, 303, 404, 505, 606, 707, 808, 909, 1010, 1111, 1212, 1313, 1414, 1515, 1616};

// A relation: its residual reads each of its variables once, and its
// Jacobian has one entry per variable read.
Shape relation_shape(describe::Footprint (*footprint)(char, const std::int64_t*)) {
  const describe::Footprint r = footprint('R', distinct_entries.data());
  const describe::Footprint i = footprint('I', distinct_entries.data());
  Shape s;
  s.entries = r.record_entries.size();
  s.reads = std::max(r.reads.size(), i.reads.size());
  s.writes = i.writes.size();
  s.residuals = 1;
  s.listing = r.reads.size();
  return s;
}

Shape rate_shape() {
  // The reversible form is the longest: its structure variables, each at a
  // position of X located by one entry of the index record.
  Shape s;
  std::array<bool, 65> used{};
  for (const rates::Variable v : rates::reversible_variables) {
    used[static_cast<std::size_t>(rates::record_entry(v))] = true;
  }
  s.entries = static_cast<std::size_t>(std::count(used.begin(), used.end(), true));
  s.reads = std::size(rates::reversible_variables);
  s.residuals = 1;
  s.listing = std::size(rates::reversible_variables);
  return s;
}

// A user model's evaluation reads the inputs it loads and answers every
// residual.
Shape model_shape(Export e, int residuals) {
  Shape s;
  s.reads = describe::model_inputs_loaded(export_name(e)).size();
  s.residuals = static_cast<std::size_t>(residuals);
  return s;
}

}  // namespace

std::uint64_t reactor_entries(std::int64_t n) {
  const std::int64_t extras =
      std::min<std::int64_t>(reactor::extra_count(n), static_cast<std::int64_t>(max_array_length));
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(reactor::entry_count(extras)),
                                 max_array_length + 1);
}

std::int64_t largest_recorded_n() {
  // entry_count(E) = 453 + 4E grows by 4 per extra component.
  const std::int64_t base = reactor::entry_count(0);
  const std::int64_t step = reactor::entry_count(1) - base;
  return reactor::slate_size + (static_cast<std::int64_t>(max_array_length) - base) / step;
}

Shape shape_of(Export e, std::optional<std::int64_t> n) {
  switch (e) {
    case Export::ukinceqn: {
      static const Shape s = relation_shape(describe::equality_footprint);
      return s;
    }
    case Export::ukinreqn: {
      static const Shape s = relation_shape(describe::product_footprint);
      return s;
    }
    case Export::ukingeqn: {
      // Every position a request reads is a column of the structure
      // listing, and 'I' writes the block variables.
      const auto entries = static_cast<std::size_t>(std::min<std::uint64_t>(
          reactor_entries(n.value_or(reactor::slate_size)), max_array_length));
      Shape s;
      s.entries = reactor::record_entries.size();
      s.reads = entries;
      s.writes = reactor::equation_count;
      s.residuals = reactor::equation_count;
      s.listing = entries;
      return s;
    }
    case Export::ukinrate: {
      static const Shape s = rate_shape();
      return s;
    }
    case Export::deactc: {
      static const Shape s = model_shape(e, models::deactivation::residual_count);
      return s;
    }
    case Export::hcrltend: {
      static const Shape s = model_shape(e, models::light_ends::fractions);
      return s;
    }
  }
  return {};
}

}  // namespace hcrkin::trace
