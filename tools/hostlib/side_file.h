// Side files (a picture, a CSV profile): files a command writes besides its
// results on standard output. A side file is written whole or not at all, so
// that a full disk or a missing permission never leaves an empty or partial
// file where a good one is expected, nor spoils the one that was there.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hcrhost {

// Exit code of a command that printed all its results but could not write a
// side file (the reason is on standard error). A failed check or solve
// (exit 1) takes precedence.
inline constexpr int kExitSideFileNotWritten = 4;

// Writes `content` to `path`. A regular file (or a new one) is written to a
// temporary file in the same directory, flushed to the disk and renamed over
// `path`; on any failure the temporary file is removed and `path` is left as
// it was. A symbolic link is followed, so that its target is replaced. A path
// that names something else that can be written (a character device such as
// /dev/stdout, a FIFO with a reader) is written directly, without waiting for
// a reader. Returns nothing on success, else the system's reason
// ("No space left on device").
std::optional<std::string> write_side_file(const std::string& path, std::string_view content);

// A side file asked for once the results are printed: written, or the
// reason said on standard error after `command` ("hcrhost fit: cannot write
// P: <reason> (the results above are complete)"). Returns whether it was.
bool write_side_file_after_results(const std::string& command, const std::string& path,
                                   std::string_view content);

// A file a command names: what it is to the user ("the case file", "--svg")
// and its path as given.
struct NamedFile {
  std::string role;
  std::string path;
};

// Whether two paths name the same file however they are spelled: the same
// device and inode where both exist (links followed), else the same absolute
// path once normalised (links of the existing part resolved).
bool same_file(const std::string& a, const std::string& b);

// The first side file that names one of the inputs or another side file,
// as a message ("--output sweep.csv: names the same file as the case file
// (a side file never replaces an input nor another side file)"); checked
// before any work, so that nothing the user gave is overwritten. Inputs
// read from standard input ("-") and empty paths are left out.
std::optional<std::string> side_file_clash(const std::vector<NamedFile>& inputs,
                                           const std::vector<NamedFile>& side_files);

}  // namespace hcrhost
