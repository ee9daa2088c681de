#include "hostlib/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hcrhost {

InputFile read_input_file(const std::string& path, std::uintmax_t max_bytes) {
  InputFile f;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    f.problem = InputFile::Problem::cannot_open;
    f.reason = std::strerror(errno);
    return f;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    f.problem = InputFile::Problem::not_regular;
    return f;
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      f.problem = InputFile::Problem::read_failed;
      f.reason = std::strerror(errno);
      break;
    }
    if (n == 0) break;
    f.text.append(buffer, static_cast<std::size_t>(n));
    if (f.text.size() > max_bytes) {
      f.problem = InputFile::Problem::too_long;
      break;
    }
  }
  ::close(fd);
  if (f.problem != InputFile::Problem::none) f.text.clear();
  return f;
}

}  // namespace hcrhost
