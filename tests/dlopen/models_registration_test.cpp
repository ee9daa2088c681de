// The registration protocol of DEACTC and HCRLTEND through the plug-in's
// exports, each scenario on a freshly loaded copy of the library: a new copy
// has new registration records, so every scenario starts from counters of
// zero whether ctest runs it alone or the whole program runs at once.
#include <gtest/gtest.h>
#include <hcrkin/hcrkin.h>
#include <stdlib.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hostkit/loader.h"
#include "testhost.h"

namespace {

// A private copy of the plug-in, loaded under its own name so that the
// loader maps it afresh instead of handing back an existing handle.
class FreshPlugin {
 public:
  FreshPlugin() {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp != nullptr ? tmp : "/tmp") + "/hcrkin-models-XXXXXX.so";
    const int fd = mkstemps(path.data(), 3);
    if (fd < 0) return;
    close(fd);
    std::filesystem::copy_file(HCRKIN_LIBRARY_PATH, path,
                               std::filesystem::copy_options::overwrite_existing);
    try {
      library_.emplace(path);
      error_.clear();
    } catch (const hcrkin::hostkit::LoadError& e) {
      error_ = e.what();
    }
    std::filesystem::remove(path);  // the mapping stays
  }

  bool loaded() const { return library_.has_value(); }
  const std::string& error() const { return error_; }
  // The export that `member` of the host kit's table holds.
  hcrkin_user_model_fn* model(hcrkin_user_model_fn* hcrkin::hostkit::Exports::*member) const {
    return library_->exports().*member;
  }

 private:
  std::optional<hcrkin::hostkit::Library> library_;
  std::string error_ = "could not copy the plug-in";
};

constexpr std::uint64_t sentinel_bits = 0x7ff4dead0000beefULL;

bool untouched(const std::vector<double>& v) {
  for (double d : v) {
    if (std::bit_cast<std::uint64_t>(d) != sentinel_bits) return false;
  }
  return true;
}

struct ModelInfo {
  const char* name;
  hcrkin_user_model_fn* hcrkin::hostkit::Exports::*member;
  int inputs;
  int residuals;
};

// Test names and messages show the model, not the object's bytes.
void PrintTo(const ModelInfo& m, std::ostream* os) { *os << m.name; }

const ModelInfo deactc_info{"DEACTC", &hcrkin::hostkit::Exports::deactc, 45, 32};
const ModelInfo hcrltend_info{"HCRLTEND", &hcrkin::hostkit::Exports::hcrltend, 206, 98};

// One model of a fresh plug-in with its host arrays: XM at 1.5 everywhere
// (a valid point for both models), FM sentinel-filled one past its last
// residual.
class Model {
 public:
  Model(const FreshPlugin& plugin, const ModelInfo& info)
      : info_(info),
        fn_(plugin.model(info.member)),
        xm_(static_cast<std::size_t>(info.inputs), 1.5),
        fm_(static_cast<std::size_t>(info.residuals + 1), std::bit_cast<double>(sentinel_bits)) {}

  bool found() const { return fn_ != nullptr; }

  // One call with *iflag = flag; returns the flag the call leaves. XM must
  // come back as it went in.
  std::int64_t call(std::int64_t flag) {
    iflag = flag;
    const std::vector<double> before = xm_;
    fn_(nullptr, nullptr, xm_.data(), fm_.data(), &iflag);
    EXPECT_EQ(std::memcmp(before.data(), xm_.data(), xm_.size() * sizeof(double)), 0)
        << info_.name << " wrote XM";
    return iflag;
  }

  bool fm_untouched() const { return untouched(fm_); }
  // FM(1..residuals) written, nothing past it.
  bool fm_evaluated() const {
    for (int i = 0; i < info_.residuals; ++i) {
      if (untouched({fm_[static_cast<std::size_t>(i)]})) return false;
    }
    return untouched({fm_.back()});
  }
  void reset_fm() { std::fill(fm_.begin(), fm_.end(), std::bit_cast<double>(sentinel_bits)); }

  std::int64_t iflag = 0;

 private:
  ModelInfo info_;
  hcrkin_user_model_fn* fn_;
  std::vector<double> xm_;
  std::vector<double> fm_;
};

testhost::Host& host() { return testhost::host(); }

// The services called, as "service key" lines ("KSV_MODLINIT" has no key).
std::vector<std::string> sequence() {
  std::vector<std::string> out;
  for (const auto& c : host().calls()) {
    out.push_back(c.service == "KSV_MODLINIT" ? c.service : c.service + " " + c.texts[0]);
  }
  return out;
}

const std::vector<std::string> ordinary_initialise = {"KSV_CHAR MDIR", "KSV_MODLINIT",
                                                      "KSV_MODLINIT"};
const std::vector<std::string> refused_initialise = {"KSV_CHAR MDIR", "KSV_MODLINIT"};

class FreshPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host().reset();
    ASSERT_TRUE(plugin_.loaded()) << plugin_.error();
  }
  void TearDown() override { host().reset(); }
  FreshPlugin plugin_;
};

class UserModelRegistration : public FreshPluginTest,
                              public ::testing::WithParamInterface<ModelInfo> {};

std::string model_name(const ::testing::TestParamInfo<ModelInfo>& param) {
  return param.param.name;
}

TEST_P(UserModelRegistration, InitialiseRegistersTheRecordAtStableAddresses) {
  Model m(plugin_, GetParam());
  ASSERT_TRUE(m.found());
  std::vector<testhost::ServiceCall> first;
  for (std::int64_t n = 1; n <= 2; ++n) {
    SCOPED_TRACE("initialise request " + std::to_string(n));
    host().clear_log();
    EXPECT_EQ(m.call(1), 1);
    EXPECT_EQ(sequence(), ordinary_initialise);
    const auto reg = host().calls_of("KSV_MODLINIT");
    ASSERT_EQ(reg.size(), 2u);
    const auto& initial = reg[0];
    const auto& per_call = reg[1];
    EXPECT_EQ(initial.integers.at(0), n);  // NINIT, counted before the call
    EXPECT_EQ(initial.texts.at(0), std::string(7, '\0'));
    EXPECT_EQ(per_call.texts.at(0), std::string(7, '\0'));
    EXPECT_EQ(initial.lengths, std::vector<std::int64_t>{7});
    EXPECT_EQ(per_call.lengths, std::vector<std::int64_t>{7});
    EXPECT_NE(initial.addresses[0], per_call.addresses[0]);  // NINIT, IREG1
    EXPECT_NE(initial.addresses[1], per_call.addresses[1]);  // MDLNAM, MDLNM2
    for (std::size_t a = 2; a <= 4; ++a) {
      EXPECT_EQ(initial.addresses[a], per_call.addresses[a]) << "IREG" << a;
    }
    EXPECT_EQ(initial.addresses[5], &m.iflag);
    EXPECT_EQ(per_call.addresses[5], &m.iflag);
    for (std::size_t a : {0u, 2u, 3u, 4u}) {
      EXPECT_EQ(std::bit_cast<std::uintptr_t>(initial.addresses[a]) % 8, 0u) << a;
    }
    const auto mdir = host().calls_of("KSV_CHAR").at(0);
    EXPECT_EQ(mdir.lengths, (std::vector<std::int64_t>{80, 4}));
    if (n == 1) {
      first = reg;
    } else {
      for (std::size_t c = 0; c < 2; ++c) EXPECT_EQ(reg[c].addresses, first[c].addresses) << c;
    }
    EXPECT_TRUE(m.fm_untouched());
  }
}

TEST_P(UserModelRegistration, EleventhAndLaterInitialiseRequestsAreRefused) {
  Model m(plugin_, GetParam());
  for (std::int64_t n = 1; n <= 12; ++n) {
    SCOPED_TRACE("initialise request " + std::to_string(n));
    host().clear_log();
    EXPECT_EQ(m.call(1), n <= 10 ? 1 : -1);
    EXPECT_EQ(sequence(), n <= 10 ? ordinary_initialise : refused_initialise);
    EXPECT_EQ(host().calls_of("KSV_MODLINIT").at(0).integers.at(0), n);
    EXPECT_TRUE(m.fm_untouched());
  }
  // The limit concerns initialise requests only.
  host().clear_log();
  EXPECT_EQ(m.call(2), 2);
  EXPECT_EQ(sequence(), (std::vector<std::string>{"KSV_MODLINIT", "KSV_INT SPAR"}));
  EXPECT_TRUE(m.fm_evaluated());
}

TEST_P(UserModelRegistration, NameRequestIsHandedOnByTheNextInitialise) {
  Model m(plugin_, GetParam());
  host().char_settings["MDL"] = "ABCDEFGHIJ";
  EXPECT_EQ(m.call(5), 5);
  EXPECT_EQ(sequence(), (std::vector<std::string>{"KSV_MODLINIT", "KSV_CHAR MDL"}));
  EXPECT_TRUE(m.fm_untouched());
  host().clear_log();
  m.call(1);
  const auto reg = host().calls_of("KSV_MODLINIT");
  ASSERT_EQ(reg.size(), 2u);
  EXPECT_EQ(reg[0].texts.at(0), "ABCDEFG");             // MDLNAM
  EXPECT_EQ(reg[1].texts.at(0), std::string(7, '\0'));  // MDLNM2
  EXPECT_EQ(reg[0].integers.at(0), 1);
}

TEST_P(UserModelRegistration, OtherRequestsLeaveTheRecordAlone) {
  Model m(plugin_, GetParam());
  m.call(1);
  for (std::int64_t flag : {3, 0, -1, 2}) {
    SCOPED_TRACE(flag);
    host().clear_log();
    m.reset_fm();
    EXPECT_EQ(m.call(flag), flag);
    EXPECT_EQ(sequence().at(0), "KSV_MODLINIT");
    EXPECT_EQ(sequence().size(), flag == 2 ? 2u : 1u);
    EXPECT_TRUE(flag == 2 ? m.fm_evaluated() : m.fm_untouched());
  }
  host().clear_log();
  m.call(1);
  const auto initial = host().calls_of("KSV_MODLINIT").at(0);
  EXPECT_EQ(initial.integers.at(0), 2);
  EXPECT_EQ(initial.texts.at(0), std::string(7, '\0'));
}

TEST_P(UserModelRegistration, ServiceRewritingIflagDecidesWhatFollows) {
  Model m(plugin_, GetParam());
  const void* ninit = nullptr;
  // The initial call hands over NINIT with the count, the per-call call
  // IREG1: tell them apart by the first initial call's address.
  host().on_modlinit = [&ninit](const testhost::Registration& r) {
    if (ninit == nullptr) ninit = r.word1;
  };
  m.call(1);
  const struct {
    bool during_initial;
    std::int64_t written;
    std::vector<std::string> sequence;
    bool evaluates;
  } cases[] = {
      {true, 0, refused_initialise, false},
      {true, 2, refused_initialise, false},
      {true, 5, refused_initialise, false},
      {false, 0, ordinary_initialise, false},
      {false, 2, {"KSV_CHAR MDIR", "KSV_MODLINIT", "KSV_MODLINIT", "KSV_INT SPAR"}, true},
      {false, 5, {"KSV_CHAR MDIR", "KSV_MODLINIT", "KSV_MODLINIT", "KSV_CHAR MDL"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.during_initial ? "initial" : "per-call") + " call writes " +
                 std::to_string(c.written));
    host().on_modlinit = [&ninit, &c](const testhost::Registration& r) {
      if ((r.word1 == ninit) == c.during_initial) *r.iflag = c.written;
    };
    host().clear_log();
    m.reset_fm();
    EXPECT_EQ(m.call(1), c.written);
    EXPECT_EQ(sequence(), c.sequence);
    EXPECT_TRUE(c.evaluates ? m.fm_evaluated() : m.fm_untouched());
  }
}

INSTANTIATE_TEST_SUITE_P(Models, UserModelRegistration,
                         ::testing::Values(deactc_info, hcrltend_info), model_name);

using UserModelRecords = FreshPluginTest;

TEST_F(UserModelRecords, EachModelHasItsOwnCounterAndRecord) {
  Model deactc(plugin_, deactc_info);
  Model hcrltend(plugin_, hcrltend_info);
  for (int n = 1; n <= 10; ++n) EXPECT_EQ(deactc.call(1), 1);
  const auto deactc_reg = host().calls_of("KSV_MODLINIT");

  host().clear_log();
  EXPECT_EQ(hcrltend.call(1), 1);
  EXPECT_EQ(sequence(), ordinary_initialise);
  const auto hcrltend_reg = host().calls_of("KSV_MODLINIT");
  ASSERT_EQ(hcrltend_reg.size(), 2u);
  EXPECT_EQ(hcrltend_reg[0].integers.at(0), 1);
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t a = 0; a < 5; ++a) {
      for (std::size_t d = 0; d < 2; ++d) {
        EXPECT_NE(hcrltend_reg[c].addresses[a], deactc_reg[d].addresses[a]);
      }
    }
  }

  // A name request to one model leaves the other's name alone.
  host().char_settings["MDL"] = "LIGHTENDS";
  hcrltend.call(5);
  host().clear_log();
  EXPECT_EQ(deactc.call(1), -1);
  EXPECT_EQ(host().calls_of("KSV_MODLINIT").at(0).texts.at(0), std::string(7, '\0'));
  host().clear_log();
  EXPECT_EQ(hcrltend.call(1), 1);
  EXPECT_EQ(host().calls_of("KSV_MODLINIT").at(0).integers.at(0), 2);
  EXPECT_EQ(host().calls_of("KSV_MODLINIT").at(0).texts.at(0), "LIGHTEN");
}

}  // namespace
