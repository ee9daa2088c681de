#include "trace/sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "trace/reader.h"

namespace hcrkin::trace {

namespace {

std::int64_t wall_clock_ns() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// "%p" stands for the process id, so that several processes can trace at
// once under one setting.
std::string expand(const char* setting) {
  std::string out;
  for (const char* c = setting; *c != '\0'; ++c) {
    if (c[0] == '%' && c[1] == 'p') {
      out += std::to_string(::getpid());
      ++c;
    } else {
      out += *c;
    }
  }
  return out;
}

}  // namespace

Sink::Sink() {
  const char* setting = std::getenv("HCRKIN_TRACE");
  if (setting == nullptr || *setting == '\0') return;
  try {
    path_ = expand(setting);
    if (!open_destination()) return;
    process_ = ::getpid();
    origin_ = monotonic_ns();
    Header header;
    header.version = format_version;
    header.opened_unix_ns = wall_clock_ns();
    header.opened_monotonic_ns = origin_;
    header.process = static_cast<std::uint32_t>(process_);
    header.library = "hcrkin " HCRKIN_VERSION;
    if (!append_bytes(encode_header(header))) {
      report("cannot write the trace file", errno);
      return;
    }
    active_.store(true, std::memory_order_release);
  } catch (...) {
    report("out of memory while opening the trace file", 0);
  }
}

bool Sink::open_destination() noexcept {
  // A file of our own, new...
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ >= 0) return true;
  if (errno != EEXIST) {
    report("cannot create the trace file", errno);
    return false;
  }
  // ... or one that is there already: written over only when it is empty or
  // a trace (an earlier recording), never whatever else the setting names (a
  // case file, the library being loaded, a device). Opened without blocking,
  // so that a FIFO does not hold up the host.
  fd_ = ::open(path_.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd_ < 0) {
    report("cannot open the trace file", errno);
    return false;
  }
  const auto refuse = [&](const char* why) {
    std::fprintf(stderr,
                 "libhcrkin-trace: HCRKIN_TRACE names %s, %s: left as it is; not recording\n",
                 path_.c_str(), why);
    ::close(fd_);
    fd_ = -1;
    return false;
  };
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    report("cannot open the trace file", errno);
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  if (!S_ISREG(st.st_mode)) return refuse("which is not a regular file");
  if (st.st_size > 0) {
    char start[magic.size()] = {};
    const ssize_t got = ::pread(fd_, start, sizeof start, 0);
    if (got != static_cast<ssize_t>(sizeof start) ||
        std::memcmp(start, magic.data(), magic.size()) != 0) {
      return refuse(
          "a file that is not empty and not a trace (it does not start with \"HCRKTRAC\")");
    }
    if (::ftruncate(fd_, 0) != 0) {
      report("cannot empty the earlier trace", errno);
      ::close(fd_);
      fd_ = -1;
      return false;
    }
  }
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  return true;
}

Sink::~Sink() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (active() && ::getpid() == process_) close_trace(Ending::unloaded, "");
  active_.store(false, std::memory_order_release);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Sink::append(const Call& call) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!active() || ::getpid() != process_) return;
  const std::string next = "record " + std::to_string(records_ + 1);
  try {
    record_.assign(record_frame_size, 0);
    encoder_.encode(call, record_);
  } catch (...) {
    // The encoder's state may have moved past what the file holds, so no
    // later record could be read: stop here.
    close_trace(Ending::stopped, "out of memory while encoding " + next);
    stop("out of memory while encoding a record", 0);
    return;
  }
  const std::size_t body = record_.size() - record_frame_size;
  if (body > max_record_body) {
    close_trace(Ending::stopped, next + " is too long for the trace format");
    stop("a record too long for the trace format", 0);
    return;
  }
  const std::uint32_t checksum = crc32c(record_.data() + record_frame_size, body);
  for (int i = 0; i < 4; ++i) {
    record_[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(body >> (8 * i));
    record_[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(checksum >> (8 * i));
  }
  if (!append_bytes(record_)) {
    const int error = errno;
    close_trace(Ending::stopped, "cannot write " + next + ": " + std::strerror(error));
    stop("cannot write the trace file", error);
    return;
  }
  ++records_;
}

void Sink::close_trace(Ending ending, const std::string& reason) noexcept {
  try {
    std::vector<std::uint8_t> body;
    encode_closing({records_, ending, reason}, body);
    std::vector<std::uint8_t> framed;
    append_frame(framed, body);
    append_bytes(framed);
  } catch (...) {
    // No memory for a few bytes: the trace stays unclosed.
  }
}

bool Sink::append_bytes(const std::vector<std::uint8_t>& bytes) noexcept {
  if (write_all(bytes.data(), bytes.size())) {
    size_ += bytes.size();
    return true;
  }
  // A part written (a full disk): cut the file back to its whole records,
  // so that a reader finds it ending at a record boundary.
  const int error = errno;
  if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
    // left as it is: a reader reports the record cut short
  }
  errno = error;
  return false;
}

bool Sink::write_all(const std::uint8_t* data, std::size_t n) noexcept {
  while (n > 0) {
    const ssize_t k = ::write(fd_, data, n);
    if (k < 0 && errno == EINTR) continue;
    if (k == 0) errno = ENOSPC;
    if (k <= 0) return false;
    data += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

void Sink::report(const char* what, int error) const noexcept {
  std::fprintf(stderr, "libhcrkin-trace: %s %s%s%s; not recording\n", what, path_.c_str(),
               error != 0 ? ": " : "", error != 0 ? std::strerror(error) : "");
}

void Sink::stop(const char* what, int error) noexcept {
  report(what, error);
  active_.store(false, std::memory_order_release);
}

}  // namespace hcrkin::trace
