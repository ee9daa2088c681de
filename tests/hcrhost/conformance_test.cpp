// The conformance report of hcrhost check, run in-process on the built
// plug-in against the test host's services: every line must pass. And the
// report itself, shown to catch deliberate faults: a wrong Jacobian entry,
// an output written by a request that must leave it alone, a user model
// that evaluates on an initialise request, counts and positions no host
// array holds; and its isolated form, each check in a child process, shown
// to give the same lines and to turn a crash, a hang or an exit in a request
// into a FAIL line naming the export and the request.
#include "conformance/conformance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>

#include "conformance/derivative_check.h"
#include "conformance/isolation.h"
#include "hostkit/loader.h"
#include "testhost.h"

namespace hcrkin::conformance {
namespace {

// The checks' view of the test host.
class TestHostProbe : public HostProbe {
 public:
  void clear_log() override { testhost::host().clear_log(); }
  std::vector<ServiceCall> log() const override {
    std::vector<ServiceCall> out;
    for (const auto& c : testhost::host().calls()) {
      out.push_back({c.service, c.addresses, c.texts, c.lengths, c.integers, c.reals});
    }
    return out;
  }
  void set_int_setting(const std::string& key, std::int64_t value) override {
    testhost::host().int_settings[key] = value;
  }
  void set_char_setting(const std::string& key, const std::string& value) override {
    testhost::host().char_settings[key] = value;
  }
  void set_registration_script(std::function<void(const RegistrationCall&)> script) override {
    if (!script) {
      testhost::host().on_modlinit = nullptr;
      return;
    }
    testhost::host().on_modlinit = [script](const testhost::Registration& r) {
      script({r.word1, r.name, r.word3, r.word4, r.word5, r.iflag, r.name_len});
    };
  }
  void* host_argument(int position) override { return &host_data_[position - 12]; }
  double pressure_ratio() const override {
    auto& h = testhost::host();
    return h.conversion.at(h.eucindex_index) / h.conversion.at(h.eucdef_index);
  }

 private:
  int host_data_[3] = {12, 13, 14};
};

class Conformance : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NO_THROW(library_ = std::make_unique<hostkit::Library>(HCRKIN_LIBRARY_PATH));
    exports_ = library_->exports();
  }
  static void TearDownTestSuite() { library_.reset(); }
  void SetUp() override {
    testhost::host().reset();
    // The host's pressure unit is the kPa: U = 98.0665 kPa per kg/cm2.
    testhost::host().set_pressure_ratio(98066.5, 1000.0);
  }
  void TearDown() override { testhost::host().reset(); }

  static void expect_all_pass(const Report& report) {
    ASSERT_FALSE(report.lines.empty());
    for (const auto& line : report.lines) EXPECT_TRUE(line.pass) << format_line(line);
  }
  static const CheckLine* find(const Report& report, const std::string& check) {
    for (const auto& line : report.lines) {
      if (line.check == check) return &line;
    }
    return nullptr;
  }

  static inline std::unique_ptr<hostkit::Library> library_;
  static inline Exports exports_;
  TestHostProbe probe_;
};

TEST_F(Conformance, FindsTheSixExports) { expect_all_pass(check_exports_present(exports_)); }
TEST_F(Conformance, EqualityRelation) { expect_all_pass(check_ukinceqn(exports_, probe_)); }
TEST_F(Conformance, ProductRelation) { expect_all_pass(check_ukinreqn(exports_, probe_)); }
TEST_F(Conformance, ReactorBlock) { expect_all_pass(check_ukingeqn(exports_, probe_)); }
TEST_F(Conformance, RateEquation) { expect_all_pass(check_ukinrate(exports_, probe_)); }
// The registration checks spend each model's ten initialise requests: one
// process, one run (ctest runs every test case in a process of its own).
TEST_F(Conformance, UserModels) { expect_all_pass(check_user_models(exports_, probe_)); }

// Deliberate faults, each injected around the real export.
hcrkin_ukingeqn_fn* real_block = nullptr;

void block_with_wrong_entry(const char* request, const void* u2, const int64_t* n, const int64_t* r,
                            double* x, const void* u6, double* f, double* jval, int64_t* nz,
                            int64_t* irow, int64_t* jcol, void* h12, void* h13, void* h14) {
  real_block(request, u2, n, r, x, u6, f, jval, nz, irow, jcol, h12, h13, h14);
  if (*request == 'J') jval[26] += 1e-3;  // row 5, the entry of V(5): 1 + 1e-3
}

void block_writing_jval_on_r(const char* request, const void* u2, const int64_t* n,
                             const int64_t* r, double* x, const void* u6, double* f, double* jval,
                             int64_t* nz, int64_t* irow, int64_t* jcol, void* h12, void* h13,
                             void* h14) {
  real_block(request, u2, n, r, x, u6, f, jval, nz, irow, jcol, h12, h13, h14);
  if (*request == 'R') jval[0] = 0.0;
}

TEST_F(Conformance, NamesAWrongJacobianEntry) {
  real_block = exports_.geqn;
  Exports faulty = exports_;
  faulty.geqn = block_with_wrong_entry;
  const Report report = check_ukingeqn(faulty, probe_);
  const CheckLine* line = find(report, "'J' vs central FD of 'R'");
  ASSERT_NE(line, nullptr);
  EXPECT_FALSE(line->pass);
  EXPECT_NE(line->figure.find("entry 27 (row 5, V(5))"), std::string::npos) << line->figure;
  // Only that check fails.
  for (const auto& l : report.lines) {
    if (&l != line && l.check != "'I' then 'R' gives zero") {
      EXPECT_TRUE(l.pass) << format_line(l);
    }
  }
}

TEST_F(Conformance, CatchesAnOutputWrittenByTheWrongRequest) {
  real_block = exports_.geqn;
  Exports faulty = exports_;
  faulty.geqn = block_writing_jval_on_r;
  const Report report = check_ukingeqn(faulty, probe_);
  const CheckLine* line = find(report, "untouched outputs and NZ rules");
  ASSERT_NE(line, nullptr);
  EXPECT_FALSE(line->pass);
  EXPECT_NE(line->figure.find("'R' wrote JVAL(1)"), std::string::npos) << line->figure;
}

hcrkin_user_model_fn* real_model = nullptr;

void model_evaluating_on_initialise(const void* u1, const void* u2, const double* xm, double* fm,
                                    int64_t* iflag) {
  const bool initialise = *iflag == 1;
  real_model(u1, u2, xm, fm, iflag);
  if (initialise) fm[0] = 0.0;
}

TEST_F(Conformance, CatchesAModelWritingFmOnInitialise) {
  real_model = exports_.deactc;
  Exports faulty = exports_;
  faulty.deactc = model_evaluating_on_initialise;
  faulty.hcrltend = nullptr;
  const Report report = check_user_models(faulty, probe_);
  const CheckLine* line = find(report, "initialise: MDIR query, both registration calls");
  ASSERT_NE(line, nullptr);
  EXPECT_FALSE(line->pass);
  EXPECT_NE(line->figure.find("FM written by an initialise request"), std::string::npos)
      << line->figure;
}

// ---------------------------------------------------------------------------
// Answers no host array holds: the checks report them and read nothing
// beyond their arrays (the sanitizer build would see an overrun).
// ---------------------------------------------------------------------------

std::int64_t forced_nz = 0;
char forced_request = 'S';

void block_with_count(const char* request, const void* u2, const int64_t* n, const int64_t* r,
                      double* x, const void* u6, double* f, double* jval, int64_t* nz,
                      int64_t* irow, int64_t* jcol, void* h12, void* h13, void* h14) {
  real_block(request, u2, n, r, x, u6, f, jval, nz, irow, jcol, h12, h13, h14);
  if (*request == forced_request) *nz = forced_nz;
}

struct ForcedCount {
  const char* name;
  char request;
  std::int64_t nz;
  const char* check;     // the line that must fail
  const char* fragment;  // of its figure
};

void PrintTo(const ForcedCount& c, std::ostream* os) { *os << c.name; }

class CountBeyondTheArrays : public Conformance,
                             public ::testing::WithParamInterface<ForcedCount> {};

TEST_P(CountBeyondTheArrays, IsReportedNotFollowed) {
  const ForcedCount& c = GetParam();
  real_block = exports_.geqn;
  forced_request = c.request;
  forced_nz = c.nz;
  Exports faulty = exports_;
  faulty.geqn = block_with_count;
  const Report report = check_ukingeqn(faulty, probe_);
  const CheckLine* line = find(report, c.check);
  ASSERT_NE(line, nullptr);
  EXPECT_FALSE(line->pass);
  EXPECT_NE(line->figure.find(c.fragment), std::string::npos) << line->figure;
  // What does not read the count still passes.
  const CheckLine* ratio = find(report, "pressure unit ratio U from the host");
  ASSERT_NE(ratio, nullptr);
  EXPECT_TRUE(ratio->pass) << ratio->figure;
}

const ForcedCount kForcedCounts[] = {
    {"NegativeStructure", 'S', -5, "'S' structure", "NZ -5, expected 453"},
    {"HugeStructure", 'S', 1'000'000'000'000, "'I' then 'R' gives zero",
     "'S' reported NZ = 1000000000000, outside the host's arrays of 906 entries"},
    {"HugeStructureIndependence", 'S', 1'000'000'000'000, "'S' structure",
     "NZ 1000000000000, expected 453"},
    {"HugeJacobian", 'J', 1'000'000'000'000, "'S'/'J' count agreement",
     "'S' NZ 453, 'J' NZ 1000000000000"},
    {"NegativeJacobian", 'J', -1, "'I' then 'R' gives zero", "'J' reported NZ = -1"},
};

INSTANTIATE_TEST_SUITE_P(Table, CountBeyondTheArrays, ::testing::ValuesIn(kForcedCounts),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The derivative checker never reads or probes X through a position the
// listing puts outside it, nor a row beyond the residuals.
TEST(DerivativeCheck, ReportsEntriesOutsideTheRowsAndX) {
  const ResidualFunction f = [](const std::vector<double>& x, std::vector<double>& r) {
    r[0] = x[0] * x[1];
  };
  const std::vector<double> x = {2.0, 3.0};
  const SparseJacobian jac{{1, 1, 1, 2}, {1, 2, 0, 1}, {3.0, 2.0, 7.0, 1.0}};
  const CheckReport r = check_derivatives(f, 1, x, jac);
  ASSERT_EQ(r.outside.size(), 2u);
  EXPECT_EQ(r.outside[0].col, 0);  // column 0, not a position
  EXPECT_EQ(r.outside[1].row, 2);  // row 2 of a single residual
  EXPECT_TRUE(r.wrong.empty());
  EXPECT_TRUE(r.missing.empty());
  EXPECT_FALSE(r.ok());
  // Asked for positions beyond X, it probes none of them.
  const CheckReport beyond =
      check_derivatives(f, 1, x, {{1, 1}, {1, 2}, {3.0, 2.0}}, {1, 2, 3, 99});
  EXPECT_TRUE(beyond.ok());
}

// ---------------------------------------------------------------------------
// Isolation: each check in a child process.
// ---------------------------------------------------------------------------

// A store through a null pointer; not the sanitizer's to report.
__attribute__((no_sanitize("undefined"))) void crash_here() {
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

void block_crashing_in_j(const char* request, const void* u2, const int64_t* n, const int64_t* r,
                         double* x, const void* u6, double* f, double* jval, int64_t* nz,
                         int64_t* irow, int64_t* jcol, void* h12, void* h13, void* h14) {
  if (*request == 'J') crash_here();
  real_block(request, u2, n, r, x, u6, f, jval, nz, irow, jcol, h12, h13, h14);
}

void block_hanging_in_r(const char* request, const void* u2, const int64_t* n, const int64_t* r,
                        double* x, const void* u6, double* f, double* jval, int64_t* nz,
                        int64_t* irow, int64_t* jcol, void* h12, void* h13, void* h14) {
  for (volatile bool forever = *request == 'R'; forever;) {
  }
  real_block(request, u2, n, r, x, u6, f, jval, nz, irow, jcol, h12, h13, h14);
}

void model_exiting_on_evaluate(const void* u1, const void* u2, const double* xm, double* fm,
                               int64_t* iflag) {
  if (*iflag == 2) ::_exit(7);
  real_model(u1, u2, xm, fm, iflag);
}

const Section& section_of(const std::vector<Section>& all, const std::string& subject) {
  for (const auto& s : all) {
    if (s.subject == subject) return s;
  }
  throw std::runtime_error("no section " + subject);
}

// The same lines, in the same order, as in this process; run first, since
// the children leave this process's library as it was.
TEST_F(Conformance, IsolatedReportIsTheInProcessReport) {
  const Report isolated = check_all_isolated(exports_, probe_);
  testhost::host().reset();
  testhost::host().set_pressure_ratio(98066.5, 1000.0);
  const Report here = check_all(exports_, probe_);
  ASSERT_EQ(isolated.lines.size(), here.lines.size());
  for (std::size_t i = 0; i < here.lines.size(); ++i) {
    EXPECT_EQ(format_line(isolated.lines[i]), format_line(here.lines[i]));
  }
  expect_all_pass(isolated);
}

TEST_F(Conformance, IsolatedCrashIsAFailLineNamingTheRequest) {
  real_block = exports_.geqn;
  Exports faulty = exports_;
  faulty.geqn = block_crashing_in_j;
  const auto all = sections(faulty);
  const Section& block = section_of(all, "QW_HCR_UKINGEQN");
  const Report report = check_isolated(block, "'J' vs central FD of 'R'", faulty, probe_);
  ASSERT_EQ(report.lines.size(), 1u);
  const CheckLine& line = report.lines[0];
  EXPECT_EQ(line.subject, "QW_HCR_UKINGEQN");
  EXPECT_EQ(line.check, "'J' vs central FD of 'R'");
  EXPECT_FALSE(line.pass);
  EXPECT_EQ(line.figure,
            "crashed with SIGSEGV (segmentation fault) in QW_HCR_UKINGEQN request 'J'");
  EXPECT_EQ(failure_message(line),
            "QW_HCR_UKINGEQN: 'J' vs central FD of 'R' failed: crashed with SIGSEGV "
            "(segmentation fault) in QW_HCR_UKINGEQN request 'J'");
  // A check that makes no 'J' request is untouched by the fault.
  const Report structure = check_isolated(block, "'S' structure", faulty, probe_);
  ASSERT_EQ(structure.lines.size(), 1u);
  EXPECT_TRUE(structure.lines[0].pass) << structure.lines[0].figure;
}

TEST_F(Conformance, IsolatedHangIsStoppedAtTheTimeLimit) {
  real_block = exports_.geqn;
  Exports faulty = exports_;
  faulty.geqn = block_hanging_in_r;
  const auto all = sections(faulty);
  IsolationOptions isolation;
  isolation.time_limit = 0.2;
  const Report report = check_isolated(section_of(all, "QW_HCR_UKINGEQN"), "host-service calls",
                                       faulty, probe_, {}, isolation);
  ASSERT_EQ(report.lines.size(), 1u);
  EXPECT_FALSE(report.lines[0].pass);
  EXPECT_EQ(report.lines[0].figure,
            "QW_HCR_UKINGEQN request 'R' did not return within 0.2 s (the time limit of a "
            "check); stopped");
}

// A model that ends the process: the lines made before are kept, the
// check in progress is named, and the other model's part is made in full.
TEST_F(Conformance, IsolatedExitKeepsTheLinesBefore) {
  real_model = exports_.deactc;
  Exports faulty = exports_;
  faulty.deactc = model_exiting_on_evaluate;
  const auto all = sections(faulty);
  const Section& models = section_of(all, "user models");
  ASSERT_EQ(models.parts,
            (std::vector<std::string>{"DEACTC", "HCRLTEND", "separate registration records"}));
  const Report deactc = check_isolated(models, "DEACTC", faulty, probe_);
  // The two lines of the initialise requests, then the evaluate request's.
  ASSERT_EQ(deactc.lines.size(), 3u);
  EXPECT_TRUE(deactc.lines[0].pass) << deactc.lines[0].figure;
  EXPECT_TRUE(deactc.lines[1].pass) << deactc.lines[1].figure;
  EXPECT_EQ(deactc.lines[2].subject, "DEACTC");
  EXPECT_EQ(deactc.lines[2].check, "evaluate: per-call registration, SPAR, FM");
  EXPECT_EQ(deactc.lines[2].figure,
            "the checking process exited with status 7 in DEACTC request IFLAG 2 (evaluate)");
  const Report hcrltend = check_isolated(models, "HCRLTEND", faulty, probe_);
  expect_all_pass(hcrltend);
  const Report records = check_isolated(models, "separate registration records", faulty, probe_);
  ASSERT_EQ(records.lines.size(), 1u);
  EXPECT_EQ(records.lines[0].subject, "user models");
  EXPECT_EQ(records.lines[0].check, "separate registration records");
  EXPECT_FALSE(records.lines[0].pass);
}

}  // namespace
}  // namespace hcrkin::conformance
