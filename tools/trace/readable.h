// Records of a trace in readable form, for hcrhost trace-info and the
// difference reports of hcrhost replay.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "trace/call.h"
#include "trace/reader.h"

namespace hcrkin::trace {

// "'R'", "'J'", "byte 0x07" for an equation callback; "IFLAG 2" for a user
// model (its IFLAG on entry).
std::string request_label(const Call& call);

// "QW_HCR_UKINGEQN 'J'".
std::string call_label(const Call& call);

// The name of the variable vector ("X", "XM") and of the residual array
// ("F", "FM") of the call's export.
const char* vector_name(Export e);
const char* residual_name(Export e);

// A double as the shortest decimal that reads back to the same bits, with
// the bits in hexadecimal when `bits` is set (for values that print alike).
std::string real(double v, bool bits = false);

// The text of a host-service argument, quoted, with control and non-ASCII
// bytes (a registration record's zero bytes) escaped.
std::string quoted_text(const std::string& text);

// The wall-clock time `ns` after the UNIX epoch, "2026-12-22 01:02:03.456 UTC".
std::string utc_time(std::int64_t ns);

// A duration in the unit that suits it: "850 ns", "12.3 us", "4.56 ms", "1.23 s".
std::string duration(std::uint64_t ns);

// One host-service call: what the library passed and what the host answered.
std::string service_text(const ServiceRecord& call);

// A record over several lines, each indented by `indent`; arrays show their
// first `values` entries (all when 0).
void print_call(std::ostream& out, const Call& call, std::uint64_t number,
                const std::string& indent, std::size_t values);

}  // namespace hcrkin::trace
