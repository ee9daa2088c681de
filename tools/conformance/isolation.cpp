#include "isolation.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <vector>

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
[[noreturn]] void run_child(int fd, pid_t supervisor, const Section& section, std::string_view part,
                            const Exports& exports, HostProbe& host, const Options& options,
                            Activity* activity) {
  // A checking process that hangs must not outlive a supervisor that was
  // killed outright.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != supervisor) ::_exit(3);
  // A crash is the parent's to report: no handler of this process (a
  // sanitizer's, say) turns it into an exit.
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) {
    ::signal(sig, SIG_DFL);
  }
  // An interruption is the supervisor's to act on (a terminal sends its
  // SIGINT to every process of the group): it ends the children itself.
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGTERM, SIG_IGN);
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

enum class Ending { finished, signalled, exited, refused, timed_out, not_started };

// strnlen bounds the read, since a child stopped while writing the field may have left it without
// a terminator.
std::string text_of(const char* field, std::size_t size) {
  return std::string(field, strnlen(field, size));
}

// One part of a section (or a whole section) and what became of it.
struct Task {
  const Section* section = nullptr;
  std::string part;  // "": the whole section
  std::string lane;  // its parts run one after another
  std::vector<CheckLine> lines;
  bool started = false, done = false;
};

// A part's lane: the export it is named after, else its section's.
std::string lane_of(const Section& section, const std::string& part) {
  for (auto name : kExportNames) {
    if (part == name) return part;
  }
  return section.subject;
}

struct Child {
  std::size_t task = 0;
  pid_t pid = -1;
  int fd = -1;  // -1 once the pipe has closed
  Clock::time_point deadline;
  std::string buffer;
  bool done = false;  // its 'D' came
};

class Supervisor {
 public:
  Supervisor(std::vector<Task> tasks, const Exports& exports, HostProbe& host,
             const Options& options, const IsolationOptions& isolation)
      : tasks_(std::move(tasks)),
        exports_(exports),
        host_(host),
        options_(options),
        isolation_(isolation),
        limit_(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(std::max(isolation.time_limit, 0.0)))) {
    // One record per task, shared with its child, read after the child died.
    const std::size_t size = std::max<std::size_t>(tasks_.size(), 1) * sizeof(Activity);
    void* shared = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
      map_error_ = std::strerror(errno);
    } else {
      activities_ = static_cast<Activity*>(shared);
      shared_size_ = size;
    }
  }
  ~Supervisor() {
    if (activities_ != nullptr) ::munmap(activities_, shared_size_);
  }
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  Report run() {
    if (activities_ == nullptr) {
      for (auto& task : tasks_) {
        end_without_child(task, "no memory to share with a checking process: " + map_error_);
      }
    }
    while (!stopped_) {
      start_what_may_start();
      if (running_.empty()) break;
      wait_once();
      emit();
    }
    for (auto& task : tasks_) task.done = true;  // stopped: the rest is not made
    emit();
    Report report;
    report.complete = !stopped_;
    for (auto& task : tasks_) {
      for (auto& line : task.lines) report.lines.push_back(std::move(line));
    }
    return report;
  }

 private:
  void start_what_may_start() {
    for (std::size_t t = 0; t < tasks_.size(); ++t) {
      if (!tasks_[t].started && busy_.count(tasks_[t].lane) == 0) start(t);
    }
  }

  void start(std::size_t t) {
    Task& task = tasks_[t];
    task.started = true;
    Activity* activity = &activities_[t];
    *activity = Activity{};
    for (std::size_t e = 0; e < first_hang_.size(); ++e) {
      if (!first_hang_[e].empty()) activity->refused_exports |= 1u << e;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      end_without_child(task,
                        std::string("could not start a checking process: ") + std::strerror(errno));
      return;
    }
    // What this process has buffered is written once, by this process.
    std::cout.flush();
    std::fflush(nullptr);
    const pid_t supervisor = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      run_child(fds[1], supervisor, *task.section, task.part, exports_, host_, options_, activity);
    }
    const int error = errno;
    ::close(fds[1]);
    if (pid < 0) {
      ::close(fds[0]);
      end_without_child(task,
                        std::string("could not start a checking process: ") + std::strerror(error));
      return;
    }
    busy_.insert(task.lane);
    running_.push_back({t, pid, fds[0], Clock::now() + limit_, {}, false});
  }

  // Waits for the next thing to happen: a child's records or its end, a
  // deadline, or the request to stop.
  void wait_once() {
    std::vector<pollfd> polled;
    std::vector<std::size_t> of;  // the child of each entry
    bool closing = false;
    auto earliest = Clock::time_point::max();
    for (std::size_t i = 0; i < running_.size(); ++i) {
      earliest = std::min(earliest, running_[i].deadline);
      if (running_[i].fd < 0) {
        closing = true;
        continue;
      }
      polled.push_back({running_[i].fd, POLLIN, 0});
      of.push_back(i);
    }
    const std::size_t stop_entry = polled.size();
    if (isolation_.stop_fd >= 0) polled.push_back({isolation_.stop_fd, POLLIN, 0});
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(earliest - Clock::now()).count() + 1;
    // A child whose pipe closed is looked at each millisecond until it ends.
    const long long wait = closing ? 1 : std::clamp<long long>(left, 0, 1 << 30);
    const int ready = ::poll(polled.data(), polled.size(), static_cast<int>(wait));
    if (ready > 0 && isolation_.stop_fd >= 0 && polled[stop_entry].revents != 0) {
      stop_all();
      return;
    }
    for (std::size_t k = 0; ready > 0 && k < of.size(); ++k) {
      if (polled[k].revents != 0) read_from(running_[of[k]]);
    }
    const auto now = Clock::now();
    for (std::size_t i = running_.size(); i-- > 0;) {
      Child& child = running_[i];
      int status = 0;
      if (child.fd < 0) {
        const pid_t reaped = ::waitpid(child.pid, &status, WNOHANG);
        if (reaped == child.pid) {
          end(i, status);
          continue;
        }
        if (reaped < 0 && errno != EINTR) {
          end(i, Ending::not_started, 0, std::strerror(errno));
          continue;
        }
      }
      if (now >= child.deadline) {
        kill_and_drain(child);
        end(i, Ending::timed_out, 0, {});
      }
    }
  }

  void read_from(Child& child) {
    char chunk[4096];
    const ssize_t n = ::read(child.fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) return;
    if (n <= 0) {
      ::close(child.fd);
      child.fd = -1;
      return;
    }
    child.buffer.append(chunk, static_cast<std::size_t>(n));
    if (take_records(child.buffer, tasks_[child.task].lines)) child.done = true;
  }

  // Ends the child at once and keeps the records it had sent.
  void kill_and_drain(Child& child) {
    ::kill(child.pid, SIGKILL);
    while (::waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    while (child.fd >= 0) read_from(child);
  }

  void stop_all() {
    stopped_ = true;
    for (auto& child : running_) {
      kill_and_drain(child);
      tasks_[child.task].done = true;
    }
    running_.clear();
  }

  // The export of the activity's latest call, or export_count: the record
  // lives in the child's memory, where the library under test may have
  // written over it.
  static std::size_t export_called(const Activity& activity) {
    const int e = activity.export_called;
    return e >= 0 && static_cast<std::size_t>(e) < hostkit::export_count
               ? static_cast<std::size_t>(e)
               : hostkit::export_count;
  }

  void end(std::size_t i, int status) {
    const Child& child = running_[i];
    const Activity& activity = activities_[child.task];
    const std::size_t called = export_called(activity);
    if (WIFSIGNALED(status)) {
      end(i, Ending::signalled, WTERMSIG(status), {});
    } else if (activity.refused != 0 && WEXITSTATUS(status) == kRefusedCallStatus &&
               called < hostkit::export_count && !first_hang_[called].empty()) {
      end(i, Ending::refused, 0, {});
    } else if (!child.done || WEXITSTATUS(status) != 0) {
      end(i, Ending::exited, WEXITSTATUS(status), {});
    } else {
      end(i, Ending::finished, 0, {});
    }
  }

  void end(std::size_t i, Ending ending, int code, const std::string& error) {
    Child& child = running_[i];
    if (child.fd >= 0) ::close(child.fd);
    Task& task = tasks_[child.task];
    if (ending != Ending::finished) {
      task.lines.push_back(failure_line(task, activities_[child.task], ending, code, error));
    }
    task.done = true;
    busy_.erase(task.lane);
    running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
  }

  void end_without_child(Task& task, const std::string& figure) {
    task.started = task.done = true;
    task.lines.push_back({task.section->subject, check_name(task), false, figure});
  }

  static std::string check_name(const Task& task) {
    return task.part.empty() ? std::string("all checks") : task.part;
  }

  // The FAIL line of a check whose process did not finish it, naming the
  // check in progress and where the library was.
  CheckLine failure_line(const Task& task, const Activity& activity, Ending ending, int code,
                         const std::string& error) {
    std::string subject = text_of(activity.subject, sizeof activity.subject);
    std::string name = text_of(activity.check, sizeof activity.check);
    if (subject.empty()) subject = task.section->subject;
    if (name.empty()) name = check_name(task);
    const std::string call = text_of(activity.call, sizeof activity.call);
    const std::string where = activity.in_call != 0 ? "in " + call
                              : activity.calls > 0  ? "in the checks, after " + call + " returned"
                                                    : "before any call of the library";
    const std::string limit = seconds(isolation_.time_limit);
    const std::size_t called = export_called(activity);
    std::string figure;
    switch (ending) {
      case Ending::signalled:
        figure = "crashed with " + signal_name(code) + " " + where;
        break;
      case Ending::exited:
        figure = "the checking process exited with status " + std::to_string(code) + " " + where;
        break;
      case Ending::refused:
        figure = "not tried: " + first_hang_[called];
        break;
      case Ending::timed_out:
        if (activity.in_call != 0) {
          figure =
              call + " did not return within " + limit + " (the time limit of a check); stopped";
          if (called < hostkit::export_count && first_hang_[called].empty()) {
            first_hang_[called] = call + " did not return within " + limit +
                                  " in an earlier check (" + subject + ": " + name + ")";
          }
        } else {
          figure = "did not finish within " + limit + " (the time limit of a check), " + where;
        }
        break;
      default:
        figure = "could not start a checking process: " + error;
        break;
    }
    return {subject, name, false, figure};
  }

  // Hands on the lines decided, in the report's order.
  void emit() {
    while (emit_task_ < tasks_.size()) {
      const Task& task = tasks_[emit_task_];
      while (emit_line_ < task.lines.size()) {
        if (isolation_.on_line) isolation_.on_line(task.lines[emit_line_]);
        ++emit_line_;
      }
      if (!task.done) break;
      ++emit_task_;
      emit_line_ = 0;
    }
  }

  std::vector<Task> tasks_;
  const Exports& exports_;
  HostProbe& host_;
  const Options& options_;
  const IsolationOptions& isolation_;
  Clock::duration limit_;
  Activity* activities_ = nullptr;
  std::size_t shared_size_ = 0;
  std::string map_error_;
  std::vector<Child> running_;
  std::set<std::string> busy_;  // lanes with a part running
  // Per export: its first call that did not return, as the later checks
  // that call it say it ("": none).
  std::array<std::string, hostkit::export_count> first_hang_;
  std::size_t emit_task_ = 0, emit_line_ = 0;
  bool stopped_ = false;
};

Task task_of(const Section& section, const std::string& part) {
  Task task;
  task.section = &section;
  task.part = part;
  task.lane = lane_of(section, part);
  return task;
}

}  // namespace

Report check_isolated(const Section& section, std::string_view part, const Exports& exports,
                      HostProbe& host, const Options& options, const IsolationOptions& isolation) {
  std::vector<Task> tasks = {task_of(section, std::string(part))};
  return Supervisor(std::move(tasks), exports, host, options, isolation).run();
}

Report check_all_isolated(const Exports& exports, HostProbe& host, const Options& options,
                          const IsolationOptions& isolation) {
  const std::vector<Section> all = sections(exports);
  std::vector<Task> tasks;
  for (const auto& section : all) {
    if (section.parts.empty()) tasks.push_back(task_of(section, {}));
    for (const auto& part : section.parts) tasks.push_back(task_of(section, part));
  }
  return Supervisor(std::move(tasks), exports, host, options, isolation).run();
}

}  // namespace hcrkin::conformance
