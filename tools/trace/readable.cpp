/*
 * Turns decoded trace calls and their host-service records into text. print_call is the top of the
 * chain: it writes one call to a stream over several indented lines, taking the heading from
 * call_label and duration, the arrays from print_list and print_values, and a line for each host
 * service from service_text. Doubles go through real, which keeps enough digits to tell two values
 * apart, and captured text goes through quoted_text, which escapes unprintable bytes so that a
 * record cannot break the line layout. The functions share no state, so they can be called in any
 * order.
 */
#include "trace/readable.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>

namespace hcrkin::trace {

std::string request_label(const Call& call) {
  if (is_user_model(call.export_id)) {
    // The argument is null when the record holds no IFLAG; the label then shows a question mark
    // instead of a number.
    const ArgumentValue* iflag = call.argument(Argument::iflag);
    return iflag != nullptr ? "IFLAG " + std::to_string(iflag->value) : "IFLAG ?";
  }
  const auto b = call.request;
  // Only visible ASCII is shown as a character: 0x4a gives 'J', while a space gives "byte 0x20"
  // and the quote itself "byte 0x27", which would be hard to read between quotes.
  if (b >= 0x21 && b < 0x7f && b != '\'') return std::string("'") + static_cast<char>(b) + "'";
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "byte 0x%02x", static_cast<unsigned>(b));
  return buffer;
}

std::string call_label(const Call& call) {
  return std::string(export_name(call.export_id)) + " " + request_label(call);
}

const char* vector_name(Export e) { return is_user_model(e) ? "XM" : "X"; }
const char* residual_name(Export e) { return is_user_model(e) ? "FM" : "F"; }

std::string real(double v, bool bits) {
  char buffer[64];
  // The shortest of %.15g, %.16g and %.17g that reads back to the same double.
  for (int digits = 15; digits <= 17; ++digits) {
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, v);
    // Comparing bits instead of values keeps -0 apart from 0. For example, 0.1 stops at 15 digits,
    // while the sum 0.1 + 0.2 needs all 17 and prints as 0.30000000000000004. A NaN whose bits the
    // text does not carry runs through to 17 digits and still prints as a NaN.
    if (std::bit_cast<std::uint64_t>(std::strtod(buffer, nullptr)) ==
        std::bit_cast<std::uint64_t>(v)) {
      break;
    }
  }
  std::string s = buffer;
  if (bits) {
    std::snprintf(buffer, sizeof buffer, " (0x%016" PRIx64 ")", std::bit_cast<std::uint64_t>(v));
    s += buffer;
  }
  return s;
}

std::string quoted_text(const std::string& text) {
  std::string out = "\"";
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative, and the
  // hexadecimal escape would be sign-extended to more than two digits.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned>(c));
      out += buffer;
    }
  }
  return out + "\"";
}

std::string utc_time(std::int64_t ns) {
  const std::time_t seconds = static_cast<std::time_t>(ns / 1000000000);
  std::tm tm{};
  // Negative times are turned away because division and remainder truncate toward zero, which
  // would give negative milliseconds below.
  if (gmtime_r(&seconds, &tm) == nullptr || ns < 0) return "(not a calendar time)";
  char buffer[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets. Milliseconds are cut, not
  // rounded, so 1999999999 ns ends in 01.999.
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d UTC", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>((ns / 1000000) % 1000));
  return buffer;
}

std::string duration(std::uint64_t ns) {
  char buffer[32];
  const double v = static_cast<double>(ns);
  // Below 1000 ns the integer is printed exactly; larger values are rounded to three significant
  // digits, or four for seconds. So 12345 becomes "12.3 us" and 1234567890 becomes "1.235 s".
  if (ns < 1000) {
    std::snprintf(buffer, sizeof buffer, "%" PRIu64 " ns", ns);
  } else if (ns < 1000000) {
    std::snprintf(buffer, sizeof buffer, "%.3g us", v / 1e3);
  } else if (ns < 1000000000) {
    std::snprintf(buffer, sizeof buffer, "%.3g ms", v / 1e6);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.4g s", v / 1e9);
  }
  return buffer;
}

namespace {

std::string pointer_text(Pointer p) {
  switch (p) {
    case Pointer::null:
      return "NULL";
    case Pointer::other:
      return "an address of its own";
    case Pointer::x_element:
      return "an element of X";
    case Pointer::host12:
      return "host argument 12";
    case Pointer::host13:
      return "host argument 13";
    case Pointer::host14:
      return "host argument 14";
  }
  return "?";
}

std::string i64(std::int64_t v) { return std::to_string(v); }

// The host arguments a NULL-host-data argument names: "12, 14".
std::string host_null_text(std::int64_t bits) {
  std::string s;
  for (int k = 0; k < 3; ++k) {
    // Bit k stands for host argument 12 + k, so the value 5 (bits 0 and 2) gives "arguments 12,
    // 14". When none of the three bits is set, the raw number is returned instead.
    if (((bits >> k) & 1) == 0) continue;
    s += (s.empty() ? "" : ", ") + std::to_string(12 + k);
  }
  return s.empty() ? std::to_string(bits) : "arguments " + s;
}

}  // namespace

std::string service_text(const ServiceRecord& s) {
  std::ostringstream o;
  o << service_name(s.service) << "(";
  // The indexes into ints_in, pointers, ints_out and reals_out follow the field order described at
  // service_schemas in format.h. A change of that order has to be made here as well, or values
  // appear under the wrong names.
  switch (s.service) {
    case Service::eucindex:
      o << quoted_text(s.text_in) << ", length " << s.ints_in[0] << ", host14 "
        << pointer_text(s.pointers[0]) << ") -> index " << s.ints_out[0];
      break;
    case Service::eucdef:
      o << quoted_text(s.text_in) << ", lengths " << s.ints_in[0] << " and " << s.ints_in[1]
        << ", host14 " << pointer_text(s.pointers[0]) << ") -> index " << s.ints_out[0]
        << ", buffer " << quoted_text(s.text_out);
      break;
    case Service::eucconv:
      o << "index " << s.ints_in[0] << ", " << s.ints_in[1] << ", " << s.ints_in[2] << ", hosts "
        << pointer_text(s.pointers[0]) << ", " << pointer_text(s.pointers[1]) << ", "
        << pointer_text(s.pointers[2]) << ") -> first " << real(s.reals_out[0]) << ", second "
        << real(s.reals_out[1]);
      break;
    case Service::dln:
      o << real(s.real_in) << " at ";
      // The position in ints_in[0] means something only for an element of X; for other pointers it
      // is 0, so the kind of pointer is printed instead.
      if (s.pointers[0] == Pointer::x_element) {
        o << "X(" << s.ints_in[0] << ")";
      } else {
        o << pointer_text(s.pointers[0]);
      }
      o << ") -> " << real(s.reals_out[0]);
      break;
    case Service::int_setting:
      o << quoted_text(s.text_in) << ", length " << s.ints_in[0] << ") -> " << s.ints_out[0];
      break;
    case Service::char_setting:
      o << "result length " << s.ints_in[0] << ", " << quoted_text(s.text_in) << ", length "
        << s.ints_in[1] << ") -> " << quoted_text(s.text_out);
      break;
    case Service::modlinit:
      // The name length takes ints_in[0], so the inputs are shifted by one against the answers:
      // word1 is ints_in[1] before the call and ints_out[0] after it, IFLAG is ints_in[5] and
      // ints_out[4].
      o << "word1 " << s.ints_in[1] << ", name " << quoted_text(s.text_in) << ", words "
        << s.ints_in[2] << " " << s.ints_in[3] << " " << s.ints_in[4] << ", IFLAG " << s.ints_in[5]
        << ", length " << s.ints_in[0] << ") -> word1 " << s.ints_out[0] << ", name "
        << quoted_text(s.text_out) << ", words " << s.ints_out[1] << " " << s.ints_out[2] << " "
        << s.ints_out[3] << ", IFLAG " << s.ints_out[4];
      break;
  }
  return o.str();
}

namespace {

// Prints the full count and then at most `limit` entries, so a list of 5 with limit 3 reads "IROW
// 5: 1 2 3 ...". The callback gets the index, not the element, which lets print_values draw on two
// parallel arrays.
template <class T, class Format>
void print_list(std::ostream& out, const std::string& label, const std::vector<T>& v,
                std::size_t limit, Format format) {
  out << label << " " << v.size() << ":";
  const std::size_t shown = limit == 0 ? v.size() : std::min(limit, v.size());
  for (std::size_t i = 0; i < shown; ++i) out << " " << format(i);
  if (shown < v.size()) out << " ...";
  out << "\n";
}

void print_values(std::ostream& out, const std::string& label, const char* vector, const Values& v,
                  std::size_t limit) {
  // The list runs over the positions and takes the value at the same index, so both arrays must
  // have the same length.
  print_list(out, label, v.positions, limit, [&](std::size_t i) {
    return std::string(vector) + "(" + i64(v.positions[i]) + ") = " + real(v.values[i]);
  });
}

}  // namespace

void print_call(std::ostream& out, const Call& c, std::uint64_t number, const std::string& indent,
                std::size_t values) {
  out << indent << "#" << number << "  " << call_label(c) << "  at +" << duration(c.start_ns)
      << ", took " << duration(c.duration_ns) << ", thread " << c.thread;
  if ((c.flags & flag_nested) != 0) out << ", called from inside a host service";
  if ((c.flags & flag_incomplete) != 0) out << ", INCOMPLETE (not replayable)";
  out << "\n";
  const std::string in = indent + "    ";
  if (!c.arguments.empty()) {
    out << in << "arguments";
    for (const auto& a : c.arguments) {
      out << "  " << argument_name(a.argument) << " = ";
      if (a.argument == Argument::rpar2) {
        // The argument holds the bits of a double in an integer; printing it as a number would
        // show a meaningless integer.
        out << real(std::bit_cast<double>(a.value));
      } else if (a.argument == Argument::host_null) {
        out << host_null_text(a.value);
      } else {
        out << a.value;
      }
    }
    out << "\n";
  }
  if (!c.index_entries.empty()) {
    out << in << "index record";
    for (const auto& r : c.index_entries) out << "  R(" << r.entry << ") = " << r.value;
    out << "\n";
  }
  const char* x = vector_name(c.export_id);
  if (c.reads.size() > 0) print_values(out, in + "read   " + x, x, c.reads, values);
  if (c.writes.size() > 0) print_values(out, in + "wrote  " + x, x, c.writes, values);
  // Outputs are chosen by the record's mask, not by their size: an array that was recorded but is
  // empty still prints with a count of 0, which differs from one that was not recorded. Reads and
  // writes have no such bit and are left out when empty.
  if (c.has(output_nz)) out << in << "NZ = " << c.nz << "\n";
  if (c.has(output_f)) {
    const char* f = residual_name(c.export_id);
    print_list(out, in + f, c.f, values, [&](std::size_t i) {
      return std::string(f) + "(" + i64(static_cast<std::int64_t>(i + 1)) + ") = " + real(c.f[i]);
    });
  }
  if (c.has(output_irow)) {
    print_list(out, in + "IROW", c.irow, values, [&](std::size_t i) { return i64(c.irow[i]); });
  }
  if (c.has(output_jcol)) {
    print_list(out, in + "JCOL", c.jcol, values, [&](std::size_t i) { return i64(c.jcol[i]); });
  }
  if (c.has(output_jval)) {
    print_list(out, in + "JVAL", c.jval, values, [&](std::size_t i) { return real(c.jval[i]); });
  }
  if (c.has(output_iflag)) out << in << "IFLAG on return = " << c.iflag << "\n";
  // The padding is as wide as "services ", so later services line up under the first. The `values`
  // limit does not apply here: each service is printed.
  for (std::size_t i = 0; i < c.services.size(); ++i) {
    out << in << (i == 0 ? "services " : "         ") << service_text(c.services[i]) << "\n";
  }
}

}  // namespace hcrkin::trace
