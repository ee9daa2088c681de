// hcrhost check against a plug-in that hangs in every request of one export,
// or of all six (misbehaving_shim.cpp, the hang fault with "*"). The report
// takes about one time limit, not one per check: the first check of each
// export says which call did not return, and the export's later checks FAIL
// at once as not tried, naming that call. Each line reaches stdout when it is
// decided, so that a check interrupted by SIGINT or SIGTERM (Ctrl-C, a CI
// system's time limit) leaves the lines it had decided and its summary, and
// exits with 128 + the signal's number.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hostkit/exports.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;

using hcrkin::test_support::lines_of;
using hcrkin::test_support::Outcome;
using hcrkin::test_support::RunOptions;

struct Line {
  std::string subject;  // the first column
  std::string text;     // the whole line
  bool pass = false;
};

// The report lines (PASS or FAIL) of check's text output.
std::vector<Line> report_lines(const std::string& out) {
  std::vector<Line> lines;
  for (const auto& line : lines_of(out)) {
    const bool pass = line.find(" PASS  ") != std::string::npos;
    if (!pass && line.find(" FAIL  ") == std::string::npos) continue;
    lines.push_back({line.substr(0, line.find("  ")), line, pass});
  }
  return lines;
}

std::string figure(const Line& line) {
  const auto at = line.text.find(line.pass ? " PASS  " : " FAIL  ");
  return line.text.substr(at + 7);
}

bool is_callback(const std::string& subject) {
  for (const auto& info : hcrkin::hostkit::export_table) {
    if (info.name == subject) return info.family == hcrkin::hostkit::Family::equation_callback;
  }
  return false;
}

Outcome check(const std::vector<std::string>& more, const std::map<std::string, std::string>& env,
              RunOptions options = {}) {
  std::vector<std::string> args = {"check", "--lib", HCRKIN_HANG_SHIM};
  args.insert(args.end(), more.begin(), more.end());
  options.environment = env;
  return hcrkin::test_support::run_program(HCRHOST_PATH, args, options);
}

const std::vector<Line>& clean_report() {
  static const std::vector<Line> lines = report_lines(
      hcrkin::test_support::run_program(HCRHOST_PATH, {"check", "--lib", HCRKIN_LIBRARY_PATH}).out);
  return lines;
}

struct HangCase {
  const char* name;
  std::string struck;  // HCRKIN_SHIM_EXPORT: an export, or * for all
};

void PrintTo(const HangCase& c, std::ostream* os) { *os << c.name; }

class CheckAgainstAHang : public ::testing::TestWithParam<HangCase> {};

// Every request of the struck exports hangs. Each equation callback's first
// check meets the hang; its later ones are not tried. Each user model's
// checks, and their shared record, stop at their first initialise request:
// one FAIL line each. The rest of the report is the clean library's. All of
// it within about one time limit: the deadline is three limits, room for a
// loaded two-core machine under the sanitizers (one check after another, the
// reactor block's eight checks alone took eight).
TEST_P(CheckAgainstAHang, FailsEveryCheckOfTheHangingExportsInAboutOneLimit) {
  const HangCase& c = GetParam();
  const double limit = 2.0;
  RunOptions options;
  options.deadline = std::chrono::milliseconds(static_cast<int>(3 * limit * 1000));
  const Outcome o =
      check({"--timeout", "2"}, {{"HCRKIN_SHIM_EXPORT", c.struck}, {"HCRKIN_SHIM_REQUEST", "*"}},
            options);
  ASSERT_TRUE(o.finished) << "still running after three time limits:\n" << o.out;
  EXPECT_EQ(o.exit_code, 1) << o.err;

  auto struck = [&](const std::string& subject) {
    return c.struck == "*" ? subject != "library" : subject == c.struck;
  };
  std::size_t expected_failures = 0, expected_passes = 0;
  std::set<std::string> counted;
  for (const auto& line : clean_report()) {
    if (!struck(line.subject)) {
      ++expected_passes;
    } else if (is_callback(line.subject) || counted.insert(line.subject).second) {
      ++expected_failures;
    }
  }
  const auto lines = report_lines(o.out);
  std::size_t failures = 0, passes = 0;
  std::map<std::string, std::string> first_hang;  // per callback: the call that did not return
  for (const auto& line : lines) {
    const std::string f = figure(line);
    if (line.pass) {
      ++passes;
      EXPECT_FALSE(struck(line.subject)) << line.text;
      continue;
    }
    ++failures;
    EXPECT_TRUE(struck(line.subject)) << line.text;
    if (!is_callback(line.subject)) {
      EXPECT_NE(f.find("did not return within 2 s"), std::string::npos) << line.text;
      continue;
    }
    auto [hang, first] = first_hang.try_emplace(line.subject);
    if (first) {
      // "QW_HCR_UKINGEQN request 'I' did not return within 2 s (...)"
      const auto end = f.find(" did not return within 2 s (the time limit of a check)");
      ASSERT_NE(end, std::string::npos) << line.text;
      hang->second = f.substr(0, end);
      EXPECT_EQ(hang->second.rfind(line.subject + " request ", 0), 0u) << line.text;
    } else {
      EXPECT_EQ(f.rfind("not tried: " + hang->second + " did not return within 2 s", 0), 0u)
          << line.text;
    }
  }
  EXPECT_EQ(failures, expected_failures) << o.out;
  EXPECT_EQ(passes, expected_passes) << o.out;
  EXPECT_NE(
      o.out.find(std::to_string(passes) + " passed, " + std::to_string(failures) + " failed\n"),
      std::string::npos)
      << o.out;
}

INSTANTIATE_TEST_SUITE_P(Table, CheckAgainstAHang,
                         ::testing::Values(HangCase{"OneExport", "QW_HCR_UKINGEQN"},
                                           HangCase{"EveryExport", "*"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

struct Interruption {
  const char* name;
  int signal;
};

void PrintTo(const Interruption& c, std::ostream* os) { *os << c.name; }

class CheckInterrupted : public ::testing::TestWithParam<Interruption> {};

// The reactor block hangs for the whole of a long limit; the signal comes
// once every line before the block's has been printed. The run ends at once
// with those lines as the clean library's, whatever else was decided by then
// (the other exports' lines, run side by side), none of the block's, no
// line made of the children it ended, the summary saying so, and no --junit
// file, since the report is not whole.
TEST_P(CheckInterrupted, KeepsTheLinesItHadDecided) {
  const Interruption& c = GetParam();
  const auto& clean = clean_report();
  std::size_t before = 0;  // report lines before the block's
  while (before < clean.size() && clean[before].subject != "QW_HCR_UKINGEQN") ++before;
  ASSERT_LT(before, clean.size());

  const fs::path junit = hcrkin::test_support::process_scratch("hcrhost_interrupted_") / c.name;
  fs::remove(junit);
  RunOptions options;
  options.deadline = std::chrono::seconds(20);
  options.signal = c.signal;
  options.after_lines = 3 + before;  // two header lines and a blank one
  const Outcome o =
      check({"--timeout", "60", "--junit", junit.string()},
            {{"HCRKIN_SHIM_EXPORT", "QW_HCR_UKINGEQN"}, {"HCRKIN_SHIM_REQUEST", "*"}}, options);
  ASSERT_TRUE(o.finished) << "not ended by " << c.name << ":\n" << o.out;
  EXPECT_EQ(o.exit_code, 128 + c.signal) << o.err;

  const auto lines = report_lines(o.out);
  ASSERT_GE(lines.size(), before) << o.out;
  for (std::size_t i = 0; i < before; ++i) EXPECT_EQ(lines[i].text, clean[i].text);
  std::set<std::string> decided;
  for (const auto& line : clean) decided.insert(line.text);
  for (const auto& line : lines) {
    EXPECT_NE(line.subject, "QW_HCR_UKINGEQN") << line.text;
    EXPECT_EQ(decided.count(line.text), 1u) << "not a line of the clean report: " << line.text;
  }
  EXPECT_NE(o.out.find("\n" + std::to_string(lines.size()) + " passed, 0 failed; interrupted by " +
                       c.name),
            std::string::npos)
      << o.out;
  EXPECT_FALSE(fs::exists(junit));
}

INSTANTIATE_TEST_SUITE_P(Table, CheckInterrupted,
                         ::testing::Values(Interruption{"SIGINT", SIGINT},
                                           Interruption{"SIGTERM", SIGTERM}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
