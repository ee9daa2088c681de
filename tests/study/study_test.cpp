// hcrhost sweep, merge and run --set as a user runs them: rows against
// separately set cases, shards against the whole, failed cases, refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using hcrkin::test_support::slurp;

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// A work directory for the test's files, removed afterwards.
class StudyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("hcrhost_study_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    // The worked example, its bed included, and a sample section.
    json c = json::parse(slurp(HCRHOST_EXAMPLE));
    c["study"] = {
        {"distributions",
         {{"reactions[2].multiplier",
           {{"distribution", "log-normal"}, {"mean", 0.004}, {"sd", 0.0008}}},
          {"bed.temperature.value", {{"distribution", "normal"}, {"mean", 385.0}, {"sd", 3.0}}}}}};
    std::ofstream(path("case.json")) << c.dump(1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // hcrhost with `args` (already quoted for the shell), killed if it hangs.
  Result hcrhost(const std::string& args) const {
    const auto o = hcrkin::test_support::run_program(
        "/bin/sh", {"-c", "exec " + std::string(HCRHOST_PATH) + " " + args});
    return {o.exit_code, o.out, o.err};
  }

  fs::path dir_;
};

std::vector<std::string> lines(const std::string& text) {
  return hcrkin::test_support::lines_of(text);
}

// The fields of a CSV row without quotes (the rows compared here have none).
std::vector<std::string> fields(const std::string& row) {
  std::vector<std::string> out;
  std::stringstream in(row);
  for (std::string f; std::getline(in, f, ',');) out.push_back(f);
  if (!row.empty() && row.back() == ',') out.emplace_back();
  return out;
}

// Each row of a 2 x 3 grid, on one thread and on four, holds what a case
// set by --set alone gives, digit for digit: the case index and the varied
// values first, then the same convergence, iterations and outlet.
TEST_F(StudyTest, GridRowsEqualSeparatelySetCases) {
  const std::vector<std::string> pressures{"120", "150"};
  const std::vector<std::string> multipliers{"0.003", "0.004", "0.005"};
  const std::string vary =
      " --vary stream.pressure.value=120,150"
      " --vary 'reactions[2].multiplier=0.003,0.004,0.005'";
  const Result one = hcrhost("sweep " + path("case.json") + vary + " --stages 10 --threads 1");
  const Result four = hcrhost("sweep " + path("case.json") + vary + " --stages 10 --threads 4");
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(four.status, 0) << four.err;
  EXPECT_EQ(one.out, four.out);
  const auto rows = lines(one.out);
  ASSERT_EQ(rows.size(), 2u + 6u);
  for (std::size_t p = 0; p < 2; ++p) {
    for (std::size_t m = 0; m < 3; ++m) {
      const Result single = hcrhost("sweep " + path("case.json") +
                                    " --stages 10 --set stream.pressure.value=" + pressures[p] +
                                    " --set 'reactions[2].multiplier=" + multipliers[m] + "'");
      ASSERT_EQ(single.status, 0) << single.err;
      const auto single_rows = lines(single.out);
      ASSERT_EQ(single_rows.size(), 3u);
      auto expected = fields(single_rows[2]);  // case 0, no varied values
      auto got = fields(rows[2 + p * 3 + m]);
      ASSERT_EQ(got.size(), expected.size() + 2);
      EXPECT_EQ(got[0], std::to_string(p * 3 + m));
      EXPECT_EQ(std::stod(got[1]), std::stod(pressures[p]));
      EXPECT_EQ(std::stod(got[2]), std::stod(multipliers[m]));
      EXPECT_EQ(got[3], "true");
      EXPECT_EQ(std::vector<std::string>(got.begin() + 3, got.end()),
                std::vector<std::string>(expected.begin() + 1, expected.end()));
    }
  }
}

// Three shards merged are the unsharded table byte for byte, in CSV and in
// JSON Lines; shards of another sweep, a missing shard and a repeated one
// are refused.
TEST_F(StudyTest, ShardsMergedEqualTheWholeSweep) {
  for (const std::string format : {"", " --jsonl"}) {
    SCOPED_TRACE(format);
    const std::string sweep = "sweep " + path("case.json") +
                              " --vary stream.pressure.value=100:200:7 --stages 8" + format;
    const Result whole = hcrhost(sweep + " --threads 2");
    ASSERT_EQ(whole.status, 0) << whole.err;
    std::string shards;
    for (int k = 1; k <= 3; ++k) {
      const std::string name = path("shard" + std::to_string(k));
      ASSERT_EQ(hcrhost(sweep + " --shard " + std::to_string(k) + "/3 --output " + name).status, 0);
      shards += " " + name;
    }
    const Result merged = hcrhost("merge" + shards);
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.out, whole.out);
    EXPECT_EQ(hcrhost("merge --output " + path("merged") + shards).status, 0);
    EXPECT_EQ(slurp(path("merged")), whole.out);

    const Result missing = hcrhost("merge " + path("shard1") + " " + path("shard3"));
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("case 1 is missing"), std::string::npos) << missing.err;
    const Result twice = hcrhost("merge" + shards + " " + path("shard2"));
    EXPECT_EQ(twice.status, 2);
    EXPECT_NE(twice.err.find("in another shard too"), std::string::npos) << twice.err;
    ASSERT_EQ(hcrhost("sweep " + path("case.json") +
                      " --vary stream.pressure.value=100:201:7 --stages 8 --shard 2/3 --output " +
                      path("other") + format)
                  .status,
              0);
    const Result other =
        hcrhost("merge " + path("shard1") + " " + path("other") + " " + path("shard3"));
    EXPECT_EQ(other.status, 2);
    EXPECT_NE(other.err.find("from another sweep"), std::string::npos) << other.err;

    // A merged table that cannot be written goes to standard output, whole.
    const Result unwritten = hcrhost("merge --output " + path("no_such_directory/merged") + shards);
    EXPECT_EQ(unwritten.status, 4) << unwritten.err;
    EXPECT_EQ(unwritten.out, whole.out);
    EXPECT_NE(unwritten.err.find("the rows are on standard output"), std::string::npos)
        << unwritten.err;
  }
  // What is not a shard's output file is refused at once: a directory, and
  // a FIFO that no one writes (reading it would wait for ever).
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  for (const std::string& name : {dir_.string(), path("fifo")}) {
    const Result refused = hcrhost("merge '" + name + "'");
    EXPECT_EQ(refused.status, 2) << name;
    EXPECT_NE(refused.err.find(name + ": not a regular file"), std::string::npos) << refused.err;
  }
}

// A case whose rate order drives Newton's correction through zero is a row
// marked failed with the reason; the cases around it are solved normally
// and the sweep succeeds.
TEST_F(StudyTest, ACaseThatCannotConvergeIsAFailedRow) {
  const Result r = hcrhost("sweep " + path("case.json") +
                           " --vary 'reactions[0].q=1.4,-50,50' --stages 10 --jsonl --quiet");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = lines(r.out);
  ASSERT_EQ(rows.size(), 4u);
  const json failed = json::parse(rows[2]);
  EXPECT_EQ(failed["case"], 1);
  EXPECT_EQ(failed["converged"], false);
  EXPECT_TRUE(failed["sulfur_removal"].is_null());
  EXPECT_FALSE(failed["failure"].get<std::string>().empty());
  for (const std::size_t i : {1u, 3u}) {
    const json ok = json::parse(rows[i]);
    EXPECT_EQ(ok["converged"], true);
    EXPECT_TRUE(ok["failure"].is_null());
    EXPECT_GT(ok["sulfur_removal"].get<double>(), 0.0);
  }
}

// A later case that the case reader refuses is a failed row with the
// reader's message on one line, and merges like any other row.
TEST_F(StudyTest, ARefusedCaseIsAFailedRowOnOneLine) {
  const std::string sweep =
      "sweep " + path("case.json") + " --vary stream.pressure.value=150,-5,160 --stages 5 --quiet";
  const Result whole = hcrhost(sweep);
  ASSERT_EQ(whole.status, 0) << whole.err;
  const auto rows = lines(whole.out);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[3].rfind("1,-5,false,", 0), 0u) << rows[3];
  EXPECT_NE(rows[3].find("stream.pressure.value: expected"), std::string::npos) << rows[3];
  EXPECT_EQ(rows[4].rfind("2,160,true,", 0), 0u) << rows[4];
  ASSERT_EQ(hcrhost(sweep + " --shard 1/2 --output " + path("a")).status, 0);
  ASSERT_EQ(hcrhost(sweep + " --shard 2/2 --output " + path("b")).status, 0);
  const Result merged = hcrhost("merge " + path("b") + " " + path("a"));
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(merged.out, whole.out);
}

// Bad paths and values: exit 2 and a message naming the path.
TEST_F(StudyTest, BadPathsAndValuesAreRefusedNamingThePath) {
  struct Bad {
    std::string args;
    std::string named;
  };
  const std::vector<Bad> cases{
      {"--vary stream.pressure.valu=1:2:3", "stream.pressure.valu"},
      {"--vary 'reactions[9].multiplier=1,2'", "reactions[9].multiplier"},
      {"--vary stream.pressure.value=a:2:3", "stream.pressure.value"},
      {"--vary stream.pressure.value=1:2:0", "stream.pressure.value"},
      {"--vary stream.pressure.unit=1,2", "stream.pressure.unit"},
      {"--vary stream.pressure.value=-1,2", "stream.pressure.value"},
      {"--set 'block_parameters[34]=1'", "block_parameters[34]"},
      {"--set stream.pressure.value=high", "stream.pressure.value"},
      {"--set bed.temperature.value=true", "bed.temperature.value"},
      {"--set bed.catalyst_amount.value=0", "bed.catalyst_amount.value"},
      {"--set 'reactions[2]..multiplier=1'", "reactions[2]..multiplier"},
      {"--vary stream.pressure.value=1,2 --svg x.svg --map sulphur", "sulphur"},
      {"--samples 3 --svg x.svg", "--svg"},
  };
  for (const Bad& bad : cases) {
    SCOPED_TRACE(bad.args);
    const Result r = hcrhost("sweep " + path("case.json") + " --stages 5 " + bad.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find(bad.named), std::string::npos) << r.err;
  }
  const Result run = hcrhost("run " HCRHOST_EXAMPLE " --no-svg --set 'reactions[2].multiplie=2'");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("reactions[2].multiplie"), std::string::npos) << run.err;
}

// run --set gives what the edited file gives.
TEST_F(StudyTest, RunSetEqualsTheEditedFile) {
  json c = json::parse(slurp(HCRHOST_EXAMPLE));
  c["stream"]["pressure"]["value"] = 140.0;
  c["reactions"][2]["multiplier"] = 0.005;
  std::ofstream(path("edited.json")) << c.dump(1);
  std::ofstream(path("original.json")) << json::parse(slurp(HCRHOST_EXAMPLE)).dump(1);
  const Result edited = hcrhost("run " + path("edited.json") + " --json --no-svg");
  const Result set = hcrhost("run " + path("original.json") +
                             " --json --no-svg --set stream.pressure.value=140"
                             " --set 'reactions[2].multiplier=0.005'");
  ASSERT_EQ(edited.status, set.status) << set.err;
  json a = json::parse(edited.out), b = json::parse(set.out);
  a.erase("file");
  b.erase("file");
  a.erase("case");
  b.erase("case");
  EXPECT_EQ(a.dump(), b.dump());
}

// Pictures: a panel per quantity for one varied field, a heat map for two,
// labelled with the varied fields and their units.
TEST_F(StudyTest, PicturesOfOneAndTwoDimensionalGrids) {
  const std::string sweep = "sweep " + path("case.json") + " --stages 5 --quiet --output " +
                            path("rows") + " --vary stream.pressure.value=100:200:3";
  ASSERT_EQ(hcrhost(sweep + " --svg " + path("line.svg")).status, 0);
  const std::string line = slurp(path("line.svg"));
  EXPECT_NE(line.find("stream.pressure.value (bar)"), std::string::npos);
  EXPECT_NE(line.find(">sulfur_removal<"), std::string::npos);
  ASSERT_EQ(hcrhost(sweep + " --vary bed.temperature.value=380,390 --map heavy_conversion --svg " +
                    path("map.svg"))
                .status,
            0);
  const std::string map = slurp(path("map.svg"));
  EXPECT_NE(map.find("bed.temperature.value (C)"), std::string::npos);
  EXPECT_NE(map.find("heavy_conversion (fraction)"), std::string::npos);
  EXPECT_EQ(map.find("failed</title>"), std::string::npos);
}

// Samples: the same seed draws the same cases; the statistics are written.
TEST_F(StudyTest, SamplesAreReproducibleAndSummarised) {
  const std::string sweep =
      "sweep " + path("case.json") + " --samples 6 --seed 7 --stages 5 --quiet --summary ";
  const Result a = hcrhost(sweep + path("summary_a"));
  const Result b = hcrhost(sweep + path("summary_b") + " --threads 3");
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(lines(a.out).size(), 8u);
  const std::string summary = slurp(path("summary_a"));
  EXPECT_NE(summary.find("sulfur_removal,fraction,"), std::string::npos) << summary;
  EXPECT_EQ(summary, slurp(path("summary_b")));

  // The statistics recomputed from the rows: the sulfur removal's mean,
  // sample standard deviation and median (six values: halfway between the
  // third and fourth).
  const auto rows = lines(a.out);
  const auto columns = fields(rows[1]);
  const auto column = static_cast<std::size_t>(
      std::find(columns.begin(), columns.end(), "sulfur_removal") - columns.begin());
  ASSERT_LT(column, columns.size());
  std::vector<double> v;
  for (std::size_t i = 2; i < rows.size(); ++i) {
    const auto f = fields(rows[i]);
    EXPECT_GT(std::stod(f[1]), 0.0);  // a log-normal multiplier
    v.push_back(std::stod(f[column]));
  }
  double mean = 0.0;
  for (double x : v) mean += x / 6.0;
  double ss = 0.0;
  for (double x : v) ss += (x - mean) * (x - mean);
  std::sort(v.begin(), v.end());
  std::vector<std::string> stats;
  for (const auto& line : lines(summary)) {
    if (line.rfind("sulfur_removal,", 0) == 0) stats = fields(line);
  }
  ASSERT_EQ(stats.size(), 7u) << summary;
  EXPECT_NEAR(std::stod(stats[2]), mean, 1e-15);
  EXPECT_NEAR(std::stod(stats[3]), std::sqrt(ss / 5.0), 1e-15);
  EXPECT_NEAR(std::stod(stats[5]), 0.5 * (v[2] + v[3]), 1e-15);
  EXPECT_LE(v[0], std::stod(stats[4]));
  EXPECT_GE(v[5], std::stod(stats[6]));

  // The deactivation run does not depend on the sampled fields: every row
  // has the same end-of-run temperature, and so has each percentile.
  const auto end_column = static_cast<std::size_t>(
      std::find(columns.begin(), columns.end(), "end_of_run_temperature") - columns.begin());
  ASSERT_LT(end_column, columns.size());
  const std::string end = fields(rows[2])[end_column];
  for (std::size_t i = 3; i < rows.size(); ++i) EXPECT_EQ(fields(rows[i])[end_column], end);
  std::vector<std::string> end_stats;
  for (const auto& line : lines(summary)) {
    if (line.rfind("end_of_run_temperature,K,", 0) == 0) end_stats = fields(line);
  }
  ASSERT_EQ(end_stats.size(), 7u) << summary;
  for (std::size_t p = 4; p < 7; ++p) EXPECT_EQ(end_stats[p], end);
  // Equal values: their mean is the value, their standard deviation 0 (the
  // rounding of their sum is not a spread).
  EXPECT_EQ(end_stats[2], end);
  EXPECT_EQ(std::stod(end_stats[3]), 0.0) << summary;
}

}  // namespace

namespace {

// The run document's value of a sweep column: the bed's outlet under the
// same names (the liquid's in its own object, a quantity with a unit as
// {value, unit}), the deactivation run's temperatures, the light-ends
// fractions by group.
std::optional<double> run_value(const json& run, const std::string& column) {
  const json& outlet = run.at("bed").at("outlet");
  if (outlet.at("liquid").contains(column)) return outlet.at("liquid").at(column).get<double>();
  if (outlet.contains(column)) {
    const json& v = outlet.at(column);
    return (v.is_object() ? v.at("value") : v).get<double>();
  }
  if (column == "start_of_run_temperature") {
    return run.at("deactivation").at("start_temperature").get<double>();
  }
  if (column == "end_of_run_temperature") {
    return run.at("deactivation").at("end_temperature").get<double>();
  }
  if (column.rfind("frac_", 0) == 0) {
    const int k = std::stoi(column.substr(5));
    for (const json& g : run.at("light_ends").at("groups")) {
      const int first = g.at("first").get<int>();
      if (k >= first && k <= g.at("last").get<int>()) {
        return g.at("fractions").at(static_cast<std::size_t>(k - first)).get<double>();
      }
    }
  }
  return std::nullopt;
}

// A sweep's row is what `hcrhost run --set` reports for the same case, bit
// for bit (the rows print %.17g, which reads back as the same double): the
// bed's outlet quantities, and where the case has them the deactivation
// run's temperatures and the 98 light-ends fractions. Each sweep varies two
// fields over four cases on three threads; every case is then run alone.
TEST_F(StudyTest, RowsEqualRunSetOfTheSameCase) {
  json bare = json::parse(slurp(path("case.json")));
  bare.erase("deactivation");
  bare.erase("light_ends");
  std::ofstream(path("bare.json")) << bare.dump(1);
  struct Sweep {
    std::string file;
    std::vector<std::string> paths;
    std::vector<std::vector<std::string>> values;  // per path
    bool models;                                   // the rows carry the models' columns
  };
  const std::vector<Sweep> sweeps{
      {"case.json",
       {"stream.pressure.value", "deactivation.activation_energy"},
       {{"120", "150"}, {"19000", "21000"}},
       true},
      {"case.json",
       {"light_ends.weights[1]", "bed.temperature.value"},
       {{"0.8", "1.05"}, {"380", "390"}},
       true},
      {"bare.json",
       {"stream.pressure.value", "bed.temperature.value"},
       {{"120", "150"}, {"385", "390"}},
       false},
  };
  for (const Sweep& sweep : sweeps) {
    SCOPED_TRACE(sweep.file + " " + sweep.paths[0] + " " + sweep.paths[1]);
    std::string vary;
    for (std::size_t p = 0; p < 2; ++p) {
      vary +=
          " --vary '" + sweep.paths[p] + "=" + sweep.values[p][0] + "," + sweep.values[p][1] + "'";
    }
    const Result rows =
        hcrhost("sweep " + path(sweep.file) + " --stages 10 --threads 3 --jsonl" + vary);
    ASSERT_EQ(rows.status, 0) << rows.err;
    const auto lines_out = lines(rows.out);
    ASSERT_EQ(lines_out.size(), 5u);
    const json header = json::parse(lines_out[0]);
    const auto& columns = header.at("columns");
    // The CSV rows hold the same numbers as the JSON Lines.
    const Result csv = hcrhost("sweep " + path(sweep.file) + " --stages 10 --threads 2" + vary);
    ASSERT_EQ(csv.status, 0) << csv.err;
    const auto csv_lines = lines(csv.out);
    ASSERT_EQ(csv_lines.size(), 6u);
    ASSERT_EQ(fields(csv_lines[1]).size(), columns.size());
    for (std::size_t k = 0; k < 4; ++k) {
      const json row = json::parse(lines_out[1 + k]);
      const auto f = fields(csv_lines[2 + k]);
      ASSERT_EQ(f.size(), columns.size());
      for (std::size_t i = 0; i < f.size(); ++i) {
        EXPECT_EQ(fields(csv_lines[1])[i], columns[i].get<std::string>());
        const json& v = row.at(columns[i].get<std::string>());
        if (v.is_number()) {
          EXPECT_EQ(std::stod(f[i]), v.get<double>()) << columns[i];
        }
      }
    }
    const bool has_models =
        std::find(columns.begin(), columns.end(), "deactivation_converged") != columns.end();
    EXPECT_EQ(has_models, sweep.models);
    EXPECT_EQ(std::find(columns.begin(), columns.end(), "frac_98") != columns.end(), sweep.models);
    for (std::size_t k = 0; k < 4; ++k) {
      const json row = json::parse(lines_out[1 + k]);
      const std::string set = " --set '" + sweep.paths[0] + "=" + sweep.values[0][k / 2] +
                              "' --set '" + sweep.paths[1] + "=" + sweep.values[1][k % 2] + "'";
      const Result run = hcrhost("run " + path(sweep.file) + " --stages 10 --json --no-svg" + set);
      ASSERT_EQ(run.status, 0) << run.err;
      const json document = json::parse(run.out);
      EXPECT_EQ(row.at("case"), k);
      EXPECT_EQ(row.at("converged"), true);
      EXPECT_TRUE(row.at("failure").is_null());
      if (sweep.models) {
        EXPECT_EQ(row.at("deactivation_converged"), true);
        EXPECT_EQ(row.at("light_ends_ok"), true);
      }
      std::size_t compared = 0;
      for (const auto& column : columns) {
        const auto expected = run_value(document, column.get<std::string>());
        if (!expected) continue;
        ++compared;
        EXPECT_EQ(row.at(column.get<std::string>()).get<double>(), *expected) << column;
      }
      // 13 outlet quantities, 2 temperatures and 98 fractions.
      EXPECT_EQ(compared, sweep.models ? 13u + 2u + 98u : 13u);
    }
  }
}

// A deactivation run that fails (its Newton meets a NaN from a start
// guess of 1 K) leaves that row's run fields empty with the run's own
// reason, as `hcrhost run --set` reports it; the row's bed and split are
// computed as in the other row, and the sweep succeeds.
TEST_F(StudyTest, AFailedDeactivationRunIsMarkedInItsRow) {
  const Result r = hcrhost("sweep " + path("case.json") +
                           " --vary deactivation.temperature_guess=650,1 --stages 3 --jsonl");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("1 of 2 cases failed"), std::string::npos) << r.err;
  const auto out = lines(r.out);
  ASSERT_EQ(out.size(), 3u);
  const json good = json::parse(out[1]), bad = json::parse(out[2]);
  EXPECT_EQ(good.at("deactivation_converged"), true);
  EXPECT_TRUE(good.at("failure").is_null());
  EXPECT_EQ(bad.at("deactivation_converged"), false);
  EXPECT_TRUE(bad.at("start_of_run_temperature").is_null());
  EXPECT_TRUE(bad.at("end_of_run_temperature").is_null());
  EXPECT_EQ(bad.at("converged"), true);
  EXPECT_EQ(bad.at("sulfur_removal"), good.at("sulfur_removal"));
  EXPECT_EQ(bad.at("light_ends_ok"), true);
  EXPECT_EQ(bad.at("frac_98"), good.at("frac_98"));

  const Result run = hcrhost("run " + path("case.json") +
                             " --stages 3 --json --no-svg --set deactivation.temperature_guess=1");
  EXPECT_EQ(run.status, 1);
  const json d = json::parse(run.out).at("deactivation");
  ASSERT_EQ(d.at("converged"), false);
  EXPECT_EQ(bad.at("failure").get<std::string>(),
            "deactivation run: " + d.at("failure").get<std::string>());
}

// Each user model accepts ten initialise requests in the life of the
// loaded library: a sweep registers it once, so its twelve distinct
// deactivation runs are all solved, and cases whose inputs repeat get the
// same answers.
TEST_F(StudyTest, MoreThanTenDeactivationRunsInOneSweep) {
  const Result r = hcrhost("sweep " + path("case.json") +
                           " --vary deactivation.activation_energy=18000:22400:12"
                           " --vary stream.pressure.value=120,150 --stages 3 --jsonl --quiet");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto out = lines(r.out);
  ASSERT_EQ(out.size(), 1u + 24u);
  std::vector<double> end;
  for (std::size_t k = 1; k < out.size(); ++k) {
    const json row = json::parse(out[k]);
    ASSERT_EQ(row.at("deactivation_converged"), true) << out[k];
    EXPECT_EQ(row.at("light_ends_ok"), true);
    end.push_back(row.at("end_of_run_temperature").get<double>());
  }
  for (std::size_t e = 0; e < 12; ++e) {
    EXPECT_EQ(end[2 * e], end[2 * e + 1]);  // the pressure is the bed's, not the run's
    // A larger activation energy: a steeper Arrhenius factor, another end of run.
    if (e > 0) {
      EXPECT_NE(end[2 * e], end[2 * e - 2]);
    }
  }
}

// A sample's shards draw every case and keep their own: merged, they are
// the whole sample, row for row.
TEST_F(StudyTest, SampleShardsMergedEqualTheWholeSample) {
  const std::string sweep =
      "sweep " + path("case.json") + " --samples 5 --seed 7 --stages 5 --quiet";
  const Result whole = hcrhost(sweep);
  ASSERT_EQ(whole.status, 0) << whole.err;
  std::string shards;
  for (int k = 1; k <= 2; ++k) {
    const std::string name = path("sample_shard" + std::to_string(k));
    ASSERT_EQ(hcrhost(sweep + " --shard " + std::to_string(k) + "/2 --output " + name).status, 0);
    shards += " " + name;
  }
  const Result merged = hcrhost("merge" + shards);
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(merged.out, whole.out);
}

// A bed.stages axis solves each row at its own stage count: its rows hold
// the outlet of the sweeps at each count given by --stages.
TEST_F(StudyTest, AStageAxisSolvesEachRowAtItsStageCount) {
  const Result axis = hcrhost("sweep " + path("case.json") + " --vary bed.stages=2,5 --quiet");
  ASSERT_EQ(axis.status, 0) << axis.err;
  const auto rows = lines(axis.out);
  ASSERT_EQ(rows.size(), 4u) << axis.out;
  for (std::size_t k = 0; k < 2; ++k) {
    const std::string stages = k == 0 ? "2" : "5";
    const Result fixed = hcrhost("sweep " + path("case.json") + " --stages " + stages + " --quiet");
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    const auto want = fields(lines(fixed.out).at(2));
    auto got = fields(rows[2 + k]);
    EXPECT_EQ(got.at(1), stages);
    got.erase(got.begin() + 1);  // the varied column
    got[0] = "0";                // the case index
    EXPECT_EQ(got, want) << stages;
  }
}

}  // namespace
