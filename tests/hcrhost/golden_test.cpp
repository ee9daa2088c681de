// The worked example's full output, text and JSON, against the copies
// committed in tests/golden/: a change that moves any printed number, or the
// layout of the report, shows up here as a line-by-line difference. The two
// paths that depend on where the tree sits (the case file and the library)
// are written as @EXAMPLE@ and @LIBRARY@.
//
// After an intended change of output, rewrite the copies with
//   HCRKIN_UPDATE_GOLDEN=1 ctest --test-dir build -R Golden
// and review the difference before committing it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

namespace {

namespace fs = std::filesystem;

using hcrkin::test_support::slurp;

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// hcrhost's standard output for `args`, with the tree's paths replaced.
std::string run_hcrhost(const std::vector<std::string>& args, int& exit_code) {
  const auto o = hcrkin::test_support::run_program(HCRHOST_PATH, args);
  exit_code = o.exit_code;
  std::string text = o.out;
  replace_all(text, HCRKIN_LIBRARY_PATH, "@LIBRARY@");
  replace_all(text, HCRHOST_EXAMPLE, "@EXAMPLE@");
  return text;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

struct GoldenCase {
  const char* name;  // file under tests/golden/
  std::vector<std::string> options;
};

// Test names and messages show the file, not the object's bytes.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

class Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, WorkedExampleMatchesTheCommittedOutput) {
  const GoldenCase& c = GetParam();
  std::vector<std::string> args = {"run", HCRHOST_EXAMPLE, "--lib", HCRKIN_LIBRARY_PATH};
  args.insert(args.end(), c.options.begin(), c.options.end());
  int exit_code = -1;
  const std::string actual = run_hcrhost(args, exit_code);
  ASSERT_EQ(exit_code, 0);

  const fs::path golden = fs::path(HCRKIN_GOLDEN_DIR) / c.name;
  if (std::getenv("HCRKIN_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(golden, std::ios::binary) << actual;
    GTEST_SKIP() << "rewrote " << golden;
  }
  ASSERT_TRUE(fs::exists(golden)) << golden;
  const std::vector<std::string> want = lines(slurp(golden)), got = lines(actual);
  const std::size_t common = std::min(want.size(), got.size());
  int shown = 0;
  for (std::size_t i = 0; i < common && shown < 10; ++i) {
    if (want[i] != got[i]) {
      ADD_FAILURE() << c.name << " line " << i + 1 << "\n  want: " << want[i]
                    << "\n  got:  " << got[i];
      ++shown;
    }
  }
  EXPECT_EQ(want.size(), got.size()) << c.name << ": line count";
}

INSTANTIATE_TEST_SUITE_P(Run, Golden,
                         ::testing::Values(GoldenCase{"vgo_hydrocracker.run.txt", {"--no-svg"}},
                                           GoldenCase{"vgo_hydrocracker.run.json",
                                                      {"--no-svg", "--json"}}),
                         [](const ::testing::TestParamInfo<GoldenCase>& param_info) {
                           return std::string(param_info.param.options.size() > 1 ? "Json"
                                                                                  : "Text");
                         });

}  // namespace
