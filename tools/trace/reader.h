// Reading a trace file record by record (docs/trace-format.md). Every fault
// of the file is reported as a TraceError whose message names the file, the
// record and its byte offset, and what was found there: a file that is not a
// trace, a format version newer than this reader, a header that fails its
// checks, a record that is cut short, fails its checksum, does not decode or
// holds more than its export can.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "trace/call.h"
#include "trace/codec.h"

namespace hcrkin::trace {

class TraceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Header {
  std::uint16_t version = 0;
  std::int64_t opened_unix_ns = 0;  // wall clock when the recorder opened the file
  std::int64_t opened_monotonic_ns = 0;
  std::uint32_t process = 0;  // id of the recording process
  std::string library;        // "hcrkin 0.1.0": the recording library's version
};

// How the records of a file ended, once the reader has reached its end.
enum class TraceEnd {
  reading,   // not at the end yet
  closed,    // a closing record: the recording library closed the trace
  unclosed,  // version 2 without a closing record: the file ends at a record boundary
  unmarked,  // version 1, which has no closing record
};

class Reader {
 public:
  // Opens the file and reads its header. Throws TraceError.
  explicit Reader(const std::string& path);
  // Reads a trace held in memory, named `name` in messages (the fuzz target
  // of the reader). The bytes must outlive the reader.
  Reader(std::string name, const std::uint8_t* data, std::size_t size);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  const Header& header() const { return header_; }
  const std::string& path() const { return path_; }

  // Decodes the next record into `call`; false at the end of the records:
  // at a closing record, or at the end of the file when the last record
  // ended exactly there (end() tells which). Throws TraceError on a
  // truncated or damaged record; the reader is of no further use then.
  bool next(Call& call);

  TraceEnd end() const { return end_; }
  // The closing record, once next() has returned false at one.
  const std::optional<Closing>& closing() const { return closing_; }

  std::uint64_t records() const { return records_; }          // decoded so far
  std::uint64_t offset() const { return offset_; }            // of the next record
  std::uint64_t record_bytes() const { return body_bytes_; }  // frames and bodies so far

 private:
  void read_header();
  [[noreturn]] void fail(const std::string& what) const;
  std::size_t read_some(std::uint8_t* into, std::size_t n);

  std::string path_;
  std::FILE* file_ = nullptr;
  const std::uint8_t* memory_ = nullptr;  // or the bytes in memory
  std::size_t memory_size_ = 0;
  std::size_t memory_at_ = 0;
  Header header_;
  Decoder decoder_;
  std::vector<std::uint8_t> body_;
  std::uint64_t records_ = 0;
  std::uint64_t offset_ = 0;
  std::uint64_t body_bytes_ = 0;
  TraceEnd end_ = TraceEnd::reading;
  std::optional<Closing> closing_;
};

// The file header as the recorder writes it, in the newest version (or in
// header.version, for the tests of older files).
std::vector<std::uint8_t> encode_header(const Header& header);

// A record's frame and body as the recorder appends them: the body length,
// the body's CRC-32C and the body.
void append_frame(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& body);

}  // namespace hcrkin::trace
