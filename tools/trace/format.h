// The trace file of a recorded host session: the constants of its layout,
// shared by the recording library (libhcrkin-trace.so) and the tools that
// read it (hcrhost trace-info, hcrhost replay). docs/trace-format.md is the
// description of the layout; this header and codec.cpp are its definition.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "hostkit/exports.h"
#include "hostkit/services.h"

namespace hcrkin::trace {

// The file starts with this magic and the format version. A reader refuses
// versions newer than its own. Version 1 is the first; version 2 adds the
// header's checksum (in the field version 1 reserves), the closing record
// and the record of NULL host data. The recorder writes the newest; a reader
// reads every version from the oldest.
inline constexpr std::array<char, 8> magic = {'H', 'C', 'R', 'K', 'T', 'R', 'A', 'C'};
inline constexpr std::uint16_t format_version = 2;
inline constexpr std::uint16_t oldest_format_version = 1;

// Fixed part of the file header, in bytes; the library's version text
// follows it, up to the header length the header gives.
inline constexpr std::size_t fixed_header_size = 40;
// The header's longest version text, and so its largest length.
inline constexpr std::size_t max_header_size = 4096;
// Where the header's fields are (docs/trace-format.md).
inline constexpr std::size_t header_version_at = 8;
inline constexpr std::size_t header_length_at = 10;
inline constexpr std::size_t header_flags_at = 12;
inline constexpr std::size_t header_wall_clock_at = 16;
inline constexpr std::size_t header_monotonic_at = 24;
inline constexpr std::size_t header_process_at = 32;
// Version 1: reserved, 0. Version 2: the CRC-32C of the whole header (its
// length as the header gives it) with these four bytes taken as 0.
inline constexpr std::size_t header_checksum_at = 36;
// Header flags a reader knows: none yet. A header with any set is refused,
// not misread.
inline constexpr std::uint32_t known_header_flags = 0;

// Each record is framed by its body length and the CRC-32C of its body.
inline constexpr std::size_t record_frame_size = 8;

// Bounds a reader applies before it allocates anything: no record body, no
// array of a record and no text of a host-service call is longer.
inline constexpr std::uint32_t max_record_body = 1u << 28;
inline constexpr std::uint64_t max_array_length = 1u << 22;
inline constexpr std::int64_t max_text_capture = 4096;  // longer texts are cut to this
// No call of the library makes more than a few host-service calls of its own
// (a host's calls of the library from inside a service are records of their
// own).
inline constexpr std::uint64_t max_services_per_call = 64;

// Version 2: the body of the record that closes a trace starts with this
// byte where another record gives its export. The recording library writes
// it when it is unloaded (or the process exits), or when it stops recording
// early; nothing follows it. A trace without one was not closed: the file
// ends where the recording did, for whatever reason.
inline constexpr std::uint8_t closing_code = 0;
enum class Ending : std::uint8_t {
  unloaded = 0,  // every call until the library was unloaded is in the file
  stopped = 1,   // the recorder stopped early; the closing record says why
};

// The exports, by the code a record gives them: their position in the
// export list (hostkit/export_list.h), counted from 1. Export::ukingeqn, ...
enum class Export : std::uint8_t {
#define HCRKIN_TRACE_EXPORT_CODE(name, type, family, id, member) id = hostkit::export_index::id + 1,
  HCRKIN_EXPORT_LIST(HCRKIN_TRACE_EXPORT_CODE)
#undef HCRKIN_TRACE_EXPORT_CODE
};
inline constexpr int export_count = static_cast<int>(hostkit::export_count);
constexpr bool is_valid_export(std::uint8_t code) { return code >= 1 && code <= export_count; }
std::string_view export_name(Export e);
constexpr const hostkit::ExportInfo& export_info(Export e) {
  return hostkit::export_table[static_cast<std::size_t>(e) - 1];
}
constexpr bool is_user_model(Export e) {
  return export_info(e).family == hostkit::Family::user_model;
}
// The user models, numbered from 0 in the order of the list: each has an XM
// of its own.
inline constexpr std::size_t user_model_count = [] {
  std::size_t n = 0;
  for (const auto& info : hostkit::export_table) n += info.family == hostkit::Family::user_model;
  return n;
}();
constexpr std::size_t user_model_number(Export e) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 1 < static_cast<std::size_t>(e); ++i) {
    n += hostkit::export_table[i].family == hostkit::Family::user_model;
  }
  return n;
}

// Integer and flag arguments of a call, each recorded only when the library
// reads it. Flags keep their first byte (the library reads no other); RPAR(2)
// keeps the bits of its double.
enum class Argument : std::uint8_t {
  n = 1,       // QW_HCR_UKINGEQN component count
  irxn = 2,    // QW_HCR_UKINRATE reaction number
  lrev = 3,    // first byte of LREV
  lrevr = 4,   // first byte of LREVR
  icomp1 = 5,  // ICOMP(1), the reactant
  icomp2 = 6,  // ICOMP(2), the component raised to the exponent
  iprod1 = 7,  // IPROD(1), the product of the reverse term
  rpar2 = 8,   // RPAR(2), the exponent q of the reverse term (double bits)
  iflag = 9,   // user models: IFLAG on entry
  // Version 2, QW_HCR_UKINGEQN: which of the host arguments 12, 13, 14 the
  // host passed as NULL (bits 0, 1, 2); recorded only when one was.
  host_null = 10,
};
inline constexpr int argument_count = 10;
std::string_view argument_name(Argument a);

// The outputs a record holds, as bits of its output mask.
enum Output : std::uint8_t {
  output_nz = 1u << 0,
  output_f = 1u << 1,  // F, or FM for a user model
  output_irow = 1u << 2,
  output_jcol = 1u << 3,
  output_jval = 1u << 4,
  output_iflag = 1u << 5,
};

// Record flags.
enum RecordFlag : std::uint8_t {
  // The call was made from inside a host service, while another call of the
  // library was running on the same thread.
  flag_nested = 1u << 0,
  // The recorder could not capture everything (an array too long to record,
  // or no memory); the record is kept for the count but not replayed.
  flag_incomplete = 1u << 1,
};

// The host services, by the code a record gives them: their position in the
// service list (hostkit/export_list.h), counted from 1.
enum class Service : std::uint8_t {
#define HCRKIN_TRACE_SERVICE_CODE(name, type, id) id = hostkit::service_index::id + 1,
  HCRKIN_SERVICE_LIST(HCRKIN_TRACE_SERVICE_CODE)
#undef HCRKIN_TRACE_SERVICE_CODE
};
inline constexpr int service_count = static_cast<int>(hostkit::service_count);
std::string_view service_name(Service s);
constexpr bool is_valid_service(std::uint8_t code) { return code >= 1 && code <= service_count; }

// How a pointer a host service received relates to the call that made it:
// the host data the host handed the reactor block as arguments 12 to 14
// (which the block must pass on unchanged), an element of the call's X, or
// neither.
enum class Pointer : std::uint8_t {
  null = 0,
  other = 1,
  x_element = 2,
  host12 = 12,
  host13 = 13,
  host14 = 14,
};
constexpr bool is_valid_pointer(std::uint8_t code) {
  return code <= 2 || (code >= 12 && code <= 14);
}

// What each service's record holds, in this order: the integers the library
// passed (by value or by address, read on entry), the text it passed (cut to
// max_text_capture), the pointers it passed, the real it passed, and then the
// host's answers: integers written or returned, reals written or returned,
// the text written. Unused fields are absent from the record.
struct ServiceSchema {
  Service service;
  std::uint8_t ints_in;
  bool text_in;
  std::uint8_t pointers;
  bool real_in;
  std::uint8_t ints_out;
  std::uint8_t reals_out;
  bool text_out;
};

// clang-format off
//  ints_in:  EUCINDEX unit length; EUCDEF unit and buffer lengths; EUCCONV *index, *zero, *one;
//            DLN the position in X of the value (0 when not an element of X); INT key length;
//            CHAR result and key lengths; MODLINIT name length, *word1, *word3, *word4, *word5,
//            *iflag.
//  pointers: EUCINDEX, EUCDEF host14; EUCCONV host12, host13, host14; DLN the value.
//  ints_out: EUCINDEX, EUCDEF *index; INT the result; MODLINIT *word1, *word3, *word4, *word5,
//            *iflag after the call.
//  reals:    DLN *value in, the result out; EUCCONV *first and *second out.
//  text:     in: the unit text, the key, the name before the call; out: EUCDEF's 16-character
//            buffer, CHAR's result area, MODLINIT's name after the call.
inline constexpr std::array<ServiceSchema, service_count> service_schemas{{
  // service                ints_in text_in pointers real_in ints_out reals_out text_out
  {Service::eucindex,       1,      true,   1,       false,  1,       0,        false},
  {Service::eucdef,         2,      true,   1,       false,  1,       0,        true },
  {Service::eucconv,        3,      false,  3,       false,  0,       2,        false},
  {Service::dln,            1,      false,  1,       true,   0,       1,        false},
  {Service::int_setting,    1,      true,   0,       false,  1,       0,        false},
  {Service::char_setting,   2,      true,   0,       false,  0,       0,        true },
  {Service::modlinit,       6,      true,   0,       false,  5,       0,        true },
}};
// clang-format on
inline constexpr std::size_t max_service_ints = 6;
inline constexpr std::size_t max_service_pointers = 3;
inline constexpr std::size_t max_service_reals = 2;

constexpr const ServiceSchema& schema(Service s) {
  return service_schemas[static_cast<std::size_t>(s) - 1];
}
static_assert(
    [] {
      for (std::size_t i = 0; i < service_schemas.size(); ++i) {
        if (static_cast<std::size_t>(service_schemas[i].service) != i + 1) return false;
      }
      return true;
    }(),
    "one schema per service, in the order of the service list");

}  // namespace hcrkin::trace
