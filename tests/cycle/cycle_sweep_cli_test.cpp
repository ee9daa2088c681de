// hcrhost cycle --vary as its users run it, on the three-bed example: each
// row is, bit for bit, the single hcrhost cycle --set at the row's values;
// a higher end-of-run temperature along the grid is a longer run; a limit
// below the start of run is a row that says so; the rows do not depend on
// the threads; the CSV holds the JSON's rows; bad grids are usage errors.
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

const std::string kLimit = "run_length.end_of_run_temperature.value";

Outcome hcrhost(std::vector<std::string> args) {
  args.insert(args.end(), {"--lib", HCRKIN_LIBRARY_PATH});
  return hcrkin::test_support::run_program(HCRHOST_PATH, args);
}

json grid_json(const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"cycle", HCRHOST_REACTOR_EXAMPLE, "--json"};
  args.insert(args.end(), extra.begin(), extra.end());
  const Outcome o = hcrhost(args);
  EXPECT_EQ(o.exit_code, 0) << o.err;
  return json::parse(o.out);
}

std::string exact(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return buffer;
}

// Limits (C) on both sides of the example's start of run (about 367 C), and
// the second axis a rate multiplier, so that the start of run moves too.
const std::vector<std::string> kGrid = {"--vary", kLimit + "=360,380,395", "--vary",
                                        "reactions[11].multiplier=0.9,1.1"};

TEST(CycleGrid, EachRowIsTheSingleCycleAtItsValues) {
  const json grid = grid_json(kGrid);
  ASSERT_EQ(grid["format"], "hcrhost-cycle-sweep");
  ASSERT_EQ(grid["rows"].size(), 6u);
  for (const json& row : grid["rows"]) {
    std::vector<std::string> args = {"cycle", HCRHOST_REACTOR_EXAMPLE, "--json"};
    for (const auto& [path, value] : row["values"].items())
      args.insert(args.end(), {"--set", path + "=" + exact(value.get<double>())});
    const Outcome o = hcrhost(args);
    const json single = json::parse(o.out);
    SCOPED_TRACE(row.dump());
    EXPECT_EQ(row["status"], single["status"]);
    EXPECT_EQ(row["message"], single["message"]);
    EXPECT_EQ(row["start_temperature"], single["start_of_run"]["temperature"]);
    // The command's exit codes by status: a row is a result whatever its status.
    const std::string status = single["status"];
    EXPECT_EQ(o.exit_code, status == "ok" ? 0 : status.rfind("limit_", 0) == 0 ? 9 : 1) << o.err;
    if (status == "ok") {
      const json& end = single["points"].back();
      EXPECT_EQ(row["run_length"], single["end_of_run"]["t"]);
      EXPECT_EQ(row["end_conversion"], end["heavy_conversion"]);
      EXPECT_EQ(row["end_wabt"], end["wabt"]);
      EXPECT_EQ(row["end_hydrogen_kmol_h"], end["hydrogen_consumed"]["kmol_h"]);
    } else {
      EXPECT_TRUE(row["run_length"].is_null());
      EXPECT_TRUE(row["end_wabt"].is_null());
    }
  }
}

TEST(CycleGrid, AHigherLimitIsALongerRunAndOneBelowTheStartSaysSo) {
  const json grid = grid_json({"--vary", kLimit + "=355,360,375,380,385,390,395,400"});
  double previous = 0.0;
  int runs = 0;
  for (const json& row : grid["rows"]) {
    const double limit_k = row["values"][kLimit].get<double>() + 273.15;
    const double start = row["start_temperature"].get<double>();
    SCOPED_TRACE(row.dump());
    if (limit_k <= start) {
      EXPECT_EQ(row["status"], "limit_below_start");
      EXPECT_TRUE(row["run_length"].is_null());
      EXPECT_NE(row["message"].get<std::string>().find("the run has no length"), std::string::npos);
      continue;
    }
    ASSERT_EQ(row["status"], "ok");
    const double run = row["run_length"].get<double>();
    EXPECT_GT(run, previous);
    previous = run;
    ++runs;
  }
  EXPECT_EQ(runs, 6);  // the two lowest limits are below the start
}

TEST(CycleGrid, RowsDoNotDependOnTheThreadsAndTheCsvHoldsThem) {
  const std::filesystem::path scratch = hcrkin::test_support::process_scratch("cycle_grid_");
  const std::string csv = (scratch / "grid.csv").string();
  std::vector<std::string> one = kGrid, three = kGrid;
  one.insert(one.end(), {"--threads", "1"});
  three.insert(three.end(), {"--threads", "3", "--csv", csv});
  const json a = grid_json(one), b = grid_json(three);
  EXPECT_EQ(a["rows"], b["rows"]);
  const std::vector<std::string> lines =
      hcrkin::test_support::lines_of(hcrkin::test_support::slurp(csv));
  ASSERT_EQ(lines.size(), 1 + a["rows"].size());
  EXPECT_EQ(lines[0].rfind("case," + kLimit + ",reactions[11].multiplier,", 0), 0u) << lines[0];
  for (std::size_t k = 0; k < a["rows"].size(); ++k) {
    const json& row = a["rows"][k];
    const std::string run = row["run_length"].is_null() ? "" : exact(row["run_length"]);
    EXPECT_NE(lines[k + 1].find("," + exact(row["start_temperature"]) + "," + run + ","),
              std::string::npos)
        << lines[k + 1];
    EXPECT_NE(lines[k + 1].find("," + row["status"].get<std::string>() + ","), std::string::npos);
  }
  std::filesystem::remove_all(scratch);
}

TEST(CycleGrid, ACaseTheReaderRefusesIsARowWithTheCommandsMessage) {
  const std::string path = "bed.beds[0].catalyst_amount.value";
  const json grid = grid_json({"--vary", path + "=7,-1"});
  ASSERT_EQ(grid["rows"].size(), 2u);
  EXPECT_EQ(grid["rows"][0]["status"], "ok");
  const json& refused = grid["rows"][1];
  EXPECT_EQ(refused["status"], "case_refused");
  EXPECT_TRUE(refused["start_temperature"].is_null());
  const Outcome single = hcrhost({"cycle", HCRHOST_REACTOR_EXAMPLE, "--set", path + "=-1"});
  EXPECT_EQ(single.exit_code, 2);
  // The single command's message, its list of problems joined on one line.
  const std::vector<std::string> lines = hcrkin::test_support::lines_of(single.err);
  ASSERT_EQ(lines.size(), 2u) << single.err;
  EXPECT_EQ("hcrhost cycle: " + refused["message"].get<std::string>(),
            lines[0] + "; " + lines[1].substr(2));
}

TEST(CycleGrid, BadGridsAreRefused) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"--vary", kLimit + "=380:390"}, 2, "--vary"},
      {{"--vary", "no_such.field=1,2"}, 2, "no_such.field"},
      {{"--vary", kLimit + "=380,390", "--svg", "x.svg"}, 2, "--svg"},
      {{"--vary", kLimit + "=380,390", "--threads", "0"}, 2, "--threads"},
      {{"--vary", kLimit + "=380,390", "--activity"}, 2, "--activity"},
      {{"--vary", kLimit + "=380,390", "--sensitivities"}, 2, "--sensitivities: not with --vary"},
      {{"--vary", kLimit + "=380,390", "--param", "reactions[0].multiplier"}, 2, "not with --vary"},
      {{"--threads", "2"}, 2, "only with --vary"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"cycle", HCRHOST_REACTOR_EXAMPLE};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome o = hcrhost(args);
    EXPECT_EQ(o.exit_code, c.exit_code) << c.args.back() << "\n" << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_TRUE(o.out.empty()) << o.out;
  }
}

}  // namespace
