// The example that converts like a real unit (examples/vgo_reactor.json), as
// hcrhost run solves and reports it: its outlet lies in the published ranges
// of vacuum-gas-oil hydrocrackers that docs/bed.md quotes, and its yields by
// cut close against the fresh feed, the hydrogen consumed and the library's
// own heavy mass flow.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "process.h"

namespace {

using hcrkin::test_support::Outcome;
using nlohmann::json;

Outcome hcrhost(const std::vector<std::string>& args) {
  return hcrkin::test_support::run_program(HCRHOST_PATH, args);
}

double value(const json& j) { return j.is_object() ? j["value"].get<double>() : j.get<double>(); }

TEST(ReactorExample, LiesInThePublishedRangesAndItsYieldsClose) {
  const Outcome o =
      hcrhost({"run", HCRHOST_REACTOR_EXAMPLE, "--json", "--lib", HCRKIN_LIBRARY_PATH});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  const json r = json::parse(o.out);
  const json& outlet = r["bed"]["outlet"];
  ASSERT_TRUE(outlet.is_object()) << r["bed"]["failure"];
  EXPECT_EQ(r["bed"]["warnings"].size(), 0u) << r["bed"]["warnings"];

  // Heavy conversion per pass 60 to 80 %, hydrodesulfurisation above 95 %,
  // hydrogen 1.5 to 3 wt% of the fresh feed.
  const double conversion = outlet["heavy_conversion"].get<double>();
  EXPECT_GE(conversion, 0.60);
  EXPECT_LE(conversion, 0.80);
  EXPECT_GT(outlet["sulfur_removal"].get<double>(), 0.95);
  const json& y = r["yields"]["reactor"];
  const json& h2 = y["hydrogen_consumed"];
  EXPECT_GE(h2["wt_pct"].get<double>(), 1.5);
  EXPECT_LE(h2["wt_pct"].get<double>(), 3.0);

  // Three adiabatic beds with quench: each heats by 10 to 25 K, each quench
  // brings the next bed's inlet down from the bed's outlet to within a few
  // kelvin of the first bed's inlet, a reactor WABT of 370 to 420 C, and 1 to
  // 2 bar lost across each bed.
  const json& beds = r["bed"]["beds"];
  ASSERT_EQ(beds.size(), 3u);
  const double first_inlet = beds[0]["inlet_temperature"].get<double>();
  // The profile's first point is the reactor's inlet, at the feed's pressure.
  double pressure = r["bed"]["profile"][0]["pressure"].get<double>();
  for (std::size_t b = 0; b < beds.size(); ++b) {
    const json& bed = beds[b];
    const double inlet = bed["inlet_temperature"].get<double>();
    const double out = bed["outlet_temperature"].get<double>();
    EXPECT_NEAR(out - inlet, bed["temperature_rise"].get<double>(), 1e-9) << "bed " << b + 1;
    EXPECT_GE(out - inlet, 10.0) << "bed " << b + 1;
    EXPECT_LE(out - inlet, 25.0) << "bed " << b + 1;
    if (b > 0) {
      EXPECT_LT(inlet, beds[b - 1]["outlet_temperature"].get<double>() - 10.0) << "bed " << b + 1;
      EXPECT_NEAR(inlet, first_inlet, 3.0) << "bed " << b + 1;
    }
    const double drop = pressure - bed["outlet_pressure"].get<double>();
    EXPECT_GE(drop, 1e5) << "bed " << b + 1;
    EXPECT_LE(drop, 2e5) << "bed " << b + 1;
    pressure = bed["outlet_pressure"].get<double>();
  }
  const double wabt_c = value(r["bed"]["wabt"]) - 273.15;
  EXPECT_GE(wabt_c, 370.0);
  EXPECT_LE(wabt_c, 420.0);
  // The outlet's error estimate (a second solve on half the elements).
  EXPECT_LE(r["bed"]["accuracy"]["estimate"].get<double>(), 1e-6);

  // The yields add up to the fresh feed and the hydrogen consumed, to
  // round-off: in wt% and in kg/h.
  const double feed = y["fresh_feed_kg_h"].get<double>();
  double kg_h = 0.0, wt_pct = 0.0;
  std::vector<std::string> names;
  for (const auto& cut : y["cuts"]) {
    names.push_back(cut["name"].get<std::string>());
    kg_h += cut["kg_h"].get<double>();
    wt_pct += cut["wt_pct"].get<double>();
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"gas", "naphtha", "kerosene", "diesel", "unconverted oil"}));
  EXPECT_NEAR(y["total_wt_pct"].get<double>(), 100.0 + h2["wt_pct"].get<double>(), 1e-12 * 100);
  EXPECT_NEAR(wt_pct, 100.0 + h2["wt_pct"].get<double>(), 1e-12 * 100);
  EXPECT_NEAR(kg_h, feed + h2["kg_h"].get<double>(), 1e-12 * feed);
  EXPECT_TRUE(r["yields"]["light_ends_split_applied"].get<bool>());

  // Against the bed's own figures: the hydrogen its outlet table reports, and
  // the unconverted oil (the heavy range, 55 to 97) the library's V(20).
  EXPECT_NEAR(h2["kg_h"].get<double>(), value(outlet["hydrogen_consumed_mass"]),
              1e-12 * h2["kg_h"].get<double>());
  const double heavy = value(outlet["liquid"]["heavy_mass_flow"]);
  EXPECT_NEAR(y["cuts"][4]["kg_h"].get<double>(), heavy, 1e-9 * heavy);
  // The fresh feed is the liquid the block sees at the inlet (no extra
  // components in this case), V(19).
  EXPECT_NEAR(feed, value(r["bed"]["inlet"]["liquid_mass_flow"]), 1e-9 * feed);

  // Normal cubic metres per cubic metre of feed: kmol/h x 22.414 over the
  // feed's volume at the case's density.
  const double density = r["yields"]["feed_density_kg_m3"].get<double>();
  EXPECT_NEAR(h2["Nm3_per_m3"].get<double>(),
              h2["kmol_h"].get<double>() * 22.414 / (feed / density),
              1e-4 * h2["Nm3_per_m3"].get<double>());
}

// A design target on the reactor: heavy conversion held at the plain
// run's value, freeing the first bed's inlet temperature from a start 3 K off,
// gives back the case's inlet temperature.
TEST(ReactorExample, ADesignTargetRecoversTheInletTemperature) {
  const Outcome plain =
      hcrhost({"run", HCRHOST_REACTOR_EXAMPLE, "--json", "--lib", HCRKIN_LIBRARY_PATH});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  const json p = json::parse(plain.out);
  const double conversion = p["bed"]["outlet"]["heavy_conversion"].get<double>();
  const double inlet = value(p["bed"]["temperature"]);
  char spec[64];
  std::snprintf(spec, sizeof spec, "heavy_conversion=%.17g", conversion);
  char start[64];
  std::snprintf(start, sizeof start, "bed.temperature.value=%.17g", inlet - 273.15 - 3.0);
  const Outcome o = hcrhost({"run", HCRHOST_REACTOR_EXAMPLE, "--json", "--lib", HCRKIN_LIBRARY_PATH,
                             "--set", start, "--spec", spec, "--free", "bed.temperature"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  const json r = json::parse(o.out);
  ASSERT_EQ(r["bed"]["specifications"].size(), 1u);
  const json& s = r["bed"]["specifications"][0];
  EXPECT_EQ(s["free"], "bed.temperature");
  EXPECT_NEAR(s["value"].get<double>(), inlet, 1e-9 * inlet);
  EXPECT_NEAR(s["achieved"].get<double>(), conversion, 1e-9 * conversion);
  // The beds' table and the profile start at the solved inlet temperature.
  EXPECT_EQ(r["bed"]["beds"][0]["inlet_temperature"].get<double>(), s["value"].get<double>());
  EXPECT_EQ(r["bed"]["profile"][0]["temperature"].get<double>(), s["value"].get<double>());
}

// Each bed's yields at its outlet (bed.beds[b].yields): they close (the cuts
// add up to 100 % of the fresh feed plus the hydrogen consumed), the
// unconverted oil falls and the lighter cuts and the hydrogen consumed rise
// from bed to bed, the last bed's are the reactor's bit for bit, and the
// first bed's are those of an independent solve of the first bed alone.
TEST(ReactorExample, EachBedsYieldsAtItsOutlet) {
  const std::string stages = "8";
  const Outcome o = hcrhost({"run", HCRHOST_REACTOR_EXAMPLE, "--json", "--no-svg", "--stages",
                             stages, "--lib", HCRKIN_LIBRARY_PATH});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  const json r = json::parse(o.out);
  const json& beds = r["bed"]["beds"];
  ASSERT_EQ(beds.size(), 3u);
  for (std::size_t b = 0; b < beds.size(); ++b) {
    SCOPED_TRACE("bed " + std::to_string(b + 1));
    const json& y = beds[b]["yields"];
    double total = 0.0;
    for (const json& c : y["cuts"]) total += c["wt_pct"].get<double>();
    EXPECT_NEAR(total, y["total_wt_pct"].get<double>(), 1e-12 * total);
    EXPECT_NEAR(total, 100.0 + y["hydrogen_consumed"]["wt_pct"].get<double>(), 1e-9 * total);
    if (b == 0) continue;
    const json& before = beds[b - 1]["yields"];
    EXPECT_GT(y["hydrogen_consumed"]["wt_pct"], before["hydrogen_consumed"]["wt_pct"]);
    for (std::size_t k = 0; k < y["cuts"].size(); ++k) {
      const double now = y["cuts"][k]["wt_pct"].get<double>();
      const double then = before["cuts"][k]["wt_pct"].get<double>();
      if (y["cuts"][k]["name"] == "unconverted oil") {
        EXPECT_LT(now, then);
      } else {
        EXPECT_GT(now, then) << y["cuts"][k]["name"];
      }
    }
  }
  const json& last = beds[2]["yields"]["cuts"];
  ASSERT_EQ(last.size(), r["yields"]["reactor"]["cuts"].size());
  for (std::size_t k = 0; k < last.size(); ++k)
    for (const char* key : {"name", "kg_h", "wt_pct"})
      EXPECT_EQ(last[k][key], r["yields"]["reactor"]["cuts"][k][key]) << key;

  // The first bed alone: no quench, the same stages.
  json one = json::parse(hcrkin::test_support::slurp(HCRHOST_REACTOR_EXAMPLE));
  one["bed"]["beds"] = json::array({one["bed"]["beds"][0]});
  one["bed"].erase("quench");
  const std::filesystem::path dir = hcrkin::test_support::process_scratch("hcrhost_bed_yields_");
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "one.json") << one.dump(1);
  const Outcome alone = hcrhost({"run", (dir / "one.json").string(), "--json", "--no-svg",
                                 "--stages", stages, "--lib", HCRKIN_LIBRARY_PATH});
  std::filesystem::remove_all(dir);
  ASSERT_EQ(alone.exit_code, 0) << alone.err;
  const json reactor = json::parse(alone.out)["yields"]["reactor"];
  for (std::size_t k = 0; k < reactor["cuts"].size(); ++k) {
    const double want = reactor["cuts"][k]["wt_pct"].get<double>();
    EXPECT_NEAR(beds[0]["yields"]["cuts"][k]["wt_pct"].get<double>(), want, 1e-9 * want);
  }
}

TEST(ReactorExample, PrintsTheYieldsTable) {
  const Outcome o = hcrhost({"run", HCRHOST_REACTOR_EXAMPLE, "--lib", HCRKIN_LIBRARY_PATH});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  for (const char* line :
       {"\nYields by cut at the reactor outlet, wt% of the fresh feed (",
        "\n  unconverted oil   55-97             ", "\n  hydrogen consumed ",
        " Nm3/m3 of feed at 915 kg/m3 (0 C, 101.325 kPa: 22.414 Nm3/kmol)\n",
        "\nYields by cut at each bed's outlet, wt% of the fresh feed\n  bed  gas  ",
        "  unconverted oil  H2 consumed\n  1    "}) {
    EXPECT_NE(o.out.find(line), std::string::npos) << line << "\n" << o.out;
  }
}

}  // namespace
