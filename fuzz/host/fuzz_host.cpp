/*
 * Answers the library's service calls from one shared Host, which a target fills before an export
 * call and reads afterwards. A service checks its arguments where it can, records an Event and
 * then answers. begin_call has to run before each export call, because the trace and registration
 * counters only grow until it resets them.
 */
#include "fuzz_host.h"

#include <hcrkin/hcrkin_host.h>

#include <cmath>
#include <cstring>

#include "hostkit/services.h"
#include "support/arrays.h"

namespace hcrkin::fuzz::host {

Host& host() {
  static Host instance;
  return instance;
}

// begin_call only rewinds the counter, so the slot is cleared here of what an earlier call left.
// The trace holds 8 events; a ninth aborts.
Event& Host::record(Service s) {
  HCRKIN_FUZZ_CHECK(events < trace.size());  // no export makes this many service calls
  Event& e = trace[events++];
  e = Event{};
  e.service = s;
  return e;
}

namespace {

using hcrkin::hostkit::text_equals;

void run_reentry(Host& h) {
  if (!h.reenter) return;
  const std::function<void()> call = std::move(h.reenter);
  // Cleared before the call runs, so that services reached from the nested call find no hook and
  // do not recurse.
  h.reenter = nullptr;
  call();
}

// At most 4 of the 5 characters are filled, so the zeros from record() end the text.
void copy_key(Event& e, const char* key, std::int64_t len) {
  for (std::int64_t i = 0; i < len && i < 4; ++i) e.key[i] = key[i];
}

// The services, checking their arguments and answering from host().
struct FuzzServices {
  static void eucindex(const char* unit, int64_t* index, void* host14, int64_t unit_len) {
    auto& h = host();
    HCRKIN_FUZZ_CHECK(text_equals(unit, unit_len, "kg/cm2"));
    HCRKIN_FUZZ_CHECK(host14 == h.host14);
    h.record(Service::eucindex);
    *index = h.eucindex_index;
  }

  static void eucdef(const char* unit, char* buffer16, int64_t* index, void* host14,
                     int64_t unit_len, int64_t buffer_len) {
    auto& h = host();
    HCRKIN_FUZZ_CHECK(text_equals(unit, unit_len, "kg/cm2"));
    HCRKIN_FUZZ_CHECK(buffer_len == 16);
    HCRKIN_FUZZ_CHECK(host14 == h.host14);
    h.record(Service::eucdef);
    // The whole buffer is the host's to write: a buffer shorter than 16 is
    // reported by AddressSanitizer here.
    std::memset(buffer16, 'K', 16);
    *index = h.eucdef_index;
  }

  // With the default indices, 31 answers first_result[0] and 47 first_result[1]; if both indices
  // are equal, first_result[0] wins.
  static void eucconv(int64_t* index, int64_t* zero, int64_t* one, double* first, double* second,
                      void* host12, void* host13, void* host14) {
    auto& h = host();
    HCRKIN_FUZZ_CHECK(*zero == 0 && *one == 1);
    HCRKIN_FUZZ_CHECK(host12 == h.host12 && host13 == h.host13 && host14 == h.host14);
    Event& e = h.record(Service::eucconv);
    e.index = *index;
    *first = *index == h.eucindex_index ? h.first_result[0] : h.first_result[1];
    *second = h.second_result;
    // Last, since the nested call reuses the Host: the event and both results must already be in
    // place.
    run_reentry(h);
  }

  static double dln(const double* value) {
    Event& e = host().record(Service::dln);
    e.address = value;
    // Taken before the nested call, so the result depends only on the value found on entry.
    const double ln = std::log(*value);
    run_reentry(host());
    return ln;
  }

  static int64_t int_setting(const char* key, int64_t key_len) {
    auto& h = host();
    HCRKIN_FUZZ_CHECK(text_equals(key, key_len, "SPAR"));
    Event& e = h.record(Service::setting_int);
    copy_key(e, key, key_len);
    return h.spar;
  }

  static void char_setting(char* result, int64_t result_len, const char* key, int64_t key_len) {
    auto& h = host();
    HCRKIN_FUZZ_CHECK(result_len == 80);
    const bool mdir = text_equals(key, key_len, "MDIR");
    HCRKIN_FUZZ_CHECK(mdir || text_equals(key, key_len, "MDL"));
    Event& e = h.record(Service::setting_char);
    copy_key(e, key, key_len);
    e.address = result;
    std::memcpy(result, mdir ? h.mdir : h.mdl, 80);
  }

  static void modlinit(int64_t* word1, char* name7, int64_t* word3, int64_t* word4, int64_t* word5,
                       int64_t* iflag, int64_t name_len) {
    auto& h = host();
    HCRKIN_FUZZ_CHECK(name_len == 7);
    // With initial_first set, call 0 is the initial one and takes steps[0], call 1 takes steps[1],
    // and a third aborts.
    const std::size_t k = h.modlinit_calls++;
    HCRKIN_FUZZ_CHECK(k < h.steps.size());  // at most two registration calls per request
    const bool initial = k == 0 && h.initial_first;
    Event& e = h.record(Service::modlinit);
    e.initial = initial;
    e.word1 = word1;
    e.name = name7;
    e.word3 = word3;
    e.word4 = word4;
    e.word5 = word5;
    e.iflag = iflag;
    // Entry values are saved before the step below overwrites the same memory.
    e.word1_in = *word1;
    e.iflag_in = *iflag;
    std::memcpy(e.name_in.data(), name7, 7);

    const auto& step = h.steps[k];
    if (step.scribble) {
      // The words are the service's own; the model must never read them.
      *word3 = static_cast<std::int64_t>(step.junk);
      *word4 = static_cast<std::int64_t>(step.junk ^ 0x5555);
      *word5 = static_cast<std::int64_t>(step.junk ^ 0xaaaa);
      // Junk 0x41, for example, leaves 8 in word1 and seven 'A's in the name.
      if (!initial) {
        *word1 = static_cast<std::int64_t>(step.junk >> 3);
        std::memset(name7, static_cast<int>(step.junk & 0xff), 7);
      }
    }
    // Applied after the junk, so a chosen word1 replaces the scribbled one.
    if (step.set_word1) *word1 = step.word1;
    if (step.set_iflag) *iflag = step.iflag;
    e.word1_out = *word1;
    e.iflag_out = *iflag;
  }
};

}  // namespace
}  // namespace hcrkin::fuzz::host

HCRKIN_HOSTKIT_DEFINE_SERVICES(hcrkin::fuzz::host::FuzzServices{});
