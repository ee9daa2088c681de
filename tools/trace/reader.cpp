#include "trace/reader.h"

#include <cerrno>
#include <cstring>

namespace hcrkin::trace {

namespace {

// Header lengths a reader accepts: the fixed part and a version text of
// reasonable size.
constexpr std::size_t max_header_size = 4096;

}  // namespace

std::vector<std::uint8_t> encode_header(const Header& header) {
  std::vector<std::uint8_t> out(magic.begin(), magic.end());
  const std::size_t text = std::min(header.library.size(), max_header_size - fixed_header_size);
  put_le(out, header.version, 2);
  put_le(out, fixed_header_size + text, 2);
  put_le(out, 0, 4);  // flags
  put_le(out, static_cast<std::uint64_t>(header.opened_unix_ns), 8);
  put_le(out, static_cast<std::uint64_t>(header.opened_monotonic_ns), 8);
  put_le(out, header.process, 4);
  put_le(out, 0, 4);  // reserved
  out.insert(out.end(), header.library.begin(),
             header.library.begin() + static_cast<std::ptrdiff_t>(text));
  return out;
}

Reader::Reader(const std::string& path) : path_(path) {
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) {
    throw TraceError("cannot open " + path + ": " + std::strerror(errno));
  }
  std::uint8_t fixed[fixed_header_size];
  const std::size_t got = read_some(fixed, sizeof fixed);
  if (got < magic.size() || std::memcmp(fixed, magic.data(), magic.size()) != 0) {
    if (got == 0) fail("the file is empty, not a trace");
    fail("not an hcrkin trace: the file does not start with the trace magic \"HCRKTRAC\"");
  }
  // The version comes first: a newer file is refused by its version, whatever
  // else its header holds.
  if (got >= magic.size() + 2) {
    header_.version = static_cast<std::uint16_t>(get_le(fixed + 8, 2));
    if (header_.version > format_version) {
      throw TraceError(path + ": trace format version " + std::to_string(header_.version) +
                       " is newer than this hcrhost supports (" + std::to_string(format_version) +
                       ")");
    }
  }
  if (got < fixed_header_size) {
    fail("truncated: the file ends inside its header (" + std::to_string(got) + " of " +
         std::to_string(fixed_header_size) + " bytes)");
  }
  if (header_.version == 0) fail("damaged header: format version 0");
  const auto header_size = static_cast<std::size_t>(get_le(fixed + 10, 2));
  if (header_size < fixed_header_size || header_size > max_header_size) {
    fail("damaged header: header length " + std::to_string(header_size));
  }
  header_.opened_unix_ns = static_cast<std::int64_t>(get_le(fixed + 16, 8));
  header_.opened_monotonic_ns = static_cast<std::int64_t>(get_le(fixed + 24, 8));
  header_.process = static_cast<std::uint32_t>(get_le(fixed + 32, 4));
  std::string text(header_size - fixed_header_size, '\0');
  if (read_some(reinterpret_cast<std::uint8_t*>(text.data()), text.size()) != text.size()) {
    fail("truncated: the file ends inside its header");
  }
  header_.library = text;
  offset_ = header_size;
}

Reader::~Reader() {
  if (file_ != nullptr) std::fclose(file_);
}

std::size_t Reader::read_some(std::uint8_t* into, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const std::size_t k = std::fread(into + got, 1, n - got, file_);
    if (k == 0) break;
    got += k;
  }
  if (got < n && std::ferror(file_)) {
    throw TraceError("cannot read " + path_ + ": " + std::strerror(errno));
  }
  return got;
}

void Reader::fail(const std::string& what) const { throw TraceError(path_ + ": " + what); }

bool Reader::next(Call& call) {
  const std::string where =
      "record " + std::to_string(records_ + 1) + " (at byte " + std::to_string(offset_) + ")";
  std::uint8_t frame[record_frame_size];
  const std::size_t got = read_some(frame, sizeof frame);
  if (got == 0) return false;
  if (got < sizeof frame) {
    fail("truncated: the file ends inside " + where + ", " + std::to_string(got) + " of its " +
         std::to_string(record_frame_size) +
         " frame bytes present; the recording process stopped while writing it");
  }
  const auto length = static_cast<std::uint32_t>(get_le(frame, 4));
  const auto checksum = static_cast<std::uint32_t>(get_le(frame + 4, 4));
  if (length == 0 || length > max_record_body) {
    fail("damaged: " + where + " gives an impossible body length of " + std::to_string(length) +
         " bytes");
  }
  body_.resize(length);
  const std::size_t have = read_some(body_.data(), length);
  if (have < length) {
    fail("truncated: the file ends inside " + where + ", " + std::to_string(have) + " of its " +
         std::to_string(length) +
         " body bytes present; the recording process stopped while writing it");
  }
  if (crc32c(body_.data(), length) != checksum) {
    fail("damaged: " + where + " fails its checksum");
  }
  try {
    decoder_.decode(body_.data(), length, call);
  } catch (const DecodeError& e) {
    fail("damaged: " + where + " does not decode: " + e.what());
  }
  ++records_;
  offset_ += record_frame_size + length;
  body_bytes_ += record_frame_size + length;
  return true;
}

}  // namespace hcrkin::trace
