#include "trace_files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "trace/codec.h"

namespace hcrkin::trace::test {

namespace {

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::filesystem::path scratch() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  const auto dir = std::filesystem::path(::testing::TempDir()) /
                   ("hcrkin-trace-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

Result run(const std::string& command, const std::map<std::string, std::string>& env) {
  const auto dir = std::filesystem::path(::testing::TempDir());
  static int serial = 0;
  const auto base = dir / ("run-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
  std::string line = "env -u HCRKIN_TRACE";
  for (const auto& [k, v] : env) line += " " + k + "=" + quoted(v);
  line += " " + command + " >" + quoted(base.string() + ".out") + " 2>" +
          quoted(base.string() + ".err");
  const int raw = std::system(line.c_str());
  Result r;
  r.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = slurp(base.string() + ".out");
  r.err = slurp(base.string() + ".err");
  std::filesystem::remove(base.string() + ".out");
  std::filesystem::remove(base.string() + ".err");
  return r;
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
  for (std::string line; std::getline(in, line);) {
    if (line.find(needle) != std::string::npos) out.push_back(line);
  }
  return out;
}

}  // namespace hcrkin::trace::test
