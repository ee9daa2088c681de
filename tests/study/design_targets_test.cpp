// hcrhost sweep and sensitivity on a bed with design targets, as a user runs
// them, against hcrhost run of the same point: the case's design targets
// list, a quench's inlet temperature target and --spec/--free are solved in
// every row, the freed inputs' solved values are columns, and the refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// A work directory for the test's files, removed afterwards.
class DesignTargetStudyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("hcrhost_targets_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    reactor_ = json::parse(hcrkin::test_support::slurp(HCRHOST_REACTOR_EXAMPLE));
    write("reactor.json", reactor_);
    // The case's own list: the last bed's outlet held by the second quench.
    json listed = reactor_;
    listed["bed"]["specifications"] = json::array({{{"quantity", "beds[2].outlet_temperature"},
                                                    {"target", 665.0},
                                                    {"free", "bed.quench[1].flow"}}});
    write("listed.json", listed);
    // The first quench solved for the second bed's inlet temperature.
    json quenched = reactor_;
    json& q = quenched["bed"]["quench"][0];
    q.erase("flow");
    q["inlet_temperature_target"] = {{"value", 370.0}, {"unit", "C"}};
    write("quenched.json", quenched);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& name, const json& j) const {
    std::ofstream(path(name)) << j.dump(1);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // hcrhost with `args` (already quoted for the shell), killed if it hangs.
  Result hcrhost(const std::string& args) const {
    const auto o = hcrkin::test_support::run_program(
        "/bin/sh", {"-c", "exec " + std::string(HCRHOST_PATH) + " " + args});
    return {o.exit_code, o.out, o.err};
  }

  fs::path dir_;
  json reactor_;
};

// The run document's value of an outlet column (the liquid's in its own
// object, a quantity with a unit as {value, unit}).
std::optional<double> outlet_value(const json& run, const std::string& column) {
  const json& outlet = run.at("bed").at("outlet");
  if (outlet.at("liquid").contains(column)) return outlet.at("liquid").at(column).get<double>();
  if (!outlet.contains(column)) return std::nullopt;
  const json& v = outlet.at(column);
  return (v.is_object() ? v.at("value") : v).get<double>();
}

// The run document's value of a figure column: a bed's temperature
// (bed.beds[b]), the reactor's WABT (bed.wabt), a cut's yield
// (yields.reactor.cuts, by name).
std::optional<double> figure_value(const json& run, const std::string& column) {
  const std::string yield = "yield:";
  if (column.rfind(yield, 0) == 0) {
    for (const json& cut : run.at("yields").at("reactor").at("cuts"))
      if (cut.at("name") == column.substr(yield.size())) return cut.at("wt_pct").get<double>();
    return std::nullopt;
  }
  if (column == "wabt") return run.at("bed").at("wabt").at("value").get<double>();
  if (column.rfind("beds[", 0) != 0) return std::nullopt;
  const std::size_t close = column.find("].");
  const std::size_t b = std::stoul(column.substr(5, close - 5));
  return run.at("bed").at("beds").at(b).at(column.substr(close + 2)).get<double>();
}

// Every row of a sweep with design targets is what `hcrhost run` reports for
// the same point with the same targets, bit for bit: the outlet quantities
// and, in the column "solved:" + path, each freed input's solved value (run's
// bed.specifications[i].value). The targets come from the command line, from
// the case's list and from a quench's inlet_temperature_target, whose target
// the sweep itself varies.
TEST_F(DesignTargetStudyTest, RowsEqualRunWithTheSameTargets) {
  struct Sweep {
    std::string file;
    std::string targets;  // --spec/--free, for the sweep and the run alike
    std::string path;     // varied
    std::vector<std::string> values;
    std::vector<std::string> freed;  // the solved columns' paths, in order
  };
  const std::vector<Sweep> sweeps{
      {"reactor.json",
       " --spec heavy_conversion=0.7 --free bed.temperature",
       "stream.pressure.value",
       {"150", "160"},
       {"bed.temperature"}},
      {"listed.json",
       " --spec heavy_conversion=0.7 --free bed.temperature",
       "stream.pressure.value",
       {"150", "160"},
       {"bed.quench[1].flow", "bed.temperature"}},
      {"quenched.json",
       "",
       "bed.quench[0].inlet_temperature_target.value",
       {"365", "372"},
       {"bed.quench[0].flow"}},
  };
  for (const Sweep& s : sweeps) {
    SCOPED_TRACE(s.file + s.targets);
    const Result rows =
        hcrhost("sweep " + path(s.file) + " --stages 4 --threads 2 --jsonl --vary '" + s.path +
                "=" + s.values[0] + "," + s.values[1] + "'" + s.targets);
    ASSERT_EQ(rows.status, 0) << rows.err;
    const auto out = hcrkin::test_support::lines_of(rows.out);
    ASSERT_EQ(out.size(), 3u);
    const json columns = json::parse(out[0]).at("columns");
    for (std::size_t k = 0; k < 2; ++k) {
      const json row = json::parse(out[1 + k]);
      ASSERT_EQ(row.at("converged"), true) << row.at("failure");
      const Result run = hcrhost("run " + path(s.file) + " --stages 4 --json --no-svg --set '" +
                                 s.path + "=" + s.values[k] + "'" + s.targets);
      ASSERT_EQ(run.status, 0) << run.err;
      const json document = json::parse(run.out);
      const json& met = document.at("bed").at("specifications");
      ASSERT_EQ(met.size(), s.freed.size());
      for (std::size_t i = 0; i < s.freed.size(); ++i) {
        EXPECT_EQ(met[i].at("free"), s.freed[i]);
        EXPECT_EQ(row.at("solved:" + s.freed[i]).get<double>(), met[i].at("value").get<double>())
            << s.freed[i];
      }
      std::size_t compared = 0;
      for (const auto& c : columns) {
        auto expected = outlet_value(document, c.get<std::string>());
        if (!expected) expected = figure_value(document, c.get<std::string>());
        if (!expected) continue;
        ++compared;
        EXPECT_EQ(row.at(c.get<std::string>()).get<double>(), *expected) << c;
      }
      // 13 outlet quantities, 4 temperatures of each of 3 beds, the
      // reactor's WABT and the 5 cuts' yields.
      EXPECT_EQ(compared, 13u + 12u + 1u + 5u);
    }
  }
}

// Shards of a sweep with a quench target and the figure columns merge into
// the whole sweep's output byte for byte, CSV and JSON Lines.
TEST_F(DesignTargetStudyTest, ShardsMergeIntoTheWholeSweep) {
  for (const char* format : {"", " --jsonl"}) {
    SCOPED_TRACE(format);
    const std::string sweep = "sweep " + path("quenched.json") +
                              " --stages 3 --quiet --vary "
                              "'bed.quench[0].inlet_temperature_target.value=362,366,370'" +
                              format;
    const Result whole = hcrhost(sweep);
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_NE(whole.out.find("yield:unconverted oil"), std::string::npos);
    for (int k = 1; k <= 2; ++k)
      ASSERT_EQ(hcrhost(sweep + " --shard " + std::to_string(k) + "/2 --output " +
                        path("shard" + std::to_string(k)))
                    .status,
                0);
    const Result merged = hcrhost("merge " + path("shard2") + " " + path("shard1"));
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.out, whole.out);
  }
}

// The sensitivities of a specified bed are the specified problem's: the
// held quantity does not move with any parameter (its derivative is zero to
// round-off against its scale), the values are those run reports at the
// targets, and one derivative matches central differences of specified runs.
TEST_F(DesignTargetStudyTest, SensitivitiesHoldTheTarget) {
  const std::string targets = " --spec heavy_conversion=0.7 --free bed.temperature --stages 4";
  const Result r = hcrhost("sensitivity " + path("reactor.json") + " --json" + targets +
                           " --param 'reactions[3].multiplier' --param 'bed.quench[0].flow'");
  ASSERT_EQ(r.status, 0) << r.err;
  const json d = json::parse(r.out);
  EXPECT_EQ(d.at("format_version"), 3);
  ASSERT_EQ(d.at("specifications").size(), 1u);
  EXPECT_EQ(d.at("specifications")[0].at("free"), "bed.temperature");
  const Result run = hcrhost("run " + path("reactor.json") + " --json --no-svg" + targets);
  ASSERT_EQ(run.status, 0) << run.err;
  const json document = json::parse(run.out);
  EXPECT_EQ(d.at("specifications")[0].at("value"),
            document.at("bed").at("specifications")[0].at("value"));
  for (const json& q : d.at("quantities")) {
    const std::string name = q.at("name");
    EXPECT_EQ(q.at("value").get<double>(), *outlet_value(document, name)) << name;
    if (name != "heavy_conversion") continue;
    for (const json& v : q.at("derivatives")) EXPECT_LT(std::abs(v.get<double>()), 1e-9) << v;
  }
  // d sulfur_removal / d quench flow against (y(Q + h) - y(Q - h)) / 2h of specified runs.
  const double flow = reactor_["bed"]["quench"][0]["flow"]["value"].get<double>();
  const double h = 1e-3 * flow;
  auto sulfur = [&](double q) {
    const Result moved = hcrhost("run " + path("reactor.json") + " --json --no-svg" + targets +
                                 " --set 'bed.quench[0].flow.value=" + std::to_string(q) + "'");
    EXPECT_EQ(moved.status, 0) << moved.err;
    return *outlet_value(json::parse(moved.out), "sulfur_removal");
  };
  const double central = (sulfur(flow + h) - sulfur(flow - h)) / (2.0 * h);
  for (const json& q : d.at("quantities")) {
    if (q.at("name") != "sulfur_removal") continue;
    const double exact = q.at("derivatives")[1].get<double>();
    EXPECT_NEAR(exact, central, 1e-5 * std::abs(central) + 1e-12) << exact << " " << central;
  }
}

// What a sweep or sensitivity with targets refuses, before any row: one
// message naming the place, exit 2.
TEST_F(DesignTargetStudyTest, RefusalsNameBothSides) {
  struct Refusal {
    std::string args;
    std::vector<std::string> named;  // each in the message
  };
  const std::string sweep = "sweep " + path("reactor.json") + " --stages 2 --quiet";
  const std::string sensitivity = "sensitivity " + path("reactor.json") + " --stages 2";
  const std::vector<Refusal> refusals{
      // The varied input is the one the target frees, however it is spelt.
      {sweep + " --vary bed.temperature.value=370,380 --spec heavy_conversion=0.7 --free "
               "bed.temperature",
       {"bed.temperature.value", "is varied and freed", "heavy_conversion"}},
      {sweep + " --vary 'bed.quench[0].flow.value=900,950' --spec "
               "'beds[1].inlet_temperature=643' --free 'bed.quench[0].flow'",
       {"bed.quench[0].flow.value", "is varied and freed", "beds[1].inlet_temperature"}},
      {sweep + " --spec heavy_conversion=0.7", {"--spec and --free come in pairs"}},
      {sweep + " --spec heavy_conversion=2 --free bed.temperature",
       {"outside", "heavy_conversion"}},
      {sweep + " --spec mass_closure=0.1 --free bed.temperature", {"unknown quantity"}},
      // The freed input cannot move the quantity: refused on the base case.
      {sweep + " --spec sulfur_wt_pct=1 --free 'reactions[1].multiplier'",
       {"case 0", "structurally singular", "reactions[1].multiplier", "sulfur_wt_pct"}},
      {sweep + " --spec hydrogen_consumed=500 --free 'reactions[0].activation_energy'",
       {"reactions[0].activation_energy", "hydrogen_consumed"}},
      {sensitivity + " --spec heavy_conversion=0.7 --free bed.temperature --param bed.temperature",
       {"--param bed.temperature", "freed by the design specification", "heavy_conversion"}},
      {"sensitivity " + path("listed.json") + " --param 'bed.quench[1].flow'",
       {"bed.quench[1].flow", "freed by the design specification", "beds[2].outlet_temperature"}},
      {sensitivity + " --spec heavy_conversion=0.7 --free bed.temperature --spec "
                     "sulfur_removal=0.9 --free bed.temperature",
       {"two specifications free the same input"}},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.args);
    const Result got = hcrhost(r.args);
    EXPECT_EQ(got.status, 2) << got.err;
    EXPECT_TRUE(got.out.empty()) << got.out;
    for (const std::string& n : r.named) EXPECT_NE(got.err.find(n), std::string::npos) << got.err;
  }
}

}  // namespace
