/*
 * Reads a whole file or an open descriptor into memory under a byte bound, and words the reason
 * when it refuses. Both entry points share read_all, which does the reading and applies the bound;
 * read_input_file first checks the opened descriptor's type and size. Failures travel in the
 * returned InputFile's problem field, which input_problem later turns into text.
 */
#include "hostlib/input_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hcrhost {

namespace {

// Reads `fd` to its end into f.text, stopping as soon as the bound is passed.
void read_all(int fd, std::uintmax_t max_bytes, InputFile& f) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {  // a pipe left non-blocking
        // Waits without a time limit; the read that follows finds out whether data, the end or an
        // error came.
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, -1);
        continue;
      }
      f.problem = InputFile::Problem::read_failed;
      f.reason = std::strerror(errno);
      break;
    }
    if (n == 0) break;
    // Checked before appending, so the text never outgrows the bound: with a bound of 10 and 8
    // bytes held, a read of 2 is kept and a read of 3 refused.
    if (f.text.size() + static_cast<std::size_t>(n) > max_bytes) {
      f.problem = InputFile::Problem::too_long;
      break;
    }
    f.text.append(buffer, static_cast<std::size_t>(n));
  }
  // A refused input hands on no partial text.
  if (f.problem != InputFile::Problem::none) f.text.clear();
}

}  // namespace

InputFile read_input_file(const std::string& path, std::uintmax_t max_bytes) {
  InputFile f;
  // The system takes a path as a C string, which ends at a NUL: such a path
  // (from the Python package) would open another file than the one named.
  if (path.find('\0') != std::string::npos) {
    f.problem = InputFile::Problem::cannot_open;
    f.reason = "the path holds a NUL character";
    return f;
  }
  // O_NONBLOCK keeps the open from waiting for a FIFO's writer, and O_NOCTTY keeps a terminal from
  // becoming the controlling one. The checks below use the descriptor, not the path, so what is
  // checked is what is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    f.problem = InputFile::Problem::cannot_open;
    f.reason = std::strerror(errno);
    return f;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    f.problem = InputFile::Problem::read_failed;
    f.reason = std::strerror(errno);
  } else if (f.mode = st.st_mode; !S_ISREG(st.st_mode)) {
    f.problem = InputFile::Problem::not_regular;
  } else if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    f.problem = InputFile::Problem::too_long;
    f.size = static_cast<std::uintmax_t>(st.st_size);
  } else {
    // The file may grow after fstat, so the bound is applied again while reading.
    read_all(fd, max_bytes, f);
  }
  ::close(fd);
  return f;
}

InputFile read_input_stream(int fd, std::uintmax_t max_bytes) {
  InputFile f;
  read_all(fd, max_bytes, f);
  return f;
}

const char* file_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string input_problem(const InputFile& f, const std::string& noun, const std::string& limit) {
  switch (f.problem) {
    case InputFile::Problem::none:
      return {};
    case InputFile::Problem::cannot_open:
    case InputFile::Problem::read_failed:
      return "cannot be read: " + f.reason;
    case InputFile::Problem::not_regular:
      if (S_ISDIR(f.mode)) return "is a directory, not " + noun;
      return std::string("is ") + file_kind(f.mode) + ", not a regular file";
    case InputFile::Problem::too_long:
      if (f.size > 0) return "is " + std::to_string(f.size) + " bytes long, more than the " + limit;
      return "is longer than the " + limit;
  }
  return {};
}

}  // namespace hcrhost
