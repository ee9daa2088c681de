// The rate equation's description against the rate equation: the rate
// groups' group-factor and exponent positions against 'S' for all 13
// reactions and every flag setting, the reverse-term variables ignored
// outside their condition, and the exponents as the block's ignored
// parameters.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "describe_support.h"

namespace hcrkin::test {
namespace {

using describe::Causality;
using describe::RateGroup;

const std::string rate_name = "QW_HCR_UKINRATE";

const RateGroup* group_of(std::int64_t reaction) {
  const RateGroup* found = nullptr;
  for (const RateGroup& g : described().rate_groups) {
    if (reaction >= g.first_reaction && reaction <= g.last_reaction) {
      EXPECT_EQ(found, nullptr) << "reaction " << reaction << " in two groups";
      found = &g;
    }
  }
  return found;
}

struct Flags {
  std::int64_t lrev;
  std::int64_t lrevr;
};
const Flags flag_settings[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};

// The variables' positions as the description gives them, for a reaction
// of group g and the arguments of one call.
std::int64_t described_position(const std::string& symbol, CallbackArrays& a,
                                const RateArguments& args, const RateGroup& g) {
  const auto& e = described().at(rate_name);
  const describe::Variable* v = e.find(symbol);
  EXPECT_NE(v, nullptr) << symbol;
  const std::int64_t base = a.rec(v->location.entry);
  if (symbol == "k") return base + g.factor_offset;
  if (symbol == "p") return base + g.exponent_offset(args.irxn);
  if (symbol == "C(a1)") return base + args.icomp[0] - 1;
  if (symbol == "C(a2)") return base + args.icomp[1] - 1;
  if (symbol == "C(b)") return base + args.iprod[0] - 1;
  return base + v->location.offset.value_or(0);
}

class RateDescription : public HostFixture, public ::testing::WithParamInterface<std::int64_t> {
 protected:
  CallbackArrays a = layout_for(rate_name);
};

TEST_P(RateDescription, StructureListsTheDescribedPositions) {
  const std::int64_t l = GetParam();
  const RateGroup* g = group_of(l);
  ASSERT_NE(g, nullptr);
  for (const Flags& flags : flag_settings) {
    RateArguments args;
    args.irxn = l;
    args.lrev = flags.lrev;
    args.lrevr = flags.lrevr;
    CallbackArrays s = a;
    call_callback(rate_name, 'S', s, 97, &args);
    const bool reversible = g->reverse_term && flags.lrev != 0;
    std::vector<std::string> symbols = {"k", "A", "p", "C(a1)", "C(a2)"};
    if (reversible) symbols.insert(symbols.end(), {"C(b)", "K"});
    ASSERT_EQ(s.nz, static_cast<std::int64_t>(symbols.size()))
        << "LREV " << flags.lrev << " LREVR " << flags.lrevr;
    for (std::size_t m = 0; m < symbols.size(); ++m) {
      EXPECT_EQ(s.jcol[m], described_position(symbols[m], a, args, *g))
          << symbols[m] << ", LREV " << flags.lrev << " LREVR " << flags.lrevr;
    }
  }
}

// Outside their condition the reverse term's C(b), K and q change nothing,
// nor do the flags for groups 2 to 5; inside it they change the rate.
TEST_P(RateDescription, ReverseTermInputsMatterOnlyUnderTheirCondition) {
  const std::int64_t l = GetParam();
  const RateGroup* g = group_of(l);
  ASSERT_NE(g, nullptr);
  for (const Flags& flags : flag_settings) {
    RateArguments args;
    args.irxn = l;
    args.lrev = flags.lrev;
    args.lrevr = flags.lrevr;
    for (char request : {'R', 'S', 'J'}) {
      SCOPED_TRACE(std::string("request ") + request + ", LREV " + std::to_string(flags.lrev) +
                   " LREVR " + std::to_string(flags.lrevr));
      CallbackArrays base = a;
      call_callback(rate_name, request, base, 97, &args);
      const bool reverse_read =
          g->reverse_term && flags.lrev != 0 && (request != 'R' || flags.lrevr != 0);
      for (const char* symbol : {"C(b)", "K"}) {
        CallbackArrays moved = a;
        const std::int64_t p = described_position(symbol, a, args, *g);
        moved.at(p) = perturbed(moved.at(p));
        call_callback(rate_name, request, moved, 97, &args);
        moved.at(p) = a.at(p);
        // 'S' reads no value of X at all.
        EXPECT_EQ(moved.same_outputs(base), !reverse_read || request == 'S') << symbol;
      }
      RateArguments q = args;
      q.rpar[1] = perturbed(q.rpar[1]);
      CallbackArrays moved = a;
      call_callback(rate_name, request, moved, 97, &q);
      EXPECT_EQ(moved.same_outputs(base), !reverse_read || request == 'S') << "q";
      if (!g->reverse_term) {
        RateArguments flipped = args;
        flipped.lrev = 1 - args.lrev;
        flipped.lrevr = 1 - args.lrevr;
        CallbackArrays f = a;
        call_callback(rate_name, request, f, 97, &flipped);
        EXPECT_TRUE(f.same_outputs(base)) << "flags of group " << g->group;
      }
    }
  }
}

// The flags each request reads, as the argument table and the request table
// state them, against what flipping a flag changes: for a reaction that can
// be reversible, LREV changes the answer of every request, LREVR that of
// 'R' alone (with LREV true); for the other groups neither changes
// anything (the tables name both flags for the reversible group only).
TEST_P(RateDescription, EachRequestReadsTheFlagsItsTablesName) {
  const std::int64_t l = GetParam();
  const RateGroup* g = group_of(l);
  ASSERT_NE(g, nullptr);
  const auto& e = described().at(rate_name);
  auto argument = [&](const std::string& name) {
    const auto it = std::ranges::find(e.arguments, name, &describe::Argument::name);
    EXPECT_NE(it, e.arguments.end()) << name;
    return it->read_by;
  };
  auto reads_of = [&](const std::string& code) {
    const auto it = std::ranges::find(e.requests, code, &describe::Request::code);
    EXPECT_NE(it, e.requests.end()) << code;
    return it->reads;
  };
  auto lists = [](const std::vector<std::string>& reads, const std::string& flag) {
    return std::ranges::any_of(reads, [&](const std::string& item) {
      return item.rfind(flag + " ", 0) == 0 || item.rfind(flag + ",", 0) == 0 ||
             item.find(" " + flag + " ") != std::string::npos;
    });
  };
  for (const char* code : {"R", "S", "J"}) {
    SCOPED_TRACE(std::string("request ") + code);
    const char request = code[0];
    RateArguments args;
    args.irxn = l;
    args.lrev = 1;
    args.lrevr = 1;
    CallbackArrays base = a;
    call_callback(rate_name, request, base, 97, &args);
    RateArguments no_lrev = args, no_lrevr = args;
    no_lrev.lrev = 0;
    no_lrevr.lrevr = 0;
    CallbackArrays without_lrev = a, without_lrevr = a;
    call_callback(rate_name, request, without_lrev, 97, &no_lrev);
    call_callback(rate_name, request, without_lrevr, 97, &no_lrevr);
    const bool reads_lrev = !without_lrev.same_outputs(base);
    const bool reads_lrevr = !without_lrevr.same_outputs(base);
    EXPECT_EQ(reads_lrev, g->reverse_term);
    EXPECT_EQ(reads_lrevr, g->reverse_term && request == 'R');
    const auto lrev_by = argument("LREV"), lrevr_by = argument("LREVR");
    EXPECT_NE(std::ranges::find(lrev_by, code), lrev_by.end());
    EXPECT_EQ(std::ranges::find(lrevr_by, code) != lrevr_by.end(), request == 'R');
    EXPECT_TRUE(lists(reads_of(code), "LREV"));
    EXPECT_EQ(lists(reads_of(code), "LREVR"), request == 'R');
  }
}

INSTANTIATE_TEST_SUITE_P(Reactions, RateDescription, ::testing::Range<std::int64_t>(1, 14),
                         [](const auto& param_info) {
                           return "L" + std::to_string(param_info.param);
                         });

TEST(RateGroupsDescription, CoverTheThirteenReactionsInOrder) {
  std::int64_t next = 1;
  for (const RateGroup& g : described().rate_groups) {
    EXPECT_EQ(g.first_reaction, next);
    EXPECT_EQ(g.exponent_offsets.size(), static_cast<std::size_t>(g.last_reaction - next + 1));
    next = g.last_reaction + 1;
  }
  EXPECT_EQ(next, 14);
}

// With the block's index record the group factors are the block's own
// inhibition factors and the exponents exactly the parameters the block
// describes as ignored.
TEST(RateGroupsDescription, SharedRecordMeetsTheBlock) {
  const auto& block = described().at("QW_HCR_UKINGEQN");
  std::set<std::int64_t> exponents;
  for (const RateGroup& g : described().rate_groups) {
    const auto* factor = block.find("V(" + std::to_string(g.factor_offset + 1) + ")");
    ASSERT_NE(factor, nullptr);
    EXPECT_EQ(factor->causality, Causality::defined);
    EXPECT_EQ(factor->group, "inhibition factors");
    exponents.insert(g.exponent_offsets.begin(), g.exponent_offsets.end());
  }
  std::set<std::int64_t> ignored;
  for (const auto& v : block.variables) {
    if (v.causality == Causality::ignored && v.location.entry == 8) {
      ignored.insert(*v.location.offset);
    }
  }
  EXPECT_EQ(exponents, ignored);
  EXPECT_EQ(exponents.size(), 12u);
}

// Reaction numbers outside 1 to 13 only set NZ to 0.
TEST(RateDescriptionEdges, UnknownReactionsReadNothingOfX) {
  testhost::host().reset();
  for (std::int64_t l : {0, 14, -1}) {
    for (char request : {'R', 'S', 'J'}) {
      RateArguments args;
      args.irxn = l;
      CallbackArrays a = layout_for(rate_name);
      CallbackArrays b = a;
      for (double& v : b.x) v = perturbed(v);
      call_callback(rate_name, request, a, 97, &args);
      call_callback(rate_name, request, b, 97, &args);
      EXPECT_EQ(a.nz, 0);
      EXPECT_TRUE(same_bits(a.f, b.f) && same_bits(a.jval, b.jval) && a.jcol == b.jcol);
    }
  }
}

}  // namespace
}  // namespace hcrkin::test
