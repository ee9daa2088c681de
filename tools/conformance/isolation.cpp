/*
 * Runs a part of the conformance checks in a forked child, so that a crash, an exit or a hang
 * costs one FAIL line instead of the whole report. Two channels lead back to the parent: a pipe
 * carries the finished lines, and a shared memory block tells which check and library call the
 * child was in. The parent reads the pipe until it closes or the deadline passes, reaps the child,
 * and turns any ending but a clean one into a last line built from the shared block.
 */
#include "isolation.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "activity.h"
#include "hostkit/loader.h"
#include "probe_support.h"

namespace hcrkin::conformance {

namespace {

using Clock = std::chrono::steady_clock;

// The child's lines travel to the parent as records: 'L', the pass byte and
// three texts (subject, check, figure) each as a 4-byte length and its
// bytes; 'D' when the check has finished.
void put_text(std::string& out, const std::string& text) {
  // The length goes out in the machine's own byte order, which is enough because the reader is the
  // process this one was forked from.
  const auto n = static_cast<std::uint32_t>(text.size());
  out.append(reinterpret_cast<const char*>(&n), sizeof n);
  out += text;
}

// A write to a pipe may take only part of the data or be interrupted, so this goes on from `done`
// until all is out; any other failure gives false.
bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads the records complete in `buffer` into `lines`; true once 'D' came.
bool take_records(std::string& buffer, std::vector<CheckLine>& lines) {
  bool done = false;
  std::size_t at = 0;
  for (;;) {
    if (at >= buffer.size()) break;
    if (buffer[at] == 'D') {
      done = true;
      ++at;
      continue;
    }
    // 'L': tag, pass, then three texts.
    std::size_t p = at + 2;
    std::string texts[3];
    // The pass byte at `at + 1` must have arrived as well, since it is read once the texts are
    // complete.
    bool complete = p <= buffer.size();
    for (auto& text : texts) {
      if (!complete || p + sizeof(std::uint32_t) > buffer.size()) {
        complete = false;
        break;
      }
      std::uint32_t n = 0;
      std::memcpy(&n, buffer.data() + p, sizeof n);
      p += sizeof n;
      if (p + n > buffer.size()) {
        complete = false;
        break;
      }
      text.assign(buffer, p, n);
      p += n;
    }
    // A record cut off by the end of a read is left for the next call. With three one-letter texts
    // it takes 2 + 3 * (4 + 1) = 17 bytes; after 16 of them the last text fails its size test and
    // `at` stays at the tag.
    if (!complete) break;
    lines.push_back({texts[0], texts[1], buffer[at + 1] == 1, texts[2]});
    at = p;
  }
  buffer.erase(0, at);
  return done;
}

std::string signal_name(int sig) {
  const char* named = hcrkin::hostkit::signal_description(sig);
  return named != nullptr ? named : "signal " + std::to_string(sig);
}

std::string seconds(double s) { return format_number(s, "%g") + " s"; }

// The child: the part with the library's calls watched, its lines sent as
// they are made. Never returns.
[[noreturn]] void run_child(int fd, const Section& section, std::string_view part,
                            const Exports& exports, HostProbe& host, const Options& options,
                            Activity* activity) {
  // A crash is the parent's to report: no handler of this process (a
  // sanitizer's, say) turns it into an exit.
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) {
    ::signal(sig, SIG_DFL);
  }
  // A signal mask is inherited through fork, so signals the parent had blocked are unblocked here.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Whatever the library prints goes to stderr, never into the report.
  ::dup2(STDERR_FILENO, STDOUT_FILENO);

  // Each line is written to the pipe before the check goes on, so it survives a crash in the next
  // request. If the pipe fails, the child has no one left to report to and ends with status 3.
  listen_to_lines([fd](const CheckLine& line) {
    std::string record = "L";
    record += static_cast<char>(line.pass ? 1 : 0);
    put_text(record, line.subject);
    put_text(record, line.check);
    put_text(record, line.figure);
    if (!write_all(fd, record)) ::_exit(3);
  });
  watch_activity(activity);
  note_check(section.subject, part);
  const Exports watched = watched_exports(exports);
  // The lines reach the parent through the listener, so the returned report is dropped.
  section.run(watched, host, options, part);
  watch_activity(nullptr);
  listen_to_lines(nullptr);
  ::_exit(write_all(fd, "D") ? 0 : 3);
}

enum class Ending { finished, signalled, exited, timed_out, not_started };

// `code` has a meaning only for signalled and exited, `error` only for not_started.
struct ChildOutcome {
  Ending ending = Ending::finished;
  int code = 0;  // the signal or the exit status
  std::string error;
};

// Waits for the child until the deadline, collecting its lines.
ChildOutcome supervise(pid_t pid, int fd, Clock::time_point deadline,
                       std::vector<CheckLine>& lines) {
  std::string buffer;
  bool done = false, eof = false, late = false;
  while (!eof) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      late = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    // The remaining time was cut to whole milliseconds, so one is added to wake after the deadline
    // and not just before it: 5.7 ms left becomes 5, then a wait of 6. The cap keeps the value
    // within an int; waking early only goes round the loop again.
    const int ready =
        ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;  // the deadline is checked above
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // Zero means that the last write end is closed, which also happens when the child dies. A read
    // error ends the collection in the same way.
    if (n <= 0) {
      eof = true;
      break;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
    if (take_records(buffer, lines)) done = true;
  }
  // The pipe closed: the child is ending, or it closed it and went on.
  int status = 0;
  pid_t reaped = 0;
  // WNOHANG keeps the deadline in force here too: a blocking wait would hang on a child that
  // closed its pipe and ran on.
  while (!late) {
    reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped == pid || (reaped < 0 && errno != EINTR)) break;
    if (Clock::now() >= deadline) {
      late = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ChildOutcome outcome;
  if (late) {
    ::kill(pid, SIGKILL);
    // After SIGKILL a blocking wait is short, and it is needed to reap the child, which would
    // otherwise remain as a zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.ending = Ending::timed_out;
    return outcome;
  }
  if (reaped < 0) {
    outcome.ending = Ending::not_started;
    outcome.error = std::strerror(errno);
  } else if (WIFSIGNALED(status)) {
    outcome.ending = Ending::signalled;
    outcome.code = WTERMSIG(status);
  } else if (!done || WEXITSTATUS(status) != 0) {
    // An exit with status 0 also lands here when no 'D' came, as when the library calls exit(0) in
    // the middle of a check.
    outcome.ending = Ending::exited;
    outcome.code = WEXITSTATUS(status);
  }
  return outcome;
}

// strnlen bounds the read, since a child stopped while writing the field may have left it without
// a terminator.
std::string text_of(const char* field, std::size_t size) {
  return std::string(field, strnlen(field, size));
}

}  // namespace

Report check_isolated(const Section& section, std::string_view part, const Exports& exports,
                      HostProbe& host, const Options& options, const IsolationOptions& isolation) {
  Report report;
  // The mapping must be MAP_SHARED: in private memory the child's notes would go to its own copy
  // and be lost with it.
  auto* activity = static_cast<Activity*>(
      ::mmap(nullptr, sizeof(Activity), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  const std::string probe_check = part.empty() ? std::string("all checks") : std::string(part);
  if (activity == MAP_FAILED) {
    report.add(section.subject, probe_check, false,
               std::string("no memory to share with a checking process: ") + std::strerror(errno));
    return report;
  }
  *activity = Activity{};
  // fds[0] is the read end and fds[1] the write end, and each process closes the one it does not
  // use. If the parent kept fds[1] open, its read would never see the end of the pipe and every
  // check would run into its deadline.
  int fds[2];
  ChildOutcome outcome;
  std::vector<CheckLine> lines;
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    outcome = {Ending::not_started, 0, std::strerror(errno)};
  } else {
    // What this process has buffered is written once, by this process.
    std::cout.flush();
    std::fflush(nullptr);
    // The clock starts before the fork, so starting the child counts towards the limit. A limit of
    // zero or less does not switch the deadline off; it times out at the first look.
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(std::max(isolation.time_limit, 0.0)));
    // The child works on a copy of this process's memory, so what a check changes in the library's
    // state is gone when the child ends.
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      run_child(fds[1], section, part, exports, host, options, activity);
    }
    ::close(fds[1]);
    if (pid < 0) {
      outcome = {Ending::not_started, 0, std::strerror(errno)};
    } else {
      outcome = supervise(pid, fds[0], deadline, lines);
    }
    ::close(fds[0]);
  }
  // Lines that arrived before a bad ending are kept; the line about the ending comes after them.
  for (auto& line : lines) report.lines.push_back(std::move(line));

  if (outcome.ending != Ending::finished) {
    std::string subject = text_of(activity->subject, sizeof activity->subject);
    std::string name = text_of(activity->check, sizeof activity->check);
    // The block is still empty if the child ended before it noted a check, so the names the caller
    // asked for stand in.
    if (subject.empty()) subject = section.subject;
    if (name.empty()) name = probe_check;
    const std::string call = text_of(activity->call, sizeof activity->call);
    // A child that exits with status 3 while `in_call` and `calls` are both 0 gives "the checking
    // process exited with status 3 before any call of the library".
    const std::string where = activity->in_call != 0 ? "in " + call
                              : activity->calls > 0  ? "in the checks, after " + call + " returned"
                                                     : "before any call of the library";
    std::string figure;
    switch (outcome.ending) {
      case Ending::signalled:
        figure = "crashed with " + signal_name(outcome.code) + " " + where;
        break;
      case Ending::exited:
        figure =
            "the checking process exited with status " + std::to_string(outcome.code) + " " + where;
        break;
      case Ending::timed_out:
        figure = activity->in_call != 0
                     ? call + " did not return within " + seconds(isolation.time_limit) +
                           " (the time limit of a check); stopped"
                     : "did not finish within " + seconds(isolation.time_limit) +
                           " (the time limit of a check), " + where;
        break;
      default:
        // `finished` was ruled out above, so only not_started comes here.
        figure = "could not start a checking process: " + outcome.error;
        break;
    }
    report.add(subject, name, false, figure);
  }
  ::munmap(activity, sizeof(Activity));
  return report;
}

// The children run one after another, each with the full time limit: a section of three parts at
// 30 s each may take 90 s. A part that fails does not stop those after it.
Report check_all_isolated(const Exports& exports, HostProbe& host, const Options& options,
                          const IsolationOptions& isolation) {
  Report report;
  for (const auto& section : sections(exports)) {
    if (section.parts.empty()) {
      report.append(check_isolated(section, {}, exports, host, options, isolation));
      continue;
    }
    for (const auto& part : section.parts) {
      report.append(check_isolated(section, part, exports, host, options, isolation));
    }
  }
  return report;
}

}  // namespace hcrkin::conformance
