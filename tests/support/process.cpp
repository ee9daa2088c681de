/*
 * Runs a program for a test by fork and exec, sending its output to files rather than pipes, so
 * the parent need not drain anything while it waits. The parent polls the child, may send it one
 * signal, and kills it at the deadline; the final read and the removal of the files follow once
 * the child is reaped. Those files sit in a per-process directory, which a function-local static
 * remembers and deletes at normal exit.
 */
#include "process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace hcrkin::test_support {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // "a\n\nb\n" gives "a", "", "b": inner empty lines are kept, and a final newline adds no extra
  // one.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

namespace {

// The directories process_scratch made, removed at the end of the process
// that made them.
class Scratches {
 public:
  fs::path of(const std::string& prefix) {
    const std::lock_guard lock(mutex_);
    const fs::path dir =
        fs::path(::testing::TempDir()) / (prefix + std::to_string(static_cast<long>(owner_)));
    if (std::find(made_.begin(), made_.end(), dir) == made_.end()) made_.push_back(dir);
    fs::create_directories(dir);
    return dir;
  }
  ~Scratches() {
    // A forked child inherits this object with the parent's id in owner_, so its own exit leaves
    // the directories to the parent.
    if (::getpid() != owner_) return;
    std::error_code ec;
    for (const auto& dir : made_) fs::remove_all(dir, ec);
  }

 private:
  std::mutex mutex_;
  const pid_t owner_ = ::getpid();
  std::vector<fs::path> made_;
};

Scratches& scratches() {
  static Scratches s;
  return s;
}

}  // namespace

fs::path process_scratch(const std::string& prefix) { return scratches().of(prefix); }

Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                    const RunOptions& options) {
  // Files of their own for each run: what a run leaves in them is read
  // whole once it has ended, whatever its size, and they are removed then.
  static int serial = 0;
  const fs::path dir = process_scratch("hcrkin_process_");
  const std::string tag = std::to_string(++serial);
  const fs::path out = dir / ("stdout." + tag), err = dir / ("stderr." + tag);

  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into argv_text, which must not grow or change from here until execv.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    // A fifo as input is opened without waiting for a writer.
    const int in = ::open(options.input.c_str(), O_RDONLY | O_NONBLOCK);
    if (in >= 0) {
      ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
      ::dup2(in, STDIN_FILENO);
    }
    ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
    ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
    if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) ::_exit(127);
    // Removal comes before setting, so a name given in both lists ends up set.
    for (const auto& name : options.unset) ::unsetenv(name.c_str());
    for (const auto& [name, value] : options.environment) {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  Outcome o;
  if (pid < 0) return o;
  const auto end = std::chrono::steady_clock::now() + options.deadline;
  int status = 0;
  bool signalled = options.signal == 0;
  for (;;) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      o.finished = true;
      break;
    }
    if (!signalled) {
      const std::string sofar = slurp(out);
      std::error_code ec;
      // Until the child has created its stderr file this sets ec, which holds the signal back even
      // when both thresholds are 0.
      const std::uintmax_t err_size = fs::file_size(err, ec);
      if (static_cast<std::size_t>(std::count(sofar.begin(), sofar.end(), '\n')) >=
              options.after_lines &&
          !ec && err_size >= options.signal_after_err_bytes) {
        ::kill(pid, options.signal);
        signalled = true;
        o.signalled = true;
      }
    }
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      // Leaves finished false, so exit_code and signal keep their defaults although status now
      // records the kill. The blocking wait before it reaps the child, so its output is complete
      // when read below.
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (o.finished && WIFEXITED(status)) o.exit_code = WEXITSTATUS(status);
  if (o.finished && WIFSIGNALED(status)) o.signal = WTERMSIG(status);
  o.out = slurp(out);
  o.err = slurp(err);
  fs::remove(out);
  fs::remove(err);
  return o;
}

}  // namespace hcrkin::test_support
