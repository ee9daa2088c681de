/*
 * Wraps the library's exports in forwarding functions that record each call in an Activity before
 * making it and mark it returned afterwards. watched_exports stores the real table and hands out
 * the wrappers, while watch_activity chooses the record; both live in file-level variables,
 * because a plain function pointer carries no state.
 */
#include "activity.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>

namespace hcrkin::conformance {

namespace {

Activity* watched = nullptr;
Exports real;

// Truncates to size - 1 characters and always terminates, so `size` must be at least 1.
void copy(char* to, std::size_t size, std::string_view from) {
  const std::size_t n = std::min(from.size(), size - 1);
  for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  to[n] = '\0';
}

std::string callback_request(const char* request) {
  if (request == nullptr) return "request NULL";
  // Unsigned, so that bytes from 0x80 up print as two hex digits instead of a sign-extended value.
  const auto c = static_cast<unsigned char>(*request);
  if (c >= 0x20 && c < 0x7f) return std::string("request '") + static_cast<char>(c) + "'";
  char code[32];
  std::snprintf(code, sizeof code, "request byte 0x%02x", static_cast<unsigned>(c));
  return code;
}

std::string model_request(const std::int64_t* iflag) {
  if (iflag == nullptr) return "request IFLAG NULL";
  const std::int64_t v = *iflag;
  const char* meaning = v == 1 ? " (initialise)" : v == 2 ? " (evaluate)" : v == 5 ? " (name)" : "";
  return "request IFLAG " + std::to_string(v) + meaning;
}

void note_call(std::size_t index, const std::string& request) {
  if (watched == nullptr) return;
  std::string call(hostkit::export_table[index].name);
  call += " " + request;
  copy(watched->call, sizeof watched->call, call);
  ++watched->calls;
  // Set before the library is entered: if the call crashes or hangs, the record still shows 1 and
  // names the export.
  watched->in_call = 1;
  watched->export_called = static_cast<int>(index);
  // Bit 2 refuses table entry 2, for example. _exit skips exit handlers and stdio flushing, so the
  // record is completed first.
  if ((watched->refused_exports >> index) & 1u) {
    watched->refused = 1;
    ::_exit(kRefusedCallStatus);
  }
}

void note_return() {
  if (watched != nullptr) watched->in_call = 0;
}

// One forwarding function per export, of the export's own type: the request
// is the first argument of an equation callback and IFLAG the last of a user
// model.
template <class Fn>
struct Forward;

template <class... A>
struct Forward<void(A...)> {
  template <auto member, std::size_t index>
  static void call(A... a) {
    const auto args = std::forward_as_tuple(a...);
    // Decided at compile time, so the branch not taken need not suit this export's argument types.
    if constexpr (hostkit::export_table[index].family == hostkit::Family::equation_callback) {
      note_call(index, callback_request(std::get<0>(args)));
    } else {
      note_call(index, model_request(std::get<sizeof...(A) - 1>(args)));
    }
    (real.*member)(a...);
    note_return();
  }
};

}  // namespace

void watch_activity(Activity* activity) { watched = activity; }

void note_check(std::string_view subject, std::string_view check) {
  if (watched == nullptr) return;
  copy(watched->subject, sizeof watched->subject, subject);
  copy(watched->check, sizeof watched->check, check);
}

Exports watched_exports(const Exports& exports) {
  real = exports;
  Exports w;
// A missing export stays null in the watched table, so callers can still detect its absence.
#define HCRKIN_WATCHED(name, type, family, id, member) \
  w.member = exports.member == nullptr                 \
                 ? nullptr                             \
                 : &Forward<type>::template call<&Exports::member, hostkit::export_index::id>;
  HCRKIN_EXPORT_LIST(HCRKIN_WATCHED)
#undef HCRKIN_WATCHED
  return w;
}

}  // namespace hcrkin::conformance
