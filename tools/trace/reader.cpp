/*
 * Writes the header and record frames of a trace, and reads a trace back from a file or from
 * memory, one record at a time. A Reader checks the header while it is constructed; next then
 * takes each record through its frame, body, checksum and decoding, until it returns false and
 * end_ tells how the trace ended. Both sources go through read_some, so the checks are the same
 * for either. Bad input ends in a TraceError naming the file, and for a record also its number and
 * byte offset, which come from records_ and offset_.
 */
#include "trace/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

namespace hcrkin::trace {

namespace {

// `digits` is a minimum width filled with zeros: hex(1, 8) gives "0x00000001".
std::string hex(std::uint64_t v, int digits) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%0*" PRIx64, digits, v);
  return buffer;
}

// The CRC-32C of a header: its bytes up to its length, with the checksum
// field taken as 0.
std::uint32_t header_checksum(std::vector<std::uint8_t> header) {
  // The parameter is a copy, so clearing the field leaves the caller's header as it was. The
  // header must hold at least its fixed part.
  std::memset(header.data() + header_checksum_at, 0, 4);
  return crc32c(header.data(), header.size());
}

}  // namespace

std::vector<std::uint8_t> encode_header(const Header& header) {
  std::vector<std::uint8_t> out(magic.begin(), magic.end());
  // The text is cut to 4096 - 40 = 4056 bytes so that the header length stays within what
  // read_header accepts.
  const std::size_t text = std::min(header.library.size(), max_header_size - fixed_header_size);
  // The fields are appended in file order, and their widths have to add up to the header_*_at
  // offsets: 8 of magic, then 2 + 2 + 4 + 8 + 8 + 4 + 4, which makes 40.
  put_le(out, header.version, 2);
  put_le(out, fixed_header_size + text, 2);
  put_le(out, 0, 4);  // flags
  put_le(out, static_cast<std::uint64_t>(header.opened_unix_ns), 8);
  put_le(out, static_cast<std::uint64_t>(header.opened_monotonic_ns), 8);
  put_le(out, header.process, 4);
  put_le(out, 0, 4);  // version 1: reserved; version 2: the checksum, below
  out.insert(out.end(), header.library.begin(),
             header.library.begin() + static_cast<std::ptrdiff_t>(text));
  if (header.version >= 2) {
    // This comes last because the checksum covers the length and the text too. The bytes go in
    // lowest first, as get_le reads them. A version 1 header keeps the 0 that read_header demands
    // there.
    const std::uint32_t checksum = header_checksum(out);
    for (int i = 0; i < 4; ++i) {
      out[header_checksum_at + static_cast<std::size_t>(i)] =
          static_cast<std::uint8_t>(checksum >> (8 * i));
    }
  }
  return out;
}

void append_frame(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& body) {
  // The length counts the body alone, without the 8 frame bytes. Reader::next refuses a length of
  // 0 or above max_record_body, so a body has to stay within those bounds.
  put_le(out, body.size(), 4);
  put_le(out, crc32c(body.data(), body.size()), 4);
  out.insert(out.end(), body.begin(), body.end());
}

Reader::Reader(const std::string& path) : path_(path) {
  // Without blocking: a FIFO with no writer is refused, not waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw TraceError("cannot open " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // errno is saved first, since close may overwrite it.
    const int error = errno;
    ::close(fd);
    throw TraceError("cannot read " + path + ": " + std::strerror(error));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    fail(S_ISDIR(st.st_mode) ? "a directory, not a trace file"
                             : "not a regular file (a trace is one)");
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // On success the stream owns the descriptor, and fclose closes both; only on failure does the
  // descriptor still have to be closed by itself.
  file_ = ::fdopen(fd, "rb");
  if (file_ == nullptr) {
    const int error = errno;
    ::close(fd);
    throw TraceError("cannot read " + path + ": " + std::strerror(error));
  }
  // The destructor does not run for an object whose constructor throws, so the stream has to be
  // closed here.
  try {
    read_header();
  } catch (...) {
    std::fclose(file_);
    file_ = nullptr;
    throw;
  }
}

// Only the pointer is kept, so the bytes must stay in place for as long as records are read. With
// file_ null, read_some takes its data from this memory.
Reader::Reader(std::string name, const std::uint8_t* data, std::size_t size)
    : path_(std::move(name)), memory_(data), memory_size_(size) {
  read_header();
}

void Reader::read_header() {
  std::vector<std::uint8_t> bytes(fixed_header_size);
  const std::size_t got = read_some(bytes.data(), bytes.size());
  // A file shorter than the magic counts as not a trace, not as a truncated one; only an empty
  // file gets a message of its own.
  if (got < magic.size() || std::memcmp(bytes.data(), magic.data(), magic.size()) != 0) {
    if (got == 0) fail("the file is empty, not a trace");
    fail("not an hcrkin trace: the file does not start with the trace magic \"HCRKTRAC\"");
  }
  // The version comes first: a newer file is refused by its version, whatever
  // else its header holds.
  if (got >= header_version_at + 2) {
    header_.version = static_cast<std::uint16_t>(get_le(&bytes[header_version_at], 2));
    if (header_.version > format_version) {
      throw TraceError(path_ + ": trace format version " + std::to_string(header_.version) +
                       " is newer than this hcrhost supports (" + std::to_string(format_version) +
                       ")");
    }
  }
  // Because the version was checked above, a 10-byte file of version 3 is reported as too new and
  // not as truncated.
  if (got < fixed_header_size) {
    fail("truncated: the file ends inside its header (" + std::to_string(got) + " of " +
         std::to_string(fixed_header_size) + " bytes)");
  }
  if (header_.version < oldest_format_version) {
    fail("damaged header: format version " + std::to_string(header_.version));
  }
  const auto header_size = static_cast<std::size_t>(get_le(&bytes[header_length_at], 2));
  if (header_size < fixed_header_size || header_size > max_header_size) {
    fail("damaged header: a header length of " + std::to_string(header_size) + " bytes (from " +
         std::to_string(fixed_header_size) + " to " + std::to_string(max_header_size) + ")");
  }
  // Growing the vector keeps the fixed part already read, so the checksum can run over the whole
  // header in one piece.
  bytes.resize(header_size);
  const std::size_t text =
      read_some(bytes.data() + fixed_header_size, header_size - fixed_header_size);
  if (text != header_size - fixed_header_size) {
    fail("truncated: the file ends inside its header (" + std::to_string(fixed_header_size + text) +
         " of " + std::to_string(header_size) + " bytes)");
  }
  // The checksum is tested before the remaining fields, so in version 2 a flipped bit in the flags
  // or clocks is reported as a checksum failure. Version 1 has no checksum and relies on the field
  // checks that follow.
  const auto stored = static_cast<std::uint32_t>(get_le(&bytes[header_checksum_at], 4));
  if (header_.version >= 2) {
    if (header_checksum(bytes) != stored) fail("damaged header: it fails its checksum");
  } else if (stored != 0) {
    fail("damaged header: its reserved field (byte " + std::to_string(header_checksum_at) +
         ") holds " + hex(stored, 8) + ", not 0");
  }
  const auto flags = static_cast<std::uint32_t>(get_le(&bytes[header_flags_at], 4));
  if ((flags & ~known_header_flags) != 0) {
    fail("damaged header: flags " + hex(flags, 8) + ", unknown to this reader");
  }
  header_.opened_unix_ns = static_cast<std::int64_t>(get_le(&bytes[header_wall_clock_at], 8));
  header_.opened_monotonic_ns = static_cast<std::int64_t>(get_le(&bytes[header_monotonic_at], 8));
  header_.process = static_cast<std::uint32_t>(get_le(&bytes[header_process_at], 4));
  // The clocks are stored as unsigned 64-bit values; one with its top bit set turns negative in
  // the cast and is refused here.
  if (header_.opened_unix_ns < 0) {
    fail("damaged header: a wall clock of " + std::to_string(header_.opened_unix_ns) +
         " ns, before 1970");
  }
  if (header_.opened_monotonic_ns < 0) {
    fail("damaged header: a monotonic clock of " + std::to_string(header_.opened_monotonic_ns) +
         " ns");
  }
  for (std::size_t i = fixed_header_size; i < header_size; ++i) {
    if (bytes[i] < 0x20 || bytes[i] > 0x7e) {
      fail("damaged header: the library's version text holds the byte " + hex(bytes[i], 2) +
           " (at byte " + std::to_string(i) + ")");
    }
  }
  header_.library.assign(reinterpret_cast<const char*>(bytes.data() + fixed_header_size),
                         header_size - fixed_header_size);
  // The first record starts right after the header; from here on offset_ is the byte position of
  // the next frame.
  offset_ = header_size;
}

Reader::~Reader() {
  if (file_ != nullptr) std::fclose(file_);
}

// Returns fewer than n bytes only at the end of the data: a read error throws instead. Callers
// depend on this when they report a short count as truncation.
std::size_t Reader::read_some(std::uint8_t* into, std::size_t n) {
  if (file_ == nullptr) {
    // memory_at_ never passes memory_size_, so the subtraction cannot wrap around.
    const std::size_t k = std::min(n, memory_size_ - memory_at_);
    if (k > 0) std::memcpy(into, memory_ + memory_at_, k);
    memory_at_ += k;
    return k;
  }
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

// Always throws, so the code after a call to it can take the failed condition as excluded.
void Reader::fail(const std::string& what) const { throw TraceError(path_ + ": " + what); }

bool Reader::next(Call& call) {
  // Once an end has been found, further calls return false without touching the source.
  if (end_ != TraceEnd::reading) return false;
  const std::string where =
      "record " + std::to_string(records_ + 1) + " (at byte " + std::to_string(offset_) + ")";
  std::uint8_t frame[record_frame_size];
  const std::size_t got = read_some(frame, sizeof frame);
  // No bytes at all means the file stops exactly between two records. That is a normal end for
  // version 1, which has no closing record, and an unclosed trace for version 2; 1 to 7 bytes are
  // a truncated frame.
  if (got == 0) {
    end_ = header_.version >= 2 ? TraceEnd::unclosed : TraceEnd::unmarked;
    return false;
  }
  if (got < sizeof frame) {
    fail("truncated: the file ends inside " + where + ", " + std::to_string(got) + " of its " +
         std::to_string(record_frame_size) + " frame bytes present");
  }
  const auto length = static_cast<std::uint32_t>(get_le(frame, 4));
  const auto checksum = static_cast<std::uint32_t>(get_le(frame + 4, 4));
  // Refusing 0 here also guarantees that body_[0] exists when the closing code is looked for.
  if (length == 0 || length > max_record_body) {
    fail("damaged: " + where + " gives an impossible body length of " + std::to_string(length) +
         " bytes");
  }
  // Read in growing pieces: a length that the file does not hold costs what
  // the file holds, not what the length claims.
  std::size_t have = 0;
  while (have < length) {
    // The first piece is at most 65536 bytes and later ones at most double what is there: a body
    // of 200000 bytes is read as 65536, 65536 and 68928.
    const std::size_t piece =
        std::min<std::size_t>(length - have, std::max<std::size_t>(have, 65536));
    body_.resize(have + piece);
    const std::size_t read = read_some(body_.data() + have, piece);
    have += read;
    if (read < piece) break;
  }
  if (have < length) {
    fail("truncated: the file ends inside " + where + ", " + std::to_string(have) + " of its " +
         std::to_string(length) + " body bytes present");
  }
  if (crc32c(body_.data(), length) != checksum) {
    fail("damaged: " + where + " fails its checksum");
  }
  // In version 1 a first byte of 0 has no special meaning here, and the body goes to the decoder
  // like any other.
  if (header_.version >= 2 && body_[0] == closing_code) {
    const std::string at = "the closing record (at byte " + std::to_string(offset_) + ")";
    Closing closing;
    try {
      closing = decode_closing(body_.data(), length);
    } catch (const DecodeError& e) {
      fail("damaged: " + at + " does not decode: " + e.what());
    }
    // The closing record does not count itself, so its number must equal the records returned so
    // far.
    if (closing.records != records_) {
      fail("damaged: " + at + " counts " + std::to_string(closing.records) +
           " records, the file holds " + std::to_string(records_) + " before it");
    }
    // offset_ moves on before the test for trailing bytes, so that the message can give the
    // position where the trace should have ended.
    offset_ += record_frame_size + length;
    std::uint8_t after = 0;
    if (read_some(&after, 1) != 0) {
      fail("damaged: the file goes on after " + at + ", which ends at byte " +
           std::to_string(offset_));
    }
    // The result is stored only after the count and the end of the file have been checked, so
    // TraceEnd::closed stands for a complete trace.
    closing_ = std::move(closing);
    end_ = TraceEnd::closed;
    return false;
  }
  try {
    decoder_.decode(body_.data(), length, call);
  } catch (const DecodeError& e) {
    fail("damaged: " + where + " does not decode: " + e.what());
  }
  // The counters move only once the record has decoded, so an error message names the failing
  // record. body_bytes_ includes the frames: a body of 100 bytes adds 108. The closing record is
  // not in it.
  ++records_;
  offset_ += record_frame_size + length;
  body_bytes_ += record_frame_size + length;
  return true;
}

}  // namespace hcrkin::trace
