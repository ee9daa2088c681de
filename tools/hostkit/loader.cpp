#include "hostkit/loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

namespace hcrkin::hostkit {

namespace {

// The file a path names: one without a slash is a file of the current
// directory, never a name for the loader to search for.
std::string library_file(const std::string& path) {
  if (path.empty()) throw LoadError("cannot load a library: no path given");
  return path.find('/') == std::string::npos ? "./" + path : path;
}

// Replaces every occurrence of `name` in a loader message by `path`.
std::string in_terms_of(std::string message, const std::string& name, const std::string& path) {
  for (std::size_t at = message.find(name); at != std::string::npos;
       at = message.find(name, at + path.size())) {
    message.replace(at, name.size(), path);
  }
  return message;
}

// Writes a copy of the file at `path` to a new temporary file and returns
// the copy's name.
std::string write_private_copy(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(library_file(path), error);
  if (error || !std::filesystem::exists(status)) {
    throw LoadError("cannot load " + path + ": no such file");
  }
  if (!std::filesystem::is_regular_file(status)) {
    throw LoadError("cannot load " + path + ": not a regular file");
  }
  std::ifstream in(library_file(path), std::ios::binary);
  if (!in) throw LoadError("cannot load " + path + ": cannot be read");

  const char* tmpdir = std::getenv("TMPDIR");
  std::string name =
      std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/hcrkin-plugin-XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    throw LoadError("cannot load " + path + ": cannot create a private copy in " +
                    name.substr(0, name.rfind('/')) + ": " + std::strerror(errno));
  }
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  int write_error = 0;
  while (ok && in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    for (std::size_t done = 0; done < got;) {
      const ssize_t n = ::write(fd, buffer.data() + done, got - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        write_error = errno;
        ok = false;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  if (ok && in.bad()) ok = false;
  if (::close(fd) != 0 && ok) {
    write_error = errno;
    ok = false;
  }
  if (!ok) {
    ::unlink(name.c_str());
    throw LoadError("cannot load " + path + ": writing its private copy " + name + " failed" +
                    (write_error != 0 ? ": " + std::string(std::strerror(write_error)) : ""));
  }
  return name;
}

}  // namespace

Library::Library(const std::string& path) : Library(path, library_file(path), false) {}

Library Library::private_copy(const std::string& path) {
  return Library(path, write_private_copy(path), true);
}

Library::Library(const std::string& path, const std::string& file, bool private_copy)
    : path_(path), private_copy_(private_copy), kept_(private_copy) {
  handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  // The mapping holds the copy from now on; its name is no longer needed.
  if (private_copy) ::unlink(file.c_str());
  if (handle_ == nullptr) {
    const char* why = dlerror();
    const std::string reason = why != nullptr ? why : "unknown error";
    throw LoaderRefusal(path, private_copy ? in_terms_of(reason, file, path) : reason);
  }
  for (std::string_view name : export_names) {
    const std::string n(name);
    void* address = dlsym(handle_, n.c_str());
    if (address == nullptr) {
      missing_.push_back(n);
    } else {
      bind_export(exports_, name, address);
    }
  }
}

Library::~Library() {
  if (handle_ != nullptr && !kept_) dlclose(handle_);
}

Library::Library(Library&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, nullptr)),
      exports_(std::exchange(other.exports_, {})),
      missing_(std::move(other.missing_)),
      private_copy_(other.private_copy_),
      kept_(other.kept_) {}

Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr && !kept_) dlclose(handle_);
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, nullptr);
    exports_ = std::exchange(other.exports_, {});
    missing_ = std::move(other.missing_);
    private_copy_ = other.private_copy_;
    kept_ = other.kept_;
  }
  return *this;
}

const Library& Library::require_all() const {
  if (missing_.empty()) return *this;
  std::string names;
  for (const auto& m : missing_) names += " " + m;
  throw LoadError(path_ + " lacks the exports" + names);
}

void* Library::symbol(const char* name) const {
  return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

namespace {

using Clock = std::chrono::steady_clock;

// The child: loads the library and tells the parent with one byte, 'L'
// (loaded) or 'E' followed by the loader's message. Never returns.
[[noreturn]] void probe_child(int fd, const std::string& file) {
  // A crash is the parent's to report: no handler this process inherited
  // (the host's own, a sanitizer's) turns it into an exit.
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGALRM}) {
    ::signal(sig, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  std::string answer = "L";
  if (handle == nullptr) {
    const char* why = dlerror();
    answer = std::string("E") + (why != nullptr ? why : "unknown error");
  }
  std::size_t done = 0;
  while (done < answer.size()) {
    const ssize_t n = ::write(fd, answer.data() + done, answer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::_exit(0);
}

}  // namespace

LoadProbe probe_load(const std::string& path, double time_limit) {
  LoadProbe probe;
  if (path.empty()) {
    probe.outcome = LoadProbe::Outcome::refused;
    probe.reason = "no path given";
    return probe;
  }
  const std::string file = library_file(path);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    probe.outcome = LoadProbe::Outcome::not_started;
    probe.reason = std::strerror(errno);
    return probe;
  }
  // What this process has buffered is written once, by this process.
  std::fflush(nullptr);
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(std::max(time_limit, 0.0)));
  const pid_t pid = ::fork();
  const int fork_error = errno;
  if (pid == 0) {
    ::close(fds[0]);
    probe_child(fds[1], file);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    probe.outcome = LoadProbe::Outcome::not_started;
    probe.reason = std::strerror(fork_error);
    return probe;
  }
  // Read the answer and wait for the child, whichever ends first: a child
  // whose initialisers started a process of their own may have passed the
  // pipe on, so the end of the pipe does not wait for the child's end.
  std::string answer;
  bool open = true, reaped = false, late = false;
  int status = 0, wait_error = 0;
  while (!reaped) {
    if (open) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 5) > 0) {
        char chunk[512];
        const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        if (n > 0) {
          answer.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          open = false;
        }
      }
    } else {
      ::usleep(2000);
    }
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      reaped = true;
    } else if (r < 0 && errno != EINTR) {
      wait_error = errno;
      break;
    }
    if (!reaped && Clock::now() >= deadline) {
      late = true;
      break;
    }
  }
  if (late) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(fds[0]);
    probe.outcome = LoadProbe::Outcome::timed_out;
    return probe;
  }
  // The answer was written before the child ended: what is left of it is in
  // the pipe.
  for (pollfd p{fds[0], POLLIN, 0}; open && ::poll(&p, 1, 0) > 0;) {
    char chunk[512];
    const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
    if (n <= 0) break;
    answer.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (!reaped) {
    probe.outcome = LoadProbe::Outcome::not_started;
    probe.reason = std::strerror(wait_error);
  } else if (WIFSIGNALED(status)) {
    probe.outcome = LoadProbe::Outcome::crashed;
    probe.code = WTERMSIG(status);
  } else if (answer.empty() || WEXITSTATUS(status) != 0) {
    probe.outcome = LoadProbe::Outcome::exited;
    probe.code = WEXITSTATUS(status);
  } else if (answer[0] == 'E') {
    probe.outcome = LoadProbe::Outcome::refused;
    probe.reason = answer.substr(1);
  }
  return probe;
}

const char* signal_description(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV (segmentation fault)";
    case SIGBUS:
      return "SIGBUS (bus error)";
    case SIGFPE:
      return "SIGFPE (arithmetic exception)";
    case SIGILL:
      return "SIGILL (illegal instruction)";
    case SIGABRT:
      return "SIGABRT (abort)";
    case SIGTRAP:
      return "SIGTRAP (trap)";
    case SIGSYS:
      return "SIGSYS (bad system call)";
    case SIGKILL:
      return "SIGKILL";
    case SIGTERM:
      return "SIGTERM";
    default:
      return nullptr;
  }
}

}  // namespace hcrkin::hostkit
