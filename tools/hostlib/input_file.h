// Files a command reads whole (case files, test-run data, a sweep's shards):
// a regular file of bounded size. The file is opened without waiting and
// looked at before anything is read, so that a FIFO without a writer, a
// device or a directory is refused at once instead of blocking or reading
// without end, and no more than the bound (plus one byte) is ever read.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace hcrhost {

struct InputFile {
  enum class Problem { none, cannot_open, not_regular, too_long, read_failed };
  Problem problem = Problem::none;
  std::string reason;  // the system's, for cannot_open and read_failed
  std::string text;    // the whole file when problem is none
  mode_t mode = 0;     // the file's type and mode, once it was opened
  // For too_long: the file's size when it said so before it was read, else
  // 0 (the bound was passed while reading).
  std::uintmax_t size = 0;
};

InputFile read_input_file(const std::string& path, std::uintmax_t max_bytes);

// All of the open descriptor `fd` (standard input), up to the bound: more
// than that is refused as soon as it is seen, so that an endless source (a
// device, a pipe that never closes) costs at most the bound. A descriptor
// left non-blocking is waited on.
InputFile read_input_stream(int fd, std::uintmax_t max_bytes);

// Why `f` was refused, as a message says it after the file's name:
// "cannot be read: <the system's reason>", "is a directory, not <noun>",
// "is a FIFO (named pipe), not a regular file", "is 5000000 bytes long,
// more than the <limit>" or "is longer than the <limit>". `noun` names what
// the file should have been ("a case file"), `limit` the bound as a phrase
// ("4194304 bytes a data file may have"). Empty when nothing was wrong.
std::string input_problem(const InputFile& f, const std::string& noun, const std::string& limit);

// What a file is when it is not a regular file: "a directory", "a FIFO
// (named pipe)", "a character device", ...
const char* file_kind(mode_t mode);

}  // namespace hcrhost
