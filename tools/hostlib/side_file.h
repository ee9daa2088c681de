// Side files (a picture, a CSV profile): files a command writes besides its
// results on standard output. A side file is written whole or not at all, so
// that a full disk or a missing permission never leaves an empty or partial
// file where a good one is expected, nor spoils the one that was there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

}  // namespace hcrhost
