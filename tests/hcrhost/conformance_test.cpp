// The conformance report of hcrhost check, run in-process on the built
// plug-in against the test host's services: every line must pass. And the
// report itself, shown to catch deliberate faults: a wrong Jacobian entry,
// an output written by a request that must leave it alone, a user model
// that evaluates on an initialise request.
#include "conformance/conformance.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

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

}  // namespace
}  // namespace hcrkin::conformance
