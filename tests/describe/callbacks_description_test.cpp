// The described argument lists against the ABI, the described index-record
// entries against what each callback reads, and the call footprints
// (tools/describe/footprint.h) against what each request loads, depends on
// and writes. Under AddressSanitizer every position outside a footprint is
// poisoned during the call, so that a single load of one is an error.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "describe_support.h"
#include "footprint.h"
#include "models/models.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define HCRKIN_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define HCRKIN_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
// Without AddressSanitizer the fence does nothing, and the tests rest on comparing values alone.
// The void casts still evaluate both operands, so they do not count as unused.
#define HCRKIN_POISON(address, size) ((void)(address), (void)(size))
#define HCRKIN_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace hcrkin::test {
namespace {

// ---------------------------------------------------------------------------
// Argument lists.
// ---------------------------------------------------------------------------

template <class T>
std::string abi_kind() {
  using Pointee = std::remove_const_t<std::remove_pointer_t<T>>;
  // The character case compares the whole type, so only a const char* matches. The two below it
  // compare the pointee with const removed, so const double* and double* both give "double".
  // Anything left, such as void*, is an address.
  if constexpr (std::is_same_v<T, const char*>) return "char";
  if constexpr (std::is_same_v<Pointee, std::int64_t>) return "int64";
  if constexpr (std::is_same_v<Pointee, double>) return "double";
  return "address";
}

// Only the type of the function pointer matters: the parameter pack is deduced from it and the
// pointer is never called, which is why null pointers can be passed.
template <class R, class... A>
std::vector<std::string> abi_kinds(R (*)(A...)) {
  return {abi_kind<A>()...};
}

// The ABI parameter kind that each described argument type must have.
std::string expected_kind(const std::string& type) {
  if (type == "char") return "char";
  if (type == "int64" || type == "int64[]") return "int64";
  if (type == "double[]") return "double";
  return "address";  // unused, logical, host data
}

TEST(ArgumentDescription, PositionsAndTypesMatchTheAbi) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> abi = {
      {"QW_HCR_UKINCEQN", abi_kinds(static_cast<hcrkin_ukinceqn_fn*>(nullptr))},
      {"QW_HCR_UKINREQN", abi_kinds(static_cast<hcrkin_ukinreqn_fn*>(nullptr))},
      {"QW_HCR_UKINGEQN", abi_kinds(static_cast<hcrkin_ukingeqn_fn*>(nullptr))},
      {"QW_HCR_UKINRATE", abi_kinds(static_cast<hcrkin_ukinrate_fn*>(nullptr))},
      {"DEACTC", abi_kinds(static_cast<hcrkin_user_model_fn*>(nullptr))},
      {"HCRLTEND", abi_kinds(static_cast<hcrkin_user_model_fn*>(nullptr))},
  };
  // Equal counts together with the lookup by name show that the description has no export beyond
  // those in the table. The later count of arguments does the same for each list and keeps
  // kinds[i] in range.
  ASSERT_EQ(described().exports.size(), abi.size());
  for (const auto& [name, kinds] : abi) {
    const describe::Export& e = described().at(name);
    ASSERT_EQ(e.arguments.size(), kinds.size()) << name;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      const describe::Argument& a = e.arguments[i];
      EXPECT_EQ(a.position, static_cast<int>(i + 1)) << name;
      EXPECT_EQ(expected_kind(a.type), kinds[i]) << name << " argument " << a.position;
      if (a.type == "unused") {
        EXPECT_TRUE(a.read_by.empty() && a.written_by.empty()) << name << " " << a.position;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Footprints of the equation callbacks.
// ---------------------------------------------------------------------------

struct Case {
  std::string name;
  std::int64_t n = 97;
  RateArguments rate;
  std::string label;
};

// GoogleTest finds this function by argument-dependent lookup and shows the label when a case
// fails, instead of a dump of the object's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

std::vector<Case> cases() {
  std::vector<Case> out = {{"QW_HCR_UKINCEQN", 97, {}, "equality"},
                           {"QW_HCR_UKINREQN", 97, {}, "product"},
                           {"QW_HCR_UKINGEQN", 97, {}, "block N97"},
                           {"QW_HCR_UKINGEQN", 99, {}, "block N99"}};
  // The label carries both flags, as in "rate L2 flags 10". Test names are built from labels, so
  // two cases must not share one.
  auto rate = [&](std::int64_t l, std::int64_t lrev, std::int64_t lrevr) {
    Case c{"QW_HCR_UKINRATE", 97, {}, ""};
    c.rate.irxn = l;
    c.rate.lrev = lrev;
    c.rate.lrevr = lrevr;
    c.label =
        "rate L" + std::to_string(l) + " flags " + std::to_string(lrev) + std::to_string(lrevr);
    out.push_back(c);
  };
  rate(1, 1, 1);
  rate(2, 1, 0);
  rate(3, 0, 1);
  rate(6, 1, 1);
  rate(13, 0, 0);
  rate(14, 1, 1);
  return out;
}

// The footprint is computed from the index record in a, so it holds only for a call made with the
// same record and the same rate arguments.
describe::Footprint footprint(const Case& c, char request, CallbackArrays& a) {
  if (c.name == "QW_HCR_UKINCEQN") return describe::equality_footprint(request, a.r.data());
  if (c.name == "QW_HCR_UKINREQN") return describe::product_footprint(request, a.r.data());
  if (c.name == "QW_HCR_UKINGEQN") return describe::reactor_footprint(request, c.n, a.r.data());
  return describe::rate_footprint(
      request, {c.rate.irxn, c.rate.lrev != 0, c.rate.lrevr != 0, c.rate.icomp[0], c.rate.icomp[1],
                c.rate.iprod[0], a.r.data()});
}

// One call with every entry of R and every position of X outside the
// footprint poisoned.
void call_fenced(const Case& c, char request, CallbackArrays& a, const describe::Footprint& f) {
  // One extra element lets the 1-based positions index the vector directly; element 0 stays
  // unused.
  std::vector<bool> open_x(a.x.size() + 1, false);
  for (std::int64_t p : f.reads) open_x[static_cast<std::size_t>(p)] = true;
  for (std::int64_t p : f.writes) open_x[static_cast<std::size_t>(p)] = true;
  std::vector<bool> open_r(a.r.size() + 1, false);
  for (int k : f.record_entries) open_r[static_cast<std::size_t>(k)] = true;
  // Poisoning goes one entry at a time. AddressSanitizer tracks memory in 8-byte granules, and
  // each entry here is an aligned 8-byte value, so a closed entry can sit beside an open one
  // without affecting it.
  for (std::size_t p = 1; p <= a.x.size(); ++p) {
    if (!open_x[p]) HCRKIN_POISON(&a.x[p - 1], sizeof(double));
  }
  for (std::size_t k = 1; k <= a.r.size(); ++k) {
    if (!open_r[k]) HCRKIN_POISON(&a.r[k - 1], sizeof(std::int64_t));
  }
  // The callback takes its rate arguments by non-const pointer, so it gets a copy and the
  // parameter shared by all requests stays as it was.
  RateArguments rate = c.rate;
  call_callback(c.name, request, a, c.n, &rate);
  // The fence must be lifted before returning, because the caller reads and compares these arrays
  // in full.
  HCRKIN_UNPOISON(a.x.data(), a.x.size() * sizeof(double));
  HCRKIN_UNPOISON(a.r.data(), a.r.size() * sizeof(std::int64_t));
}

class FootprintDescription : public HostFixture, public ::testing::WithParamInterface<Case> {};

TEST_P(FootprintDescription, RequestsLoadDependOnAndWriteTheirFootprint) {
  const Case& c = GetParam();
  const describe::Export& e = described().at(c.name);
  std::set<int> described_entries;
  for (const describe::RecordEntry& r : e.index_record) described_entries.insert(r.entry);
  for (char request : {'R', 'I', 'S', 'J', 'x'}) {
    SCOPED_TRACE(std::string("request ") + request);
    CallbackArrays a = layout_for(c.name);
    const describe::Footprint f = footprint(c, request, a);
    for (int k : f.record_entries) EXPECT_TRUE(described_entries.contains(k)) << "R(" << k << ")";

    // The fenced call works on a copy. The untouched a supplies the values on entry, both for
    // finding what was written and for each perturbed call below.
    CallbackArrays base = a;
    call_fenced(c, request, base, f);
    std::vector<std::int64_t> written;
    for (int p : changed_entries(a.x, base.x)) written.push_back(p);
    // Changed entries come out in ascending order, so the footprint's writes must be sorted too,
    // as the binary searches below also need. A write that stores the bits already there would not
    // show up as a change.
    EXPECT_EQ(written, f.writes);

    std::set<std::int64_t> inside(f.reads.begin(), f.reads.end());
    inside.insert(f.writes.begin(), f.writes.end());
    // One position is moved per call, so any difference can be traced to it. With 500 positions in
    // X and five requests, a case makes 2500 such calls.
    for (std::int64_t p = 1; p <= static_cast<std::int64_t>(a.x.size()); ++p) {
      CallbackArrays moved = a;
      moved.at(p) = perturbed(moved.at(p));
      RateArguments rate = c.rate;
      call_callback(c.name, request, moved, c.n, &rate);
      if (std::ranges::binary_search(f.writes, p) && !std::ranges::binary_search(f.reads, p)) {
        // Written without being read first: its value on entry does not matter.
        EXPECT_TRUE(moved.same_outputs(base)) << "X(" << p << ") is written, not read";
        continue;
      }
      // The moved input would itself count as a difference, so it is replaced with the base value
      // and only its effect elsewhere is compared. For a position both read and written this also
      // sets aside its own result, so the dependence has to show in another output.
      moved.at(p) = base.at(p);
      const bool same = moved.same_outputs(base);
      if (!inside.contains(p)) {
        EXPECT_TRUE(same) << "X(" << p << ") is outside the footprint";
      } else if (request == 'R' || request == 'I') {
        // Only these two requests must show an effect from each position they read. For the others
        // a position may be in the footprint without changing an output.
        EXPECT_FALSE(same) << "X(" << p << ") is in the footprint but changes nothing";
      }
    }
  }
}

// Entries of R that the description does not name may hold anything.
TEST_P(FootprintDescription, UndescribedRecordEntriesAreNotRead) {
  const Case& c = GetParam();
  const describe::Export& e = described().at(c.name);
  std::set<int> described_entries;
  for (const describe::RecordEntry& r : e.index_record) described_entries.insert(r.entry);
  for (char request : {'R', 'I', 'S', 'J', 'x'}) {
    CallbackArrays a = layout_for(c.name);
    CallbackArrays b = a;
    for (int k = 1; k <= static_cast<int>(b.r.size()); ++k) {
      // The replacement differs from the layout's own decoy, 441 against 461 for entry 1, so a
      // callback that followed the entry would load another value. With 20 entries the highest is
      // 460, still inside X.
      if (!described_entries.contains(k)) b.rec(k) = 440 + k;
    }
    RateArguments rate = c.rate;
    call_callback(c.name, request, a, c.n, &rate);
    call_callback(c.name, request, b, c.n, &rate);
    b.r = a.r;
    EXPECT_TRUE(a.same_outputs(b)) << "request " << request;
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, FootprintDescription, ::testing::ValuesIn(cases()),
                         [](const auto& param_info) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameterised name, so "block N97" becomes "block_N97".
                           std::string s = param_info.param.label;
                           std::ranges::replace(s, ' ', '_');
                           return s;
                         });

// ---------------------------------------------------------------------------
// Footprints of the user models: an evaluate request loads only the inputs
// named, from arrays of exactly the described size.
// ---------------------------------------------------------------------------

class ModelFootprint : public HostFixture, public ::testing::WithParamInterface<std::string> {};

TEST_P(ModelFootprint, EvaluateLoadsOnlyTheDescribedInputs) {
  const describe::Export& e = described().at(GetParam());
  // Sizes are held as text in the description. An argument that is not found gives 0, and for XM
  // the check on the last loaded input then fails.
  const auto size = [&](const std::string& arg) {
    for (const describe::Argument& a : e.arguments) {
      if (a.name == arg) return static_cast<std::size_t>(std::stoul(a.size));
    }
    return std::size_t{0};
  };
  std::vector<double> xm(size("XM"), 1.5);
  std::vector<double> fm = sentinel_doubles(size("FM"));
  const std::vector<std::int64_t> loaded = describe::model_inputs_loaded(e.name);
  ASSERT_FALSE(loaded.empty());
  // The highest input loaded must be the last element of XM, so the described size is no larger
  // than the model needs. This and the binary search below rely on the list being sorted.
  EXPECT_EQ(static_cast<std::size_t>(loaded.back()), xm.size());
  for (std::size_t i = 1; i <= xm.size(); ++i) {
    if (!std::ranges::binary_search(loaded, static_cast<std::int64_t>(i))) {
      HCRKIN_POISON(&xm[i - 1], sizeof(double));
    }
  }
  std::int64_t iflag = 2;
  auto* model = e.name == "DEACTC" ? models::deactc : models::hcrltend;
  model(ConstVariables(xm.data()), Residuals(fm.data()), &iflag);
  HCRKIN_UNPOISON(xm.data(), xm.size() * sizeof(double));
  // FM starts as sentinels, so one that survives marks a residual the model did not set, which
  // also shows that the request really evaluated.
  for (double f : fm) EXPECT_FALSE(is_sentinel(f));
}

INSTANTIATE_TEST_SUITE_P(Models, ModelFootprint, ::testing::Values("DEACTC", "HCRLTEND"),
                         [](const auto& param_info) { return param_info.param; });

}  // namespace
}  // namespace hcrkin::test
