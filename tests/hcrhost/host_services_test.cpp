// The reference host's services, called as the library calls them: the unit
// table gives the reactor block the ratio U = internal units per kg/cm2 for
// every internal pressure unit, a wrong call answers index 0 or NaN, and the
// registration service registers each user model once under its name and
// reports refusals.
#include "hcrhost/host_services.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <hcrkin/hcrkin_host.h>

#include <cmath>
#include <string>

#include "hcrhost/plugin.h"
#include "hcrhost/units.h"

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
