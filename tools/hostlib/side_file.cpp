/*
 * Writes a command's extra output files so that a regular file is replaced in one step, and finds
 * clashes between the paths a command was given. write_side_file looks at what the path names: a
 * device or FIFO goes to write_in_place, while a regular or new file goes through a temporary one
 * that is renamed at the end. Both ways share write_all and report a failure as the system's text,
 * with an empty optional for success. side_file_clash relies on same_file and touches no file's
 * content, so it can run before the work starts.
 */
#include "hostlib/side_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "hostlib/field_path.h"

namespace hcrhost {

namespace {

std::string reason(int error) { return std::strerror(error); }

// Writes all of `content` to `fd`; 0 or the errno of the failure.
int write_all(int fd, std::string_view content) {
  // write() may take only part of the data. If it takes 4 of 10 bytes, the view moves on by 4 and
  // the next round offers the other 6.
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      // A signal came before anything was written, so the same bytes are offered again.
      if (errno == EINTR) continue;
      return errno;
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// A device or a FIFO: written in place. Opening does not wait for a FIFO's
// reader (without one it fails at once); writing then blocks as usual.
std::optional<std::string> write_in_place(const std::string& path, std::string_view content) {
  // O_NONBLOCK makes the open of a FIFO without a reader fail instead of waiting. O_NOCTTY keeps a
  // terminal from becoming the process's controlling one.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return reason(errno);
  int error = 0;
  const int flags = ::fcntl(fd, F_GETFL);
  // Blocking mode is restored before writing, since a full pipe would otherwise give EAGAIN, which
  // write_all returns as a failure. F_SETFL sets the flags as a whole, hence the read before it.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) error = errno;
  if (error == 0) error = write_all(fd, content);
  // close() can be the first to report a failed write, so its result counts, but an earlier error
  // is kept as the cause.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) return reason(error);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> write_side_file(const std::string& path, std::string_view content) {
  if (path.empty()) return reason(ENOENT);
  std::string target = path;
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;  // of the link's target
  if (exists) {
    if (S_ISDIR(st.st_mode)) return reason(EISDIR);
    if (!S_ISREG(st.st_mode)) return write_in_place(path, content);
    // rename() replaces a link itself, not what it points to, so the resolved path becomes the
    // target. realpath allocates the text, and it is freed here once copied.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }

  // The temporary file: hidden, beside the target (a rename stays within one
  // file system), created exclusively with the usual permissions less the
  // umask, or the replaced file's own.
  const std::size_t slash = target.rfind('/');
  // Keeps its trailing slash, and is empty for a bare name, which puts the temporary file in the
  // working directory. For "out/a.csv" the first name tried is "out/.a.csv.<pid>.0.tmp".
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string name = target.substr(slash == std::string::npos ? 0 : slash + 1);
  int fd = -1;
  std::string temporary;
  for (int attempt = 0; fd < 0; ++attempt) {
    // The name is cut to 100 characters so that the added parts do not push a long one past the
    // file system's limit.
    temporary = dir + "." + name.substr(0, 100) + "." + std::to_string(::getpid()) + "." +
                std::to_string(attempt) + ".tmp";
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    // Only a name already taken leads to another attempt, with the next number. Other errors end
    // the loop at once, and so does the 101st taken name.
    if (fd < 0 && (errno != EEXIST || attempt >= 100)) return reason(errno);
  }

  int error = 0;
  // The mode given to open() is reduced by the umask, so the replaced file's permissions have to
  // be set explicitly.
  if (exists && ::fchmod(fd, st.st_mode & 07777) != 0) error = errno;
  if (error == 0) error = write_all(fd, content);
  // The data must be on the disk before the rename. Otherwise a crash could leave the final name
  // on a file whose content was never stored.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  // The last step, taken only if all before it succeeded. Until here the target has not been
  // touched, and the rename swaps it in one step.
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    // Uses the saved code, since unlink() may have changed errno.
    return reason(error);
  }
  return std::nullopt;
}

bool write_side_file_after_results(const std::string& command, const std::string& path,
                                   std::string_view content) {
  const auto failure = write_side_file(path, content);
  if (failure) {
    std::cerr << command << ": cannot write " << path << ": " << *failure
              << " (the results above are complete)\n";
  }
  return !failure;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) {
    // Device and inode together identify a file, so two hard links count as the same one.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  std::error_code ea, eb;
  const auto na = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ea), ea);
  const auto nb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, eb), eb);
  // Without a usable absolute form the paths are compared as they were typed.
  if (ea || eb) return a == b;
  return na.lexically_normal() == nb.lexically_normal();
}

std::optional<std::string> side_file_clash(const std::vector<NamedFile>& inputs,
                                           const std::vector<NamedFile>& side_files) {
  auto given = [](const NamedFile& f) { return !f.path.empty() && f.path != "-"; };
  for (std::size_t k = 0; k < side_files.size(); ++k) {
    const NamedFile& side = side_files[k];
    if (!given(side)) continue;
    const std::string what = side.role + " " + shown_text(side.path) + ": names the same file as ";
    const std::string why = " (a side file never replaces an input nor another side file)";
    for (const NamedFile& input : inputs) {
      if (given(input) && same_file(side.path, input.path)) return what + input.role + why;
    }
    // Only earlier side files are compared, so each pair is tested once and the message opens with
    // the later of the two.
    for (std::size_t j = 0; j < k; ++j) {
      if (given(side_files[j]) && same_file(side.path, side_files[j].path)) {
        return what + side_files[j].role + why;
      }
    }
  }
  return std::nullopt;
}

}  // namespace hcrhost
