// The reference host's services, called as the library calls them: the unit
// table gives the reactor block the ratio U = internal units per kg/cm2 for
// every internal pressure unit, a wrong call answers index 0 or NaN, and the
// registration service registers each user model once under its name and
// reports refusals; a text length no service believes is read and written
// nowhere, answered as an empty text, recorded as given and reported.
#include "hostlib/host_services.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <hcrkin/hcrkin_host.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "hostlib/plugin.h"
#include "hostlib/units.h"

namespace hcrhost {
namespace {

// U as the reactor block forms it from the four unit-service calls.
double block_ratio(void* h12, void* h13, void* h14) {
  std::int64_t first_index = -1, second_index = -1, zero = 0, one = 1;
  char buffer[16];
  KSV_EUCINDEX("kg/cm2", &first_index, h14, 6);
  KSV_EUCDEF("kg/cm2", buffer, &second_index, h14, 6, 16);
  double a1 = 0.0, a2 = 0.0, second = 0.0;
  KSV_EUCCONV(&first_index, &zero, &one, &a1, &second, h12, h13, h14);
  KSV_EUCCONV(&second_index, &zero, &one, &a2, &second, h12, h13, h14);
  return 1.0 / (a2 / a1);
}

// Internal units per kg/cm2, from the SI definitions of the units.
struct UnitCase {
  const char* unit;
  double per_kgcm2;
};
constexpr UnitCase kUnits[] = {
    {"Pa", 98066.5},  {"kPa", 98.0665},  {"bar", 0.980665}, {"MPa", 0.0980665},
    {"atm", 0.96784}, {"psi", 14.22334}, {"kg/cm2", 1.0},
};

TEST(UnitService, GivesTheBlockInternalUnitsPerKgCm2) {
  Host& host = Host::instance();
  for (const auto& c : kUnits) {
    host.set_internal_pressure_unit(pressure_unit_index(c.unit));
    const double u =
        block_ratio(host.host_argument(12), host.host_argument(13), host.host_argument(14));
    EXPECT_NEAR(u, c.per_kgcm2, 5e-6 * c.per_kgcm2) << c.unit;
    EXPECT_DOUBLE_EQ(u, host.pressure_ratio()) << c.unit;
  }
  host.set_internal_pressure_unit(pressure_unit_index("kPa"));
}

TEST(UnitService, NamesTheInternalUnitInTheDefinitionBuffer) {
  Host& host = Host::instance();
  host.set_internal_pressure_unit(pressure_unit_index("bar"));
  char buffer[16];
  std::int64_t index = 0;
  KSV_EUCDEF("kg/cm2", buffer, &index, host.host_argument(14), 6, 16);
  EXPECT_EQ(std::string(buffer, 16), "bar             ");
  EXPECT_EQ(index, pressure_unit_index("bar"));
  host.set_internal_pressure_unit(pressure_unit_index("kPa"));
}

TEST(UnitService, AnswersAWrongCallWithIndexZeroAndNaN) {
  Host& host = Host::instance();
  int foreign = 0;
  std::int64_t index = -1, zero = 0, one = 1;
  KSV_EUCINDEX("furlong", &index, host.host_argument(14), 7);
  EXPECT_EQ(index, 0);
  KSV_EUCINDEX("kg/cm2", &index, &foreign, 6);  // not the host's unit context
  EXPECT_EQ(index, 0);
  double first = 0.0, second = 0.0;
  KSV_EUCCONV(&index, &zero, &one, &first, &second, host.host_argument(12), host.host_argument(13),
              host.host_argument(14));
  EXPECT_TRUE(std::isnan(first));
  index = pressure_unit_index("bar");
  std::int64_t two = 2;
  KSV_EUCCONV(&index, &zero, &two, &first, &second, host.host_argument(12), host.host_argument(13),
              host.host_argument(14));
  EXPECT_TRUE(std::isnan(first)) << "only the conversion (0, 1) is defined";
  KSV_EUCCONV(&index, &zero, &one, &first, &second, host.host_argument(12), host.host_argument(13),
              host.host_argument(14));
  EXPECT_EQ(first, 1e5);
  EXPECT_EQ(second, 0.0);
}

TEST(UnitService, IgnoresTheBlankPaddingOfAUnitText) {
  std::int64_t index = 0;
  KSV_EUCINDEX("kg/cm2    ", &index, Host::instance().host_argument(14), 10);
  EXPECT_EQ(index, pressure_unit_index("kg/cm2"));
}

TEST(SettingsService, AnswersSettingsAndTheCalledModelsName) {
  Host& host = Host::instance();
  host.set_int_setting("SPAR", 3);
  EXPECT_EQ(KSV_INT("SPAR", 4), 3);
  EXPECT_EQ(KSV_INT("NOPE", 4), 0);
  host.set_char_setting("MDIR", "/plant/models");
  char text[80];
  KSV_CHAR(text, 80, "MDIR", 4);
  EXPECT_EQ(std::string(text, 13), "/plant/models");
  EXPECT_EQ(text[13], ' ');
  EXPECT_EQ(text[79], ' ');
}

// `size` characters holding `text` (blank-padded), ending where an
// inaccessible page begins: a service that reads or writes one character
// past them crashes the test.
class GuardedArea {
 public:
  GuardedArea(const char* text, std::size_t size) {
    page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    base_ = static_cast<char*>(
        ::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ::mprotect(base_ + page_, page_, PROT_NONE);
    area_ = base_ + page_ - size;
    std::memset(area_, ' ', size);
    std::memcpy(area_, text, std::min(size, std::strlen(text)));
    size_ = size;
  }
  ~GuardedArea() { ::munmap(base_, 2 * page_); }
  GuardedArea(const GuardedArea&) = delete;
  GuardedArea& operator=(const GuardedArea&) = delete;
  char* data() { return area_; }
  std::string text() const { return std::string(area_, size_); }

 private:
  std::size_t page_ = 0, size_ = 0;
  char* base_ = nullptr;
  char* area_ = nullptr;
};

struct HostileLength {
  const char* name;
  std::int64_t length;
};
void PrintTo(const HostileLength& c, std::ostream* os) { *os << c.name; }

constexpr HostileLength kHostileLengths[] = {
    {"MinusOne", -1},
    {"MostNegative", std::numeric_limits<std::int64_t>::min()},
    {"JustPastTheCap", 4097},
    {"Huge", 1000000000000},
    {"Largest", std::numeric_limits<std::int64_t>::max()},
};

class HostileTextLength : public ::testing::TestWithParam<HostileLength> {};

TEST_P(HostileTextLength, IsReadAndWrittenNowhereAndReported) {
  const std::int64_t bad = GetParam().length;
  Host& host = Host::instance();
  host.set_int_setting("SPAR", 3);
  host.set_char_setting("MDIR", "/plant/models");
  host.set_recording(true);
  host.clear_log();
  const std::size_t reported = host.misuses().size();
  void* h14 = host.host_argument(14);

  // A key is read as empty: the answer for no key, not SPAR's.
  GuardedArea spar("SPAR", 4);
  EXPECT_EQ(KSV_INT(spar.data(), bad), 0);
  // A result area is left as it was; a key too long to believe is empty,
  // whose setting is blank.
  GuardedArea result("untouched", 80), mdir("MDIR", 4);
  KSV_CHAR(result.data(), bad, mdir.data(), 4);
  EXPECT_EQ(result.text(), GuardedArea("untouched", 80).text());
  KSV_CHAR(result.data(), 80, mdir.data(), bad);
  EXPECT_EQ(result.text(), std::string(80, ' '));
  // A unit text is no unit, whose definition names no unit; a definition
  // buffer is left as it was.
  GuardedArea unit("kg/cm2", 6), buffer("untouched", 16);
  std::int64_t index = -1;
  KSV_EUCINDEX(unit.data(), &index, h14, bad);
  EXPECT_EQ(index, 0);
  KSV_EUCDEF(unit.data(), buffer.data(), &index, h14, bad, 16);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(buffer.text(), std::string(16, ' '));
  std::memcpy(buffer.data(), "untouched", 9);
  KSV_EUCDEF(unit.data(), buffer.data(), &index, h14, 6, bad);
  EXPECT_EQ(index, host.internal_pressure_unit()) << "the unit text itself was fine";
  EXPECT_EQ(buffer.text(), GuardedArea("untouched", 16).text());
  // A name handed over in a registration call is read as empty (IFLAG 0:
  // no initial call, nothing registered).
  GuardedArea name("NAMECHE", 7);
  std::int64_t word1 = 1, word3 = 0, word4 = 0, word5 = 0, iflag = 0;
  KSV_MODLINIT(&word1, name.data(), &word3, &word4, &word5, &iflag, bad);

  // One report per length, naming the service, the argument and the length.
  const auto& misuses = host.misuses();
  ASSERT_EQ(misuses.size(), reported + 7);
  const char* expected[] = {
      "KSV_INT was handed a key length",      "KSV_CHAR was handed a result length",
      "KSV_CHAR was handed a key length",     "KSV_EUCINDEX was handed a unit length",
      "KSV_EUCDEF was handed a unit length",  "KSV_EUCDEF was handed a buffer length",
      "KSV_MODLINIT was handed a name length"};
  for (std::size_t i = 0; i < 7; ++i) {
    const std::string& m = misuses[reported + i];
    EXPECT_EQ(m.rfind(std::string(expected[i]) + " of " + std::to_string(bad) + ", ", 0), 0u) << m;
  }
  // The records keep the lengths as the plug-in gave them, the texts empty.
  const auto& log = host.log();
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log[0].lengths, (std::vector<std::int64_t>{bad}));
  EXPECT_EQ(log[1].lengths, (std::vector<std::int64_t>{bad, 4}));
  EXPECT_EQ(log[2].lengths, (std::vector<std::int64_t>{80, bad}));
  EXPECT_EQ(log[5].lengths, (std::vector<std::int64_t>{6, bad}));
  EXPECT_EQ(log[6].lengths, (std::vector<std::int64_t>{bad}));
  for (std::size_t i : {0, 2, 3, 4, 6}) EXPECT_EQ(log[i].texts, std::vector<std::string>{""}) << i;
  host.set_recording(false);
  host.clear_log();
}

INSTANTIATE_TEST_SUITE_P(Table, HostileTextLength, ::testing::ValuesIn(kHostileLengths),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The longest text believed is read whole.
TEST(SettingsService, ReadsAKeyOfTheLongestLengthBelieved) {
  Host& host = Host::instance();
  const std::string key = "SPAR" + std::string(4096 - 4, ' ');
  GuardedArea area(key.c_str(), key.size());
  host.set_int_setting("SPAR", 7);
  const std::size_t reported = host.misuses().size();
  EXPECT_EQ(KSV_INT(area.data(), 4096), 7) << "the blank padding is trimmed";
  EXPECT_EQ(host.misuses().size(), reported);
}

// The registration service with the real user models, as the host runs them.
class Registration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { plugin_ = new Plugin(HCRKIN_LIBRARY_PATH); }
  static void TearDownTestSuite() { delete plugin_; }
  std::int64_t call(const char* model, std::int64_t iflag) {
    auto* fn =
        std::string(model) == "DEACTC" ? plugin_->exports().deactc : plugin_->exports().hcrltend;
    std::vector<double> xm(206, 1.0), fm(98, 0.0);
    return Host::instance().call_user_model(model, fn, xm.data(), fm.data(), iflag);
  }
  static inline Plugin* plugin_ = nullptr;
};

TEST_F(Registration, RegistersEachModelOnceUnderItsName) {
  Host& host = Host::instance();
  host.set_model_name("DEACTC", "CATDEACTIVATION");  // the model keeps 7 characters
  host.set_model_name("HCRLTEND", "LTEND");
  EXPECT_EQ(call("DEACTC", 5), 5);
  EXPECT_EQ(call("DEACTC", 1), 1);
  EXPECT_EQ(call("HCRLTEND", 5), 5);
  EXPECT_EQ(call("HCRLTEND", 1), 1);
  EXPECT_EQ(call("DEACTC", 1), 1);
  EXPECT_EQ(call("DEACTC", 2), 2);
  ASSERT_EQ(host.registrations().size(), 2u);
  const auto* d = host.registration("DEACTC");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->name, "CATDEAC");
  EXPECT_EQ(d->initialise_requests, 2);
  EXPECT_EQ(d->calls, 3) << "two initialise requests and one evaluate request";
  EXPECT_EQ(host.registration("HCRLTEND")->name, "LTEND");

  // Up to the tenth initialise request, then refusals, which the host reports.
  for (int i = 3; i <= 10; ++i) EXPECT_EQ(call("DEACTC", 1), 1) << i;
  EXPECT_EQ(call("DEACTC", 1), -1);
  ASSERT_FALSE(host.events().empty());
  EXPECT_NE(host.events().back().find("DEACTC refused an initialise request (IFLAG -1): NINIT 11"),
            std::string::npos)
      << host.events().back();
  EXPECT_EQ(host.registrations().size(), 2u);
  EXPECT_EQ(call("HCRLTEND", 1), 1) << "each model has its own count";
}

}  // namespace
}  // namespace hcrhost
