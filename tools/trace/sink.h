// The process's trace file, as the recording library writes it: opened at
// the library's first call when HCRKIN_TRACE names it, one record appended
// per completed call with a single write(2), and a closing record when the
// library is unloaded or the process exits.
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "trace/call.h"
#include "trace/codec.h"

namespace hcrkin::trace {

inline std::int64_t monotonic_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Records are encoded and written under one mutex, in the order the calls
// complete; the encoder's state (codec.h) follows the same order as the
// file. With HCRKIN_TRACE unset or empty the sink stays inactive and nothing
// is written. The sink writes only into a file it created, an empty file or
// a trace: any other file HCRKIN_TRACE names is left as it is. A file that
// cannot be created or written, or memory that runs out, is reported on
// stderr once and ends the recording, never the host's call; the file is
// then cut back to its last whole record and, where the file still takes
// it, closed with a record that says why.
class Sink {
 public:
  static Sink& instance() {
    static Sink sink;
    return sink;
  }

  bool active() const { return active_.load(std::memory_order_acquire); }
  // Nanoseconds since the file was opened, for a time of the monotonic clock.
  std::uint64_t since_opening(std::int64_t monotonic) const {
    return static_cast<std::uint64_t>(monotonic - origin_);
  }

  // Appends the record of `call`.
  void append(const Call& call) noexcept;

  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

 private:
  Sink();
  ~Sink();

  // Opens the file HCRKIN_TRACE names for recording, or says why not.
  bool open_destination() noexcept;
  bool write_all(const std::uint8_t* data, std::size_t n) noexcept;
  // Appends framed bytes; on a failure, cuts the file back to what it held.
  bool append_bytes(const std::vector<std::uint8_t>& bytes) noexcept;
  // Appends the closing record.
  void close_trace(Ending ending, const std::string& reason) noexcept;
  void report(const char* what, int error) const noexcept;
  void stop(const char* what, int error) noexcept;

  std::mutex mutex_;
  std::atomic<bool> active_{false};
  std::string path_;
  int fd_ = -1;
  int process_ = 0;  // a child forked by the host does not write into this trace
  std::int64_t origin_ = 0;
  std::uint64_t records_ = 0;  // in the file
  std::uint64_t size_ = 0;     // bytes of the file: header and whole records
  Encoder encoder_;
  std::vector<std::uint8_t> record_;
};

}  // namespace hcrkin::trace
