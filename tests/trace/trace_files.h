// Helpers of the trace tests: commands run as a user runs them, scratch
// directories, and trace files read and written with the format's own code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "trace/call.h"
#include "trace/reader.h"

namespace hcrkin::trace::test {

struct Result {
  int status = -1;  // exit status, -1 when the command did not exit normally
  std::string out;
  std::string err;
};

// Runs `command` through the shell with HCRKIN_TRACE unset, then set to the
// environment entries given.
Result run(const std::string& command, const std::map<std::string, std::string>& env = {});

// An empty directory of its own for the running test.
std::filesystem::path scratch();

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// Every record of a trace; fails the test on a fault of the file.
std::vector<Call> read_trace(const std::filesystem::path& path, Header* header = nullptr);

// The bytes of a trace of `calls`, as the recording library writes them,
// with a closing record when one is given.
std::vector<std::uint8_t> trace_bytes(const Header& header, const std::vector<Call>& calls,
                                      const std::optional<Closing>& closing = std::nullopt);

// Writes calls as a trace file, as the recording library would (without the
// closing record).
void write_trace(const std::filesystem::path& path, const Header& header,
                 const std::vector<Call>& calls);

// The lines of a text that contain `needle`.
std::vector<std::string> lines_with(const std::string& text, const std::string& needle);

}  // namespace hcrkin::trace::test
