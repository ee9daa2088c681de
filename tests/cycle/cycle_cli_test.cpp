// hcrhost cycle as its users run it, on the three-bed example: each point of
// the programme is, bit for bit, what hcrhost run gives with the inlet
// temperature set to the point's; a limit without a run length and a bad
// section are refused with their exit codes and messages; the side files are
// written where asked, whole, and one that cannot be written keeps the
// results (exit 4).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "process.h"

namespace {

using hcrkin::test_support::Outcome;
using nlohmann::json;
namespace fs = std::filesystem;

Outcome hcrhost(std::vector<std::string> args) {
  args.insert(args.end(), {"--lib", HCRKIN_LIBRARY_PATH});
  return hcrkin::test_support::run_program(HCRHOST_PATH, args);
}

const json& cycle_json() {
  static const json document = [] {
    const Outcome o = hcrhost({"cycle", HCRHOST_REACTOR_EXAMPLE, "--json"});
    EXPECT_EQ(o.exit_code, 0) << o.err;
    return json::parse(o.out);
  }();
  return document;
}

std::string exact(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return buffer;
}

TEST(CycleCommand, EachPointIsAPlainRunAtItsTemperature) {
  const json& c = cycle_json();
  ASSERT_EQ(c["status"], "ok") << c["message"];
  ASSERT_EQ(c["points"].size(), 7u);
  for (const json& p : c["points"]) {
    const double t = p["inlet_temperature"].get<double>();
    const Outcome o =
        hcrhost({"run", HCRHOST_REACTOR_EXAMPLE, "--json", "--set",
                 "bed.temperature.value=" + exact(t), "--set", "bed.temperature.unit=K"});
    ASSERT_EQ(o.exit_code, 0) << o.err;
    const json r = json::parse(o.out);
    const json& outlet = r["bed"]["outlet"];
    EXPECT_EQ(r["bed"]["beds"][0]["inlet_temperature"].get<double>(), t);
    EXPECT_EQ(outlet["flows"], p["outlet_flows"]) << "t = " << p["t"];
    for (const char* key : {"heavy_conversion", "sulfur_removal", "nitrogen_removal"})
      EXPECT_EQ(outlet[key], p[key]) << key << " at t = " << p["t"];
    EXPECT_EQ(outlet["hydrogen_consumed"]["value"], p["hydrogen_consumed"]["kmol_h"]);
    EXPECT_EQ(r["yields"]["reactor"]["hydrogen_consumed"]["wt_pct"],
              p["hydrogen_consumed"]["wt_pct"]);
    EXPECT_EQ(r["bed"]["wabt"]["value"], p["wabt"]);
    ASSERT_EQ(r["bed"]["beds"].size(), p["beds"].size());
    for (std::size_t b = 0; b < p["beds"].size(); ++b) {
      EXPECT_EQ(r["bed"]["beds"][b]["outlet_temperature"], p["beds"][b]["outlet_temperature"]);
      EXPECT_EQ(r["bed"]["beds"][b]["wabt"], p["beds"][b]["wabt"]);
    }
    const json& cuts = r["yields"]["reactor"]["cuts"];
    ASSERT_EQ(cuts.size(), p["yields"].size());
    for (std::size_t k = 0; k < cuts.size(); ++k) {
      EXPECT_EQ(cuts[k]["name"], p["yields"][k]["name"]);
      EXPECT_EQ(cuts[k]["wt_pct"], p["yields"][k]["wt_pct"]);
    }
  }
}

// A point whose reactor needed the marching start (the Newton from the feed
// fails at 641.209 K on the example) says so, in the JSON and the text; the
// points that converged from the feed carry no warning.
TEST(CycleCommand, APointSolvedByMarchingSaysSo) {
  const std::vector<std::string> args = {"cycle", HCRHOST_REACTOR_EXAMPLE, "--set",
                                         "run_length.end_of_run_temperature.value=370"};
  std::vector<std::string> with_json = args;
  with_json.push_back("--json");
  const Outcome o = hcrhost(with_json);
  ASSERT_EQ(o.exit_code, 0) << o.err;
  const json d = json::parse(o.out);
  int marched = 0;
  for (const json& p : d["points"]) {
    for (const json& w : p["warnings"]) {
      EXPECT_NE(w.get<std::string>().find("marching"), std::string::npos) << w;
      ++marched;
    }
  }
  EXPECT_EQ(marched, 1);
  EXPECT_TRUE(cycle_json()["points"][0]["warnings"].empty());
  const Outcome text = hcrhost(args);
  EXPECT_NE(text.out.find("warning (t = 1.53703): the Newton from the feed start failed"),
            std::string::npos)
      << text.out;
}

TEST(CycleCommand, StartsWhereRunSpecFindsTheTarget) {
  const json& c = cycle_json();
  const Outcome o = hcrhost({"run", HCRHOST_REACTOR_EXAMPLE, "--json", "--spec",
                             "heavy_conversion=0.70", "--free", "bed.temperature"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  const json r = json::parse(o.out);
  EXPECT_EQ(c["start_of_run"]["temperature"], r["bed"]["specifications"][0]["value"]);
}

struct Refusal {
  std::vector<std::string> args;  // after the case
  int exit_code;
  const char* says;  // on stderr
};
void PrintTo(const Refusal& r, std::ostream* os) {
  for (const auto& a : r.args) *os << a << " ";
}

class CycleRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(CycleRefuses, WithItsExitCodeAndMessage) {
  std::vector<std::string> args = {"cycle", HCRHOST_REACTOR_EXAMPLE, "--json"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const Outcome o = hcrhost(args);
  EXPECT_EQ(o.exit_code, GetParam().exit_code) << o.err;
  EXPECT_NE(o.err.find(GetParam().says), std::string::npos) << o.err;
  // Bad input prints no results.
  if (o.exit_code == 2) {
    EXPECT_TRUE(o.out.empty()) << o.out;
  }
  if (o.exit_code == 9) {
    // The document says why, and gives no run length.
    const json d = json::parse(o.out);
    EXPECT_EQ(d["converged"], false);
    EXPECT_TRUE(d["end_of_run"].is_null());
    EXPECT_TRUE(d["points"].empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Example, CycleRefuses,
    testing::Values(
        Refusal{{"--set", "run_length.end_of_run_temperature.value=365"},
                9,
                "at or below the start-of-run temperature 640.589 K"},
        Refusal{{"--set", "run_length.end_of_run_temperature.value=450", "--set",
                 "run_length.run_end_max=30"},
                9,
                "is not reached up to t = 30"},
        Refusal{{"--set", "run_length.target.value=1.5"}, 2, "run_length.target"},
        Refusal{{"--set", "run_length.free=\"reactions[0].multiplier\""}, 2, "run_length.free"},
        // A quench after the first bed cannot move the first bed's outlet:
        // refused at the start as run --spec refuses it.
        Refusal{{"--set", "run_length.target.quantity=\"beds[0].outlet_temperature\"", "--set",
                 "run_length.target.value=670", "--set",
                 "run_length.free=\"bed.quench[1].temperature\""},
                2,
                "run_length.target: "},
        Refusal{{"--csv", ""}, 2, "--csv: expected a path"},
        Refusal{{"--svg", HCRHOST_REACTOR_EXAMPLE}, 2, "--svg"}));

TEST(CycleCommand, RefusesACaseWithoutARunLengthSection) {
  const fs::path dir = hcrkin::test_support::process_scratch("hcrhost_cycle_") / "no_section";
  fs::create_directories(dir);
  json d = json::parse(hcrkin::test_support::slurp(HCRHOST_REACTOR_EXAMPLE));
  d.erase("run_length");
  const fs::path path = dir / "case.json";
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(d.dump().c_str(), f);
  std::fclose(f);
  const Outcome o = hcrhost({"cycle", path.string()});
  EXPECT_EQ(o.exit_code, 2);
  EXPECT_NE(o.err.find("run_length: missing"), std::string::npos) << o.err;
  fs::remove_all(dir);
}

TEST(CycleCommand, WritesItsSideFilesWholeOrKeepsTheResults) {
  const fs::path dir = hcrkin::test_support::process_scratch("hcrhost_cycle_") / "side";
  fs::create_directories(dir);
  const std::string csv = (dir / "cycle.csv").string(), svg = (dir / "cycle.svg").string();
  Outcome o = hcrhost({"cycle", HCRHOST_REACTOR_EXAMPLE, "--json", "--csv", csv, "--svg", svg});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  const json d = json::parse(o.out);
  EXPECT_EQ(d["csv"], csv);
  EXPECT_EQ(d["svg"], svg);
  // A header and one line per point, whose first columns are the JSON's.
  const auto lines = hcrkin::test_support::lines_of(hcrkin::test_support::slurp(csv));
  ASSERT_EQ(lines.size(), 1 + d["points"].size());
  EXPECT_EQ(lines[0].rfind("t,inlet_temperature_K,wabt_K,bed1_outlet_temperature_K", 0), 0u);
  for (std::size_t n = 0; n < d["points"].size(); ++n) {
    double t = 0.0, temperature = 0.0;
    ASSERT_EQ(std::sscanf(lines[n + 1].c_str(), "%lf,%lf", &t, &temperature), 2) << lines[n + 1];
    EXPECT_NEAR(t, d["points"][n]["t"].get<double>(), 1e-11 * std::abs(t));
    EXPECT_NEAR(temperature, d["points"][n]["inlet_temperature"].get<double>(), 1e-9);
  }
  EXPECT_NE(hcrkin::test_support::slurp(svg).find("</svg>"), std::string::npos);

  // A CSV that cannot be written: the results in full, exit 4, no such file.
  const std::string unwritable = (dir / "missing" / "cycle.csv").string();
  o = hcrhost({"cycle", HCRHOST_REACTOR_EXAMPLE, "--csv", unwritable});
  EXPECT_EQ(o.exit_code, 4) << o.err;
  EXPECT_NE(o.out.find("\nconverged\n"), std::string::npos) << o.out;
  EXPECT_NE(o.err.find("cannot write " + unwritable), std::string::npos) << o.err;
  EXPECT_FALSE(fs::exists(unwritable));
  fs::remove_all(dir);
}

}  // namespace
