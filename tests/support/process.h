// A program run as its users run it, for the tests that drive our command
// line tools: a separate process with its arguments passed as they are (no
// shell), standard input from a file, standard output and error captured,
// and a deadline past which it is killed, so that a hang fails its test with
// a message instead of stalling the suite.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace hcrkin::test_support {

struct Outcome {
  int exit_code = -1;      // -1: ended by a signal, killed at the deadline, or not started
  int signal = 0;          // the signal that ended it, 0 for none
  bool signalled = false;  // RunOptions::signal was sent
  bool finished = false;   // false: still running at the deadline, and killed
  std::string out, err;
};

struct RunOptions {
  std::map<std::string, std::string> environment;  // set on top of the test's own
  std::vector<std::string> unset;                  // taken out of it
  std::string input = "/dev/null";                 // the file read as standard input
  std::chrono::milliseconds deadline = std::chrono::seconds(180);
  std::filesystem::path directory;  // the working directory ("": the test's own)
  // A signal sent once, as a user's Ctrl-C or a CI system's time limit would
  // (0: none sent), at a point the program's own output marks, not after a
  // time: once standard output holds `after_lines` complete lines and
  // standard error has grown to `signal_after_err_bytes`.
  int signal = 0;
  std::size_t after_lines = 0;
  std::uintmax_t signal_after_err_bytes = 0;
};

// Runs `program` with `args`. A program that cannot be started exits 127.
Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                    const RunOptions& options = {});

// The whole content of a file ("" for one that cannot be read).
std::string slurp(const std::filesystem::path& path);

// A directory of this test process's own, `prefix` followed by the process
// id, under the test temporary directory (googletest's TempDir(): TEST_TMPDIR,
// TMPDIR or /tmp). It is made on the first call and removed with everything
// in it when the process that made it ends normally, so that a test program
// run once per test, as ctest runs it, leaves nothing behind. A forked child
// that exits normally does not remove it.
std::filesystem::path process_scratch(const std::string& prefix);

// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace hcrkin::test_support
