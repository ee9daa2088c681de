#include "trace/sink.h"

#include <fcntl.h>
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
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      report("cannot create the trace file", errno);
      return;
    }
    origin_ = monotonic_ns();
    Header header;
    header.version = format_version;
    header.opened_unix_ns = wall_clock_ns();
    header.opened_monotonic_ns = origin_;
    header.process = static_cast<std::uint32_t>(::getpid());
    header.library = "hcrkin " HCRKIN_VERSION;
    const std::vector<std::uint8_t> bytes = encode_header(header);
    if (!write_all(bytes.data(), bytes.size())) {
      report("cannot write the trace file", errno);
      return;
    }
    active_.store(true, std::memory_order_release);
  } catch (...) {
    report("out of memory while opening the trace file", 0);
  }
}

Sink::~Sink() {
  std::lock_guard<std::mutex> lock(mutex_);
  active_.store(false, std::memory_order_release);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Sink::append(const Call& call) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!active()) return;
  try {
    record_.assign(record_frame_size, 0);
    encoder_.encode(call, record_);
  } catch (...) {
    // The encoder's state may have moved past what the file holds, so no
    // later record could be read: stop here.
    stop("out of memory while encoding a record", 0);
    return;
  }
  const std::size_t body = record_.size() - record_frame_size;
  if (body > max_record_body) {
    stop("a record too long for the trace format", 0);
    return;
  }
  const std::uint32_t checksum = crc32c(record_.data() + record_frame_size, body);
  for (int i = 0; i < 4; ++i) {
    record_[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(body >> (8 * i));
    record_[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(checksum >> (8 * i));
  }
  if (!write_all(record_.data(), record_.size())) stop("cannot write the trace file", errno);
}

bool Sink::write_all(const std::uint8_t* data, std::size_t n) noexcept {
  while (n > 0) {
    const ssize_t k = ::write(fd_, data, n);
    if (k < 0 && errno == EINTR) continue;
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
