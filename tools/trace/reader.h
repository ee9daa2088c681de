// Reading a trace file record by record (docs/trace-format.md). Every fault
// of the file is reported as a TraceError whose message names the file, the
// record and its byte offset, and what is wrong: a file that is not a trace,
// a format version newer than this reader, a truncated or damaged record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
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

class Reader {
 public:
  // Opens the file and reads its header. Throws TraceError.
  explicit Reader(const std::string& path);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  const Header& header() const { return header_; }
  const std::string& path() const { return path_; }

  // Decodes the next record into `call`; false at the end of the file, when
  // the last record ended exactly there. Throws TraceError on a truncated or
  // damaged record; the reader is of no further use then.
  bool next(Call& call);

  std::uint64_t records() const { return records_; }          // decoded so far
  std::uint64_t offset() const { return offset_; }            // of the next record
  std::uint64_t record_bytes() const { return body_bytes_; }  // frames and bodies so far

 private:
  [[noreturn]] void fail(const std::string& what) const;
  std::size_t read_some(std::uint8_t* into, std::size_t n);

  std::string path_;
  std::FILE* file_ = nullptr;
  Header header_;
  Decoder decoder_;
  std::vector<std::uint8_t> body_;
  std::uint64_t records_ = 0;
  std::uint64_t offset_ = 0;
  std::uint64_t body_bytes_ = 0;
};

// The file header as the recorder writes it.
std::vector<std::uint8_t> encode_header(const Header& header);

}  // namespace hcrkin::trace
