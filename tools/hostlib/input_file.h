// Files a command reads whole (case files, test-run data, a sweep's shards):
// a regular file of bounded size. The file is opened without waiting and
// looked at before anything is read, so that a FIFO without a writer, a
// device or a directory is refused at once instead of blocking or reading
// without end, and no more than the bound (plus one byte) is ever read.
#pragma once

#include <cstdint>
#include <string>

namespace hcrhost {

struct InputFile {
  enum class Problem { none, cannot_open, not_regular, too_long, read_failed };
  Problem problem = Problem::none;
  std::string reason;  // the system's, for cannot_open and read_failed
  std::string text;    // the whole file when problem is none
};

InputFile read_input_file(const std::string& path, std::uintmax_t max_bytes);

}  // namespace hcrhost
