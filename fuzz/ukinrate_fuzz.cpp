// QW_HCR_UKINRATE, the rate equation: any request byte, reaction numbers in
// and outside 1 to 13, flag bytes of any value, component numbers inside the
// slate, any doubles. X ends exactly at the last position the record names;
// the structure arrays hold exactly 7 entries for the reversible form and 5
// otherwise, and every argument array exactly the entries it has.
#include <hcrkin/hcrkin.h>

#include <algorithm>
#include <array>
#include <limits>

#include "support/equation.h"

namespace hcrkin::fuzz {
namespace {

constexpr std::int64_t slate = 97;

struct RateCase {
  char request;
  std::int64_t irxn;
  std::uint8_t lrev, lrevr;
  std::int64_t a1, a2, b;
  double rpar[2];
  std::vector<std::int64_t> r;
  std::vector<double> x;
  std::vector<bool> columns, initialised, init_reads;
  std::size_t equations = 1;
  std::size_t nz_max;
  bool has_rows = false;
  bool answers;  // a reaction number from 1 to 13
  std::int64_t structure_count;

  void call(Arrays& a) const {
    HostArray<std::int64_t> reaction(std::vector<std::int64_t>{irxn});
    HostArray<std::uint8_t> flag(std::vector<std::uint8_t>{lrev});
    HostArray<std::uint8_t> flag_r(std::vector<std::uint8_t>{lrevr});
    HostArray<std::int64_t> icomp(std::vector<std::int64_t>{a1, a2});
    HostArray<double> real(std::vector<double>{rpar[0], rpar[1]});
    HostArray<std::int64_t> iprod(std::vector<std::int64_t>{b});
    HostArray<std::int64_t> record(r);
    QW_HCR_UKINRATE(a.request.data(), nullptr, nullptr, nullptr, reaction.data(), flag.data(),
                    flag_r.data(), nullptr, icomp.data(), real.data(), nullptr, iprod.data(),
                    nullptr, record.data(), a.x.data(), a.f.data(), a.jval.data(), a.nz.data(),
                    a.jcol.data());
  }

  // 'J' for a valid reaction asks the host for one logarithm, of C(a2) in
  // place; nothing else calls a service.
  void check_services(char q, const Arrays& a) const {
    const auto& h = host::host();
    if (q == 'J' && answers) {
      HCRKIN_FUZZ_CHECK(h.events == 1 && h.trace[0].service == host::Service::dln);
      HCRKIN_FUZZ_CHECK(h.trace[0].address == a.x.data() + (r[2] + a2 - 2));
    } else {
      HCRKIN_FUZZ_CHECK(h.events == 0);
    }
  }
};

std::int64_t reaction_number(Input& in) {
  const std::uint8_t sel = in.byte();
  if (sel < 208) return 1 + sel % 13;
  constexpr std::int64_t outside[] = {0,
                                      14,
                                      -1,
                                      15,
                                      std::numeric_limits<std::int64_t>::min(),
                                      std::numeric_limits<std::int64_t>::max()};
  return outside[sel % 6];
}

RateCase decode_case(Input& in) {
  RateCase c;
  c.request = request_byte(in);
  c.irxn = reaction_number(in);
  c.lrev = in.byte();
  c.lrevr = in.byte();
  c.a1 = in.in_range(1, slate);
  c.a2 = in.in_range(1, slate);
  c.b = in.in_range(1, slate);
  c.rpar[0] = in.real();  // not read
  c.rpar[1] = in.real();
  const bool reversible = c.irxn >= 1 && c.irxn <= 4 && (c.lrev & 1) != 0;
  c.nz_max = reversible ? 7 : 5;
  c.answers = c.irxn >= 1 && c.irxn <= 13;
  c.structure_count = c.answers ? static_cast<std::int64_t>(c.nz_max) : 0;

  // Blocks of X: the flows C(1..97) from R(3), A = X(R(5)), K = X(R(6)),
  // the group factors from R(7), and from R(8) a block whose entries 13 to
  // 24 are the exponents (entries 1 to 12 are not read here).
  struct Block {
    std::size_t entry;  // 0-based entry of R
    std::int64_t length;
    std::int64_t first_read;  // 0-based offset of the first member read
  };
  const std::array<Block, 5> blocks{{{2, slate, 0}, {4, 1, 0}, {5, 1, 0}, {6, 4, 0}, {7, 24, 12}}};
  c.r.resize(8);
  for (auto& e : c.r) e = in.integer();  // R(1), R(2) and R(4) are not read
  if (in.byte() < 192) {
    std::array<std::size_t, 5> order{0, 1, 2, 3, 4};
    for (std::size_t i = 4; i > 0; --i) std::swap(order[i], order[in.byte() % (i + 1)]);
    std::int64_t next = 1 + in.in_range(0, 3);
    for (std::size_t i : order) {
      c.r[blocks[i].entry] = next;
      next += blocks[i].length + in.in_range(0, 3);
    }
  } else {
    for (const Block& b : blocks) c.r[b.entry] = in.in_range(1, 150);
  }
  std::int64_t top = 0;
  for (const Block& b : blocks) top = std::max(top, c.r[b.entry] + b.length - 1);
  const auto size = static_cast<std::size_t>(top);
  c.columns.assign(size, false);
  c.initialised.assign(size, false);
  c.init_reads.assign(size, false);
  for (const Block& b : blocks) {
    for (std::int64_t k = b.first_read; k < b.length; ++k) {
      c.columns[static_cast<std::size_t>(c.r[b.entry] + k - 1)] = true;
    }
  }
  return c;
}

}  // namespace
}  // namespace hcrkin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hcrkin::fuzz;
  Input in(data, size);
  check_sequence(decode_cases<RateCase>(in, decode_case));
  return 0;
}
