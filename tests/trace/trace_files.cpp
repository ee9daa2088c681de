/*
 * Trace tests get their files and command results through these functions. Writing goes from calls
 * to encoded frames in memory and then to disk, so a test can alter the bytes between the two
 * steps; reading collects calls until the reader ends or throws. The scratch directory takes its
 * name from the current test, so it can be asked for only while one is running.
 */
#include "trace_files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "process.h"
#include "trace/codec.h"

namespace hcrkin::trace::test {

using hcrkin::test_support::slurp;

// Each call wipes the directory, so a second call in the same test deletes the files made since
// the first.
std::filesystem::path scratch() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name) {
    // Parameterised tests have slashes in their names, which would make nested directories:
    // "All/Suite.Case/0" becomes "All_Suite.Case_0".
    if (c == '/') c = '_';
  }
  const auto dir = hcrkin::test_support::process_scratch("hcrkin-trace-") / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

Result run(const std::string& command, const std::map<std::string, std::string>& env) {
  hcrkin::test_support::RunOptions options;
  options.unset = {"HCRKIN_TRACE"};
  options.environment = env;
  const auto o = hcrkin::test_support::run_program("/bin/sh", {"-c", command}, options);
  return {o.exit_code, o.out, o.err};
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  const std::string s = slurp(path);
  return {s.begin(), s.end()};
}

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<Call> read_trace(const std::filesystem::path& path, Header* header) {
  std::vector<Call> calls;
  try {
    Reader reader(path.string());
    if (header != nullptr) *header = reader.header();
    Call c;
    while (reader.next(c)) calls.push_back(c);
  } catch (const TraceError& e) {
    // The failure is non-fatal: the calls read before the fault are still returned, so the list
    // may be short.
    ADD_FAILURE() << e.what();
  }
  return calls;
}

std::vector<std::uint8_t> trace_bytes(const Header& header, const std::vector<Call>& calls,
                                      const std::optional<Closing>& closing) {
  std::vector<std::uint8_t> bytes = encode_header(header);
  Encoder encoder;
  std::vector<std::uint8_t> body;
  for (const Call& c : calls) {
    // The buffer is shared by all records; emptying it keeps earlier bytes out of this frame.
    body.clear();
    encoder.encode(c, body);
    append_frame(bytes, body);
  }
  if (closing) {
    body.clear();
    encode_closing(*closing, body);
    append_frame(bytes, body);
  }
  return bytes;
}

void write_trace(const std::filesystem::path& path, const Header& header,
                 const std::vector<Call>& calls) {
  write_bytes(path, trace_bytes(header, calls));
}

std::vector<std::string> lines_with(const std::string& text, const std::string& needle) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // A last line without a newline is still examined; an empty needle matches every line.
  for (std::string line; std::getline(in, line);) {
    if (line.find(needle) != std::string::npos) out.push_back(line);
  }
  return out;
}

}  // namespace hcrkin::trace::test
