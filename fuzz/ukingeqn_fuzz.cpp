// QW_HCR_UKINGEQN, the reactor block: any request byte, component counts
// from below 97 up to 97 + 64 extra components, the four blocks of X (the
// pressure, the flows, the 25 block variables and the parameters) placed
// apart in any order or overlapping, any doubles, and any answers of the
// unit services. X ends exactly at the last position the record names; F
// has 25 entries and the structure arrays exactly 453 + 4E.
#include <hcrkin/hcrkin.h>

#include <algorithm>
#include <array>
#include <limits>
#include <numeric>

#include "support/equation.h"

namespace hcrkin::fuzz {
namespace {

constexpr std::int64_t slate = 97;
constexpr std::int64_t block_variables = 25;
constexpr std::int64_t max_extras = 64;

// Host data 12 to 14: addresses the block must hand on, never read.
char host_data[3];

struct ReactorCase {
  char request;
  std::int64_t n;
  std::vector<std::int64_t> r;
  std::vector<double> x;
  std::vector<bool> columns, initialised, init_reads;
  std::size_t equations = block_variables;
  std::size_t nz_max;
  bool has_rows = true;
  bool answers = true;
  std::int64_t structure_count;
  // The unit services' answers for this call.
  std::int64_t index1, index2;
  double a1, a2, second;

  void call(Arrays& a) const {
    auto& h = host::host();
    h.eucindex_index = index1;
    h.eucdef_index = index2;
    h.first_result[0] = a1;
    h.first_result[1] = a2;
    h.second_result = second;
    h.host12 = &host_data[0];
    h.host13 = &host_data[1];
    h.host14 = &host_data[2];
    HostArray<std::int64_t> count(std::vector<std::int64_t>{n});
    HostArray<std::int64_t> record(r);
    QW_HCR_UKINGEQN(a.request.data(), nullptr, count.data(), record.data(), a.x.data(), nullptr,
                    a.f.data(), a.jval.data(), a.nz.data(), a.irow.data(), a.jcol.data(),
                    &host_data[0], &host_data[1], &host_data[2]);
  }

  // Every call, whatever the request: one index from KSV_EUCINDEX, one from
  // KSV_EUCDEF, then one conversion of each, in this order.
  void check_services(char, const Arrays&) const {
    const auto& h = host::host();
    HCRKIN_FUZZ_CHECK(h.events == 4);
    HCRKIN_FUZZ_CHECK(h.trace[0].service == host::Service::eucindex);
    HCRKIN_FUZZ_CHECK(h.trace[1].service == host::Service::eucdef);
    HCRKIN_FUZZ_CHECK(h.trace[2].service == host::Service::eucconv && h.trace[2].index == index1);
    HCRKIN_FUZZ_CHECK(h.trace[3].service == host::Service::eucconv && h.trace[3].index == index2);
  }
};

std::int64_t component_count(Input& in) {
  const std::uint8_t sel = in.byte();
  if (sel < 160) return slate + sel % (max_extras + 1);
  if (sel < 200) return slate + sel % 4;
  // Below the slate: the block still addresses the 97 fixed flows, with no
  // extra component.
  constexpr std::int64_t below[] = {96, 1, 0, -1, std::numeric_limits<std::int64_t>::min()};
  return below[sel % 5];
}

ReactorCase decode_case(Input& in) {
  ReactorCase c;
  c.request = request_byte(in);
  c.n = component_count(in);
  const std::int64_t extras = c.n > slate ? c.n - slate : 0;
  c.structure_count = 453 + 4 * extras;
  c.nz_max = static_cast<std::size_t>(c.structure_count);

  c.index1 = in.integer();
  c.index2 = in.flag() ? c.index1 : in.integer();
  c.a1 = in.real();
  c.a2 = in.real();
  c.second = in.real();

  // Blocks of X: the pressure PR = X(R(2)), the flows C(1..97+E) from R(3),
  // the block variables V(1..25) from R(7), the parameters P(1..34+2E) from
  // R(8).
  struct Block {
    std::size_t entry;  // 0-based entry of R
    std::int64_t length;
  };
  std::array<Block, 4> blocks{
      {{1, 1}, {2, slate + extras}, {6, block_variables}, {7, 34 + 2 * extras}}};
  c.r.resize(8);
  for (auto& e : c.r) e = in.integer();  // R(1), R(4) to R(6) are not read
  if (in.byte() < 192) {
    // Apart, in any order, with small gaps.
    std::array<std::size_t, 4> order{0, 1, 2, 3};
    for (std::size_t i = 3; i > 0; --i) std::swap(order[i], order[in.byte() % (i + 1)]);
    std::int64_t next = 1 + in.in_range(0, 3);
    for (std::size_t i : order) {
      c.r[blocks[i].entry] = next;
      next += blocks[i].length + in.in_range(0, 3);
    }
  } else {
    // Anywhere in a short span: blocks overlap.
    for (const Block& b : blocks) c.r[b.entry] = in.in_range(1, 200);
  }
  std::int64_t top = 0;
  for (const Block& b : blocks) top = std::max(top, c.r[b.entry] + b.length - 1);
  const auto size = static_cast<std::size_t>(top);
  c.columns.assign(size, false);
  c.initialised.assign(size, false);
  c.init_reads.assign(size, false);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Block& b = blocks[i];
    for (std::int64_t k = 0; k < b.length; ++k) {
      const auto at = static_cast<std::size_t>(c.r[b.entry] + k - 1);
      c.columns[at] = true;
      if (i == 2) {
        c.initialised[at] = true;
      } else {
        c.init_reads[at] = true;
      }
    }
  }
  return c;
}

}  // namespace
}  // namespace hcrkin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hcrkin::fuzz;
  Input in(data, size);
  check_sequence(decode_cases<ReactorCase>(in, decode_case));
  return 0;
}
