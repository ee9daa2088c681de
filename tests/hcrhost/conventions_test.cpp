// The command-line conventions every hcrhost subcommand keeps, run as a
// separate process: a usage error is one message on standard error naming
// the subcommand, nothing on standard output, exit code 2 (whatever code the
// parser has for it); --version, at the top and in every subcommand, prints
// the version of the headers hcrhost was built with, which is the project
// version, and the SONAME of the library it hosts; --help of every
// subcommand ends with an example of that subcommand.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hcrkin/hcrkin.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;

using hcrkin::test_support::Outcome;

Outcome hcrhost(const std::vector<std::string>& args) {
  return hcrkin::test_support::run_program(HCRHOST_PATH, args);
}

std::string joined(const std::vector<std::string>& args) {
  std::string text = "hcrhost";
  for (const auto& a : args) text += " " + a;
  return text;
}

// The subcommands as the top-level --help lists them: the first word of each
// line under "Subcommands:", up to the blank line.
std::vector<std::string> listed_subcommands() {
  const Outcome o = hcrhost({"--help"});
  std::istringstream lines(o.out);
  std::vector<std::string> names;
  bool in_list = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == "Subcommands:") {
      in_list = true;
    } else if (in_list && line.empty()) {
      break;
    } else if (in_list) {
      std::istringstream words(line);
      std::string name;
      words >> name;
      names.push_back(name);
    }
  }
  return names;
}

// A refused command line: the arguments and the fragment of the message that
// names the problem. The parser has a code of its own for each kind (CLI11's
// 104 to 114); hcrhost exits with 2 for all of them.
struct UsageError {
  const char* name;
  std::vector<std::string> args;
  const char* expected;
};

// clang-format off
const UsageError kUsageErrors[] = {
    {"NoSubcommand", {},
     "hcrhost: a subcommand is required (one of run, check, describe, replay, trace-info, "
     "sweep, merge, sensitivity, fit, cycle)"},
    {"UnknownSubcommand", {"frob"},
     "hcrhost: unknown subcommand \"frob\" (expected one of run, check, describe, replay, "
     "trace-info, sweep, merge, sensitivity, fit, cycle)"},
    {"UnknownSubcommandAfterAnOption", {"--bogus", "frob", "--json"},
     "hcrhost: unknown subcommand \"frob\""},
    {"UnknownTopLevelOption", {"--bogus"},
     "hcrhost: The following argument was not expected: --bogus"},
    {"MissingCase", {"run"}, "hcrhost run: case is required"},
    {"MissingTrace", {"replay"}, "hcrhost replay: trace is required"},
    {"MissingTraceInfoTrace", {"trace-info", "--records", "3"},
     "hcrhost trace-info: trace is required"},
    {"SecondPositional", {"run", "a.json", "b.json"},
     "hcrhost run: The following argument was not expected: b.json"},
    {"UnknownOption", {"check", "--bogus"},
     "hcrhost check: The following argument was not expected: --bogus"},
    {"OptionOfAnotherSubcommand", {"describe", "--lib", "x.so"},
     "hcrhost describe: The following arguments were not expected: x.so --lib"},
    {"MissingValue", {"check", "--pressure-unit"},
     "hcrhost check: --pressure-unit: 1 required TEXT missing"},
    {"ExcludedPair", {"describe", "--json", "--markdown"},
     "hcrhost describe: --json excludes --markdown"},
    {"NotAnInteger", {"run", "case.json", "--spar", "abc"},
     "hcrhost run: --spar: expected an integer"},
    {"NotACount", {"replay", "run.trace", "--entries", "many"},
     "hcrhost replay: Could not convert: --entries = many"},
};
// clang-format on

void PrintTo(const UsageError& c, std::ostream* os) { *os << joined(c.args); }

class HcrhostUsageError : public ::testing::TestWithParam<UsageError> {};

TEST_P(HcrhostUsageError, ExitsTwoWithTheParsersMessageOnStandardError) {
  const UsageError& c = GetParam();
  const Outcome o = hcrhost(c.args);
  EXPECT_EQ(o.exit_code, 2);
  EXPECT_NE(o.err.find(c.expected), std::string::npos) << o.err;
  // The message ends by naming the help of the same command.
  const std::string command = o.err.substr(0, o.err.find(": "));
  EXPECT_NE(o.err.find("\nRun '" + command + " --help' for more information.\n"), std::string::npos)
      << o.err;
  EXPECT_TRUE(o.out.empty()) << "nothing runs: " << o.out;
}

INSTANTIATE_TEST_SUITE_P(Table, HcrhostUsageError, ::testing::ValuesIn(kUsageErrors),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The header's macros are the project version of this build, and spell it.
TEST(HcrkinVersion, HeaderCarriesTheProjectVersion) {
  EXPECT_STREQ(HCRKIN_VERSION_STRING, HCRKIN_PROJECT_VERSION);
  EXPECT_EQ(std::to_string(HCRKIN_VERSION_MAJOR) + "." + std::to_string(HCRKIN_VERSION_MINOR) +
                "." + std::to_string(HCRKIN_VERSION_PATCH),
            HCRKIN_PROJECT_VERSION);
}

TEST(HcrhostVersion, EverySubcommandPrintsTheProjectVersionAndTheSoname) {
  const std::string expected = std::string("hcrhost ") + HCRKIN_PROJECT_VERSION +
                               "\nhcrkin library ABI " + std::to_string(HCRKIN_VERSION_MAJOR) +
                               " (" + HCRKIN_SONAME + ")\n";
  const std::vector<std::string> subcommands = listed_subcommands();
  ASSERT_EQ(subcommands.size(), 10u);  // run, check, describe, replay, trace-info, sweep, merge,
                                       // sensitivity, fit, cycle
  std::vector<std::vector<std::string>> command_lines = {{"--version"}};
  for (const auto& sub : subcommands) {
    command_lines.push_back({sub, "--version"});
    // Before any check of the subcommand's own arguments.
    command_lines.push_back({sub, "no-such-file", "--version"});
  }
  for (const auto& args : command_lines) {
    const Outcome o = hcrhost(args);
    EXPECT_EQ(o.exit_code, 0) << joined(args) << "\n" << o.err;
    EXPECT_EQ(o.out, expected) << joined(args);
    EXPECT_TRUE(o.err.empty()) << joined(args) << "\n" << o.err;
  }
}

TEST(HcrhostHelp, EverySubcommandEndsWithAnExampleOfItself) {
  const std::vector<std::string> subcommands = listed_subcommands();
  ASSERT_EQ(subcommands.size(), 10u);  // run, check, describe, replay, trace-info, sweep, merge,
                                       // sensitivity, fit, cycle
  for (const auto& sub : subcommands) {
    for (const char* flag : {"--help", "-h"}) {
      const Outcome o = hcrhost({sub, flag});
      EXPECT_EQ(o.exit_code, 0) << sub << " " << flag;
      EXPECT_TRUE(o.err.empty()) << sub << " " << flag << "\n" << o.err;
      EXPECT_NE(o.out.find("\nUsage: hcrhost " + sub + " "), std::string::npos) << o.out;
      // The last paragraph: "Example:" and then this subcommand, run.
      const std::size_t example = o.out.rfind("\nExample:\n  hcrhost " + sub + " ");
      ASSERT_NE(example, std::string::npos) << o.out;
      EXPECT_EQ(o.out.find("\n\n", example + 1), std::string::npos)
          << "nothing after the example:\n"
          << o.out.substr(example);
    }
  }
}

TEST(HcrhostHelp, TopLevelListsTheExitCodesAndEndsWithAnExample) {
  const Outcome o = hcrhost({"--help"});
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_EQ(o.out.rfind("hcrhost: the reference host", 0), 0u) << o.out;
  EXPECT_NE(o.out.find("Usage: hcrhost [OPTIONS] SUBCOMMAND\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("Exit codes: 0 success, 1 a check failed or a solve did not converge, 2 "
                       "bad input or\nusage, 3 the library could not be loaded, 4 results printed "
                       "but a file asked for could\nnot be written, 5 the plug-in crashed or hung "
                       "in a call, 6 the results could not be\nwritten to standard output (a "
                       "full disk, a closed pipe), 7 an unexpected error (out of\nmemory, a bug "
                       "of hcrhost). 9 a cycle whose end-of-run temperature gives no run length."),
            std::string::npos)
      << o.out;
  const std::size_t example = o.out.rfind("\nExample:\n  hcrhost run ");
  ASSERT_NE(example, std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("\n\n", example + 1), std::string::npos) << o.out.substr(example);
}

}  // namespace
