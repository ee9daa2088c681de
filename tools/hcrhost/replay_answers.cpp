/*
 * Stands in for the host services while a recorded call is replayed. Each service fetches the next
 * recorded service call through next, compares the arguments it was given with the recorded ones,
 * and hands back the recorded results even when the arguments differ. Differences gather as text
 * between begin and end, which returns them; services called outside that span are noted as stray.
 * When no recorded call fits, the service has no recorded answer and falls back to a neutral
 * result or leaves its arguments alone.
 */
#include "replay_answers.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "hostkit/texts.h"
#include "trace/readable.h"

namespace hcrhost::replay {

namespace {

using trace::Call;
using trace::Pointer;
using trace::Service;
using trace::ServiceCall;

// The library under replay is not trusted either: a text length beyond
// what the host believes (hostkit/texts.h) is read and written nowhere, and
// shows as a divergence from the recorded length.
std::string text_of(const char* text, std::int64_t length) {
  return std::string(hcrkin::hostkit::text_argument(text, length));
}

// Copies at most length bytes and adds neither padding nor a terminator: a 2-character text put
// into a buffer of 8 changes the first 2 bytes and leaves the other 6 as they were.
void copy_into(char* to, std::int64_t length, const std::string& text) {
  if (to == nullptr || length <= 0 || !hcrkin::hostkit::text_length_believed(length)) return;
  std::memcpy(to, text.data(), std::min(text.size(), static_cast<std::size_t>(length)));
}

}  // namespace

// Keeps pointers to the call and its arrays, not copies, so both must stay alive and in place
// until end.
void ReplayHost::begin(const Call& call, Arrays& arrays) {
  call_ = &call;
  arrays_ = &arrays;
  made_ = 0;
  divergences_.clear();
}

std::vector<std::string> ReplayHost::end() {
  // Catches only too few calls, for example 2 made where 3 were recorded; surplus calls are
  // already reported one by one in next.
  if (call_ != nullptr && made_ < call_->services.size()) {
    diverge("the library made " + std::to_string(made_) +
            " host-service calls, the recorded call " + std::to_string(call_->services.size()));
  }
  call_ = nullptr;
  arrays_ = nullptr;
  return std::move(divergences_);
}

void ReplayHost::eucindex(const char* unit, std::int64_t* index, void* host14,
                          std::int64_t unit_len) {
  const ServiceCall* s = next(Service::eucindex);
  // next has already noted the reason, so the service only has to leave a defined result behind.
  if (s == nullptr) {
    *index = 0;
    return;
  }
  same("unit text", s->text_in, text_of(unit, unit_len));
  same("unit length", s->ints_in[0], unit_len);
  same_pointer("host argument 14", s->pointers[0], host14);
  *index = s->ints_out[0];
}

void ReplayHost::eucdef(const char* unit, char* buffer16, std::int64_t* index, void* host14,
                        std::int64_t unit_len, std::int64_t buffer_len) {
  const ServiceCall* s = next(Service::eucdef);
  if (s == nullptr) {
    *index = 0;
    return;
  }
  same("unit text", s->text_in, text_of(unit, unit_len));
  same("unit length", s->ints_in[0], unit_len);
  same("buffer length", s->ints_in[1], buffer_len);
  same_pointer("host argument 14", s->pointers[0], host14);
  *index = s->ints_out[0];
  // Bounded by the length passed in this replay, not the recorded one, because the buffer belongs
  // to the library now running.
  copy_into(buffer16, buffer_len, s->text_out);
}

void ReplayHost::eucconv(std::int64_t* index, std::int64_t* zero, std::int64_t* one, double* first,
                         double* second, void* host12, void* host13, void* host14) {
  const ServiceCall* s = next(Service::eucconv);
  // With no recorded conversion to give, NaN is returned so that results computed from it do not
  // look like ordinary numbers.
  if (s == nullptr) {
    *first = *second = std::numeric_limits<double>::quiet_NaN();
    return;
  }
  same("unit index", s->ints_in[0], *index);
  same("second argument", s->ints_in[1], *zero);
  same("third argument", s->ints_in[2], *one);
  same_pointer("host argument 12", s->pointers[0], host12);
  same_pointer("host argument 13", s->pointers[1], host13);
  same_pointer("host argument 14", s->pointers[2], host14);
  *first = s->reals_out[0];
  *second = s->reals_out[1];
}

double ReplayHost::dln(const double* value) {
  const ServiceCall* s = next(Service::dln);
  if (s == nullptr) return std::numeric_limits<double>::quiet_NaN();
  // Comparing bits tells 0.0 from -0.0 and lets a NaN match the same NaN, neither of which a
  // comparison of doubles would do.
  if (bits(s->real_in) != bits(*value)) {
    diverge_here("value recorded " + trace::real(s->real_in, true) + ", replayed " +
                 trace::real(*value, true));
  }
  const std::optional<std::int64_t> at = position_of(value);
  // The position is checked only if the recorded argument lay in X. An empty position differs from
  // any number, so a value now passed from outside X is reported too.
  if (s->pointers[0] == Pointer::x_element && at != s->ints_in[0]) {
    diverge_here("the value was recorded at X(" + std::to_string(s->ints_in[0]) + "), replayed " +
                 (at ? "at X(" + std::to_string(*at) + ")" : "outside X"));
  }
  return s->reals_out[0];
}

std::int64_t ReplayHost::int_setting(const char* key, std::int64_t key_len) {
  const ServiceCall* s = next(Service::int_setting);
  if (s == nullptr) return 0;
  same("key", s->text_in, text_of(key, key_len));
  same("key length", s->ints_in[0], key_len);
  return s->ints_out[0];
}

void ReplayHost::char_setting(char* result, std::int64_t result_len, const char* key,
                              std::int64_t key_len) {
  const ServiceCall* s = next(Service::char_setting);
  if (s == nullptr) {
    hcrkin::hostkit::fill_text(result, result_len, {});
    return;
  }
  same("result length", s->ints_in[0], result_len);
  same("key", s->text_in, text_of(key, key_len));
  same("key length", s->ints_in[1], key_len);
  copy_into(result, result_len, s->text_out);
}

void ReplayHost::modlinit(std::int64_t* word1, char* name7, std::int64_t* word3,
                          std::int64_t* word4, std::int64_t* word5, std::int64_t* iflag,
                          std::int64_t name_len) {
  const ServiceCall* s = next(Service::modlinit);
  // All the arguments keep what the library put there when there is no recorded answer.
  if (s == nullptr) return;
  same("name length", s->ints_in[0], name_len);
  same("word 1", s->ints_in[1], *word1);
  same("name", s->text_in, text_of(name7, name_len));
  same("word 3", s->ints_in[2], *word3);
  same("word 4", s->ints_in[3], *word4);
  same("word 5", s->ints_in[4], *word5);
  same("IFLAG", s->ints_in[5], *iflag);
  // What the recorded host changed, the replay changes: the words, the
  // name and IFLAG the registration service rewrote.
  std::int64_t* words[] = {word1, word3, word4, word5, iflag};
  // ints_in starts with the name length, which ints_out lacks, hence the offset of one: for IFLAG,
  // k = 4 compares ints_out[4] with ints_in[5]. Words the recorded host left unchanged are not
  // written, so a differing value from the library stays as it is.
  for (std::size_t k = 0; k < 5; ++k) {
    if (s->ints_out[k] != s->ints_in[k + 1]) *words[k] = s->ints_out[k];
  }
  if (s->text_out != s->text_in) copy_into(name7, name_len, s->text_out);
}

// Matches calls strictly by order and never searches for a better fit. If eucindex and dln were
// recorded and the library calls dln first, that call is reported and gets no answer, but still
// uses up the first record; the next call is compared with the recorded dln. The pointer returned
// leads into the recorded call and is null when there is no match.
const ServiceCall* ReplayHost::next(Service service) {
  const std::size_t k = made_++;
  current_ = k;
  const std::string called(trace::service_name(service));
  if (call_ == nullptr) {
    // Only the first ten stray calls are kept, so a library that keeps calling cannot grow the
    // list without bound.
    if (stray_.size() < 10)
      stray_.push_back(called + " called while no recorded call was replayed");
    return nullptr;
  }
  if (k >= call_->services.size()) {
    diverge("host-service call " + std::to_string(k + 1) + ": the library called " + called +
            " after the " + std::to_string(call_->services.size()) + " recorded calls");
    return nullptr;
  }
  const ServiceCall& s = call_->services[k];
  if (s.service != service) {
    diverge("host-service call " + std::to_string(k + 1) + ": recorded " +
            std::string(trace::service_name(s.service)) + ", the library called " + called);
    return nullptr;
  }
  return &s;
}

void ReplayHost::diverge(std::string what) { divergences_.push_back(std::move(what)); }

// Usable only after next has returned a record for the current call, since it looks up the service
// name at current_ in the recorded list.
void ReplayHost::diverge_here(const std::string& what) {
  diverge("host-service call " + std::to_string(current_ + 1) + " (" +
          std::string(trace::service_name(call_->services[current_].service)) + "): " + what);
}

void ReplayHost::same(const char* what, std::int64_t recorded, std::int64_t replayed) {
  if (recorded != replayed) {
    diverge_here(std::string(what) + " recorded " + std::to_string(recorded) + ", replayed " +
                 std::to_string(replayed));
  }
}

void ReplayHost::same(const char* what, const std::string& recorded, const std::string& replayed) {
  if (recorded != replayed) {
    diverge_here(std::string(what) + " recorded " + trace::quoted_text(recorded) + ", replayed " +
                 trace::quoted_text(replayed));
  }
}

// Compares the kind of address, not its value, since addresses change from one process to another.
// A recorded host argument 14 replayed as NULL diverges, while a recorded X element that is now
// classified as other is accepted.
void ReplayHost::same_pointer(const char* what, Pointer recorded, const void* replayed) {
  const Pointer got = classify(replayed);
  // Only the host data is known to the replay; any other address matches
  // "an address of its own".
  if (recorded != got && !(recorded == Pointer::x_element && got == Pointer::other)) {
    diverge_here(std::string(what) + ": recorded " + pointer_name(recorded) + ", replayed " +
                 pointer_name(got));
  }
}

std::string ReplayHost::pointer_name(Pointer p) {
  switch (p) {
    case Pointer::null:
      return "NULL";
    case Pointer::host12:
      return "host argument 12";
    case Pointer::host13:
      return "host argument 13";
    case Pointer::host14:
      return "host argument 14";
    // X elements and unclassified addresses share this wording.
    default:
      return "another address";
  }
}

// Gives the number in X of the element p points to, or nothing when p lies outside the array,
// falls between two elements, or no arrays are set. The range test uses integers because ordering
// pointers into unrelated objects has no specified result.
std::optional<std::int64_t> ReplayHost::position_of(const double* p) const {
  if (arrays_ == nullptr || arrays_->x.empty()) return std::nullopt;
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const auto first = reinterpret_cast<std::uintptr_t>(arrays_->x.data());
  if (at < first || at >= first + arrays_->x.size() * sizeof(double)) return std::nullopt;
  if ((at - first) % sizeof(double) != 0) return std::nullopt;
  // A pointer 16 bytes past the start is the third element: 16 / 8 + 1 = 3 with a shift of 0, and
  // 103 with a shift of 100.
  return static_cast<std::int64_t>((at - first) / sizeof(double)) + 1 + arrays_->shift;
}

}  // namespace hcrhost::replay
