// The request and registration protocol of the user models, run on a
// registration record of the test's own (a fresh record is a fresh counter)
// with an evaluation that only records that it ran. The real records of
// DEACTC and HCRLTEND live for the life of the library and are exercised in
// freshly loaded copies of the plug-in (tests/dlopen/models_*).
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "models/protocol.h"
#include "support.h"

namespace hcrkin::test {
namespace {

using models::Registration;

// What the recording evaluation saw.
struct Evaluations {
  int count = 0;
  std::int64_t spar = 0;
  const double* xm = nullptr;
  double* fm = nullptr;
};
// Lives at namespace scope because the recorder is a free function that cannot see the fixture. It
// therefore outlives each test and has to be cleared in SetUp.
Evaluations evaluations;

// Stores the addresses of element 1, so a test can check that the evaluation worked on the
// caller's own arrays and not on copies. The 42 overwrites the sentinel in fm[0]; a sentinel still
// there proves that no evaluation ran.
void record_evaluation(ConstVariables xm, Residuals fm, std::int64_t spar) {
  ++evaluations.count;
  evaluations.spar = spar;
  evaluations.xm = xm.address(1);
  evaluations.fm = fm.address(1);
  fm(1) = 42.0;
}

// 85 distinct characters: an answer longer than the 80-character area.
const std::string long_answer =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#$%&()*+,-./:;<=>?@[]^_{|}";

// GoogleTest builds a new fixture object per test, so the counter in reg restarts at zero for each
// one. Within a test, repeated calls share the record and the count accumulates.
class Protocol : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    evaluations = {};
  }

  // One call of the model with *iflag = flag on entry; returns the flag the
  // call leaves.
  std::int64_t call(std::int64_t flag) {
    iflag = flag;
    models::run_protocol(reg, ConstVariables(xm.data()), Residuals(fm.data()), &iflag,
                         record_evaluation);
    return iflag;
  }

  // The log as "service key" lines, registration calls named by their first
  // argument: the initial call passes NINIT, the per-call one IREG1.
  std::vector<std::string> sequence() const {
    // Registration calls are told apart by the address of their first word, since the values of
    // the two words could coincide. An address that is neither word yields a text that no expected
    // sequence contains, so the comparison fails.
    std::vector<std::string> out;
    for (const auto& c : testhost::host().calls()) {
      if (c.service == "KSV_MODLINIT") {
        out.push_back(c.addresses[0] == &reg.ninit   ? "initial"
                      : c.addresses[0] == &reg.ireg1 ? "per-call"
                                                     : "registration with a foreign word");
      } else {
        out.push_back(c.service + " " + c.texts[0]);
      }
    }
    return out;
  }

  // Rewrites *iflag to value during the initial or the per-call
  // registration call.
  void rewrite_iflag(bool during_initial, std::int64_t value) {
    std::int64_t* word = during_initial ? &reg.ninit : &reg.ireg1;
    // The lambda captures the pointer and the value by copy because it runs after this function
    // has returned. It stays installed and fires on every matching registration call until
    // on_modlinit is replaced.
    host().on_modlinit = [word, value](const testhost::Registration& r) {
      if (r.word1 == word) *r.iflag = value;
    };
  }

  Registration reg{};
  std::int64_t iflag = 0;
  std::vector<double> xm = sentinel_doubles(4);
  std::vector<double> fm = sentinel_doubles(4);
};

// These two lists must stay above request_cases, which copies them: objects at namespace scope in
// one source file are initialised in order of definition.
const std::vector<std::string> ordinary_initialise = {"KSV_CHAR MDIR", "initial", "per-call"};
const std::vector<std::string> refused_initialise = {"KSV_CHAR MDIR", "initial"};

TEST_F(Protocol, RecordStartsAllZero) {
  const Registration fresh{};
  // Looks at raw bytes instead of fields, so a nonzero initial value anywhere in the record is
  // caught.
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&fresh);
  for (std::size_t i = 0; i < sizeof fresh; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
  static_assert(sizeof fresh.ireg1 == 8 && sizeof fresh.ninit == 8);
  static_assert(sizeof fresh.mdirtx.chars == 80 && sizeof fresh.mdlnam.chars == 7 &&
                sizeof fresh.mdlnm2.chars == 7);
}

TEST_F(Protocol, OrdinaryInitialiseRegistersWithTheRecordsFields) {
  host().char_settings["MDIR"] = long_answer;
  EXPECT_EQ(call(1), 1);
  EXPECT_EQ(sequence(), ordinary_initialise);

  const auto calls = host().calls();
  // An assertion rather than an expectation, because the lines below index calls[0] to calls[2].
  ASSERT_EQ(calls.size(), 3u);
  const auto& mdir = calls[0];
  // Length of the receiving area, then length of the keyword "MDIR".
  EXPECT_EQ(mdir.lengths, (std::vector<std::int64_t>{80, 4}));

  const auto& initial = calls[1];
  // Both registration calls share IREG2 to IREG4 and the caller's IFLAG; they differ only in the
  // first word and the name. Addresses are compared because the service must get the record's own
  // storage.
  EXPECT_EQ(initial.addresses, (std::vector<const void*>{&reg.ninit, reg.mdlnam.chars, &reg.ireg2,
                                                         &reg.ireg3, &reg.ireg4, &iflag}));
  EXPECT_EQ(initial.integers, (std::vector<std::int64_t>{1, 1}));  // NINIT already counted
  EXPECT_EQ(initial.lengths, std::vector<std::int64_t>{7});
  EXPECT_EQ(initial.texts[0], std::string(7, '\0'));  // no name request yet

  const auto& per_call = calls[2];
  EXPECT_EQ(per_call.addresses, (std::vector<const void*>{&reg.ireg1, reg.mdlnm2.chars, &reg.ireg2,
                                                          &reg.ireg3, &reg.ireg4, &iflag}));
  EXPECT_EQ(per_call.lengths, std::vector<std::int64_t>{7});

  // The explicit length matters: the text fills all 80 characters and leaves no room for a
  // terminator.
  EXPECT_EQ(std::string(reg.mdirtx.chars, 80), long_answer.substr(0, 80));
  EXPECT_EQ(reg.ninit, 1);
  EXPECT_EQ(evaluations.count, 0);
  EXPECT_TRUE(is_sentinel(fm[0]));
}

TEST_F(Protocol, TenInitialiseRequestsAreAcceptedAndLaterOnesRefused) {
  for (std::int64_t n = 1; n <= 12; ++n) {
    SCOPED_TRACE("initialise request " + std::to_string(n));
    const std::string mdir = "DIRECTORY " + std::to_string(n);
    host().char_settings["MDIR"] = mdir;
    // Without this, sequence() would also list the calls of earlier requests.
    host().clear_log();
    const std::int64_t left = call(1);
    EXPECT_EQ(sequence(), n <= 10 ? ordinary_initialise : refused_initialise);
    const auto initial = host().calls_of("KSV_MODLINIT").at(0);
    EXPECT_EQ(initial.integers.at(0), n);  // NINIT as the service sees it
    EXPECT_EQ(left, n <= 10 ? 1 : -1);
    // Refused requests are counted too: request 11 leaves NINIT at 11 and request 12 leaves it at
    // 12.
    EXPECT_EQ(reg.ninit, n);
    // Refused requests still take the new "MDIR" text.
    EXPECT_EQ(std::string(reg.mdirtx.chars, 80), mdir + std::string(80 - mdir.size(), ' '));
  }
  EXPECT_EQ(evaluations.count, 0);
  EXPECT_TRUE(is_sentinel(fm[0]));
}

TEST_F(Protocol, RefusalOverridesWhatTheServiceWroteIntoIflag) {
  // The first call raises the count to 11, and the later ones to 12, 13 and 14, so every pass is
  // beyond the limit of ten.
  reg.ninit = 10;
  for (std::int64_t written : {1, 2, 5, 0}) {
    SCOPED_TRACE(written);
    rewrite_iflag(true, written);
    host().clear_log();
    EXPECT_EQ(call(1), -1);
    EXPECT_EQ(sequence(), refused_initialise);
  }
  EXPECT_EQ(evaluations.count, 0);
}

TEST_F(Protocol, LimitIsTestedOnTheCountTheServiceLeaves) {
  // The protocol counts this request as 1, then the service raises the word to 11. A limit test
  // made before the registration call would accept the request.
  host().on_modlinit = [this](const testhost::Registration& r) {
    if (r.word1 == &reg.ninit) *r.word1 = 11;
  };
  EXPECT_EQ(call(1), -1);
  EXPECT_EQ(sequence(), refused_initialise);
}

TEST_F(Protocol, CountStopsAtTheLargestIntegerInsteadOfOverflowing) {
  // Adding one here would be signed overflow, which is undefined behaviour. The count has to stay
  // put, yet still be taken as above the limit.
  reg.ninit = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(call(1), -1);
  EXPECT_EQ(reg.ninit, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(sequence(), refused_initialise);
}

// One request: the entry flag, an optional rewrite of IFLAG by the service,
// and what must follow.
struct Case {
  // Also becomes part of the GoogleTest test name, so it must be unique and free of signs and
  // blanks, hence "FlagMinus1".
  const char* name;
  std::int64_t entry;
  // With none no hook is installed and written is ignored.
  enum { none, during_initial, during_per_call } rewrite;
  std::int64_t written;
  std::vector<std::string> sequence;
  std::int64_t left;  // IFLAG on return
  bool evaluates;
  bool fetches_name;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of a byte dump
// of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Requests : public Protocol, public ::testing::WithParamInterface<Case> {};

// clang-format off
const Case request_cases[] = {
    {"InitialiseRewrittenTo0ByInitialCall", 1, Case::during_initial, 0, refused_initialise, 0, false, false},
    {"InitialiseRewrittenTo2ByInitialCall", 1, Case::during_initial, 2, refused_initialise, 2, false, false},
    {"InitialiseRewrittenTo5ByInitialCall", 1, Case::during_initial, 5, refused_initialise, 5, false, false},
    {"InitialiseRewrittenTo0ByPerCallCall", 1, Case::during_per_call, 0, ordinary_initialise, 0, false, false},
    {"InitialiseRewrittenTo2ByPerCallCall", 1, Case::during_per_call, 2,
     {"KSV_CHAR MDIR", "initial", "per-call", "KSV_INT SPAR"}, 2, true, false},
    {"InitialiseRewrittenTo5ByPerCallCall", 1, Case::during_per_call, 5,
     {"KSV_CHAR MDIR", "initial", "per-call", "KSV_CHAR MDL"}, 5, false, true},
    {"Evaluate", 2, Case::none, 0, {"per-call", "KSV_INT SPAR"}, 2, true, false},
    {"EvaluateRewrittenTo5", 2, Case::during_per_call, 5, {"per-call", "KSV_CHAR MDL"}, 5, false, true},
    {"EvaluateRewrittenTo0", 2, Case::during_per_call, 0, {"per-call"}, 0, false, false},
    {"NameRequest", 5, Case::none, 0, {"per-call", "KSV_CHAR MDL"}, 5, false, true},
    {"NameRequestRewrittenTo2", 5, Case::during_per_call, 2, {"per-call", "KSV_INT SPAR"}, 2, true, false},
    {"Flag3", 3, Case::none, 0, {"per-call"}, 3, false, false},
    {"Flag0", 0, Case::none, 0, {"per-call"}, 0, false, false},
    {"FlagMinus1", -1, Case::none, 0, {"per-call"}, -1, false, false},
    {"Flag3RewrittenTo1", 3, Case::during_per_call, 1, {"per-call"}, 1, false, false},
};
// clang-format on

TEST_P(Requests, FollowTheFlagFoundAfterTheLatestRegistrationCall) {
  const Case& c = GetParam();
  // Eight characters, one more than the name field holds, so a fetched name must read "NAMETEX".
  host().char_settings["MDL"] = "NAMETEXT";
  host().int_settings["SPAR"] = 7;
  if (c.rewrite != Case::none) rewrite_iflag(c.rewrite == Case::during_initial, c.written);
  // Far enough below ten that the limit never decides a case. The snapshot has to follow this
  // line, or the byte comparison below would see a difference.
  reg.ninit = 3;
  const Registration before = reg;

  EXPECT_EQ(call(c.entry), c.left);
  EXPECT_EQ(sequence(), c.sequence);
  EXPECT_EQ(evaluations.count, c.evaluates ? 1 : 0);
  if (c.evaluates) {
    EXPECT_EQ(evaluations.spar, 7);
    EXPECT_EQ(evaluations.xm, xm.data());
    EXPECT_EQ(evaluations.fm, fm.data());
  } else {
    EXPECT_TRUE(is_sentinel(fm[0]));
  }
  EXPECT_EQ(std::string(reg.mdlnam.chars, 7), c.fetches_name ? "NAMETEX" : std::string(7, '\0'));
  // Only the flag on entry decides whether a request counts: "Flag3RewrittenTo1" ends with 1 in
  // IFLAG but leaves NINIT at 3.
  EXPECT_EQ(reg.ninit, c.entry == 1 ? 4 : 3);
  // Initialise requests change NINIT and the "MDIR" text, and name requests change MDLNAM. Any
  // other request must leave the record identical byte for byte.
  if (c.entry != 1 && !c.fetches_name) {
    EXPECT_EQ(std::memcmp(&before, &reg, sizeof reg), 0) << "registration state changed";
  }
  for (double v : xm) EXPECT_TRUE(is_sentinel(v));
}

std::string case_name(const ::testing::TestParamInfo<Case>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Protocol, Requests, ::testing::ValuesIn(request_cases), case_name);

TEST_F(Protocol, NameRequestTakesTheFirstSevenCharactersIntoTheInitialCallsName) {
  const struct {
    std::string answer;
    std::string name;
  } answers[] = {{"ABCDEFGHIJ", "ABCDEFG"}, {"XY", "XY     "}, {"", "       "}};
  for (const auto& a : answers) {
    SCOPED_TRACE(a.answer);
    host().char_settings["MDL"] = a.answer;
    host().clear_log();
    EXPECT_EQ(call(5), 5);
    const auto mdl = host().calls_of("KSV_CHAR").at(0);
    EXPECT_EQ(mdl.texts[0], "MDL");
    // The answer is requested into an 80-character area, not straight into the seven-character
    // name; the cut to seven, or the padding of "XY" with five blanks, shows only in MDLNAM.
    EXPECT_EQ(mdl.lengths, (std::vector<std::int64_t>{80, 3}));
    EXPECT_EQ(std::string(reg.mdlnam.chars, 7), a.name);

    host().clear_log();
    // An initialise request passes MDLNAM to the service, which shows that the fetched name is
    // used later. Three answers bring NINIT to 3 at most, so none of these requests is refused.
    call(1);
    const auto registrations = host().calls_of("KSV_MODLINIT");
    ASSERT_EQ(registrations.size(), 2u);
    EXPECT_EQ(registrations[0].texts[0], a.name);                // MDLNAM
    EXPECT_EQ(registrations[1].texts[0], std::string(7, '\0'));  // MDLNM2, never written
  }
  EXPECT_EQ(evaluations.count, 0);
}

TEST_F(Protocol, SparAnswerReachesTheEvaluationAsItIs) {
  // Zero, negative values and the smallest integer are included to show that the answer is neither
  // range-checked nor clamped on its way to the evaluation.
  for (std::int64_t spar : {std::int64_t{0}, std::int64_t{1}, std::int64_t{2}, std::int64_t{-5},
                            std::numeric_limits<std::int64_t>::min()}) {
    host().int_settings["SPAR"] = spar;
    host().clear_log();
    call(2);
    EXPECT_EQ(evaluations.spar, spar);
    const auto query = host().calls_of("KSV_INT").at(0);
    EXPECT_EQ(query.lengths, std::vector<std::int64_t>{4});
  }
  // The recorder is not cleared inside the loop, so five answers give five evaluations, one per
  // request.
  EXPECT_EQ(evaluations.count, 5);
}

}  // namespace
}  // namespace hcrkin::test
