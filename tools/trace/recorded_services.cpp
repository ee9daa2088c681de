// The recording library's host services: the functions the equations of
// its second build call in place of the host's KSV_* (hcrkin_trace_KSV_DLN,
// ...). Each notes the call in the record of the library call that made it,
// with what the library passed and the host's answers, and forwards it to
// the real service of the host process, which stays undefined here as in
// libhcrkin.so.
#include <hcrkin/hcrkin_host.h>

#include <cstdint>
#include <type_traits>

#include "hostkit/services.h"
#include "trace/recording.h"

namespace hcrkin::trace {
namespace {

// Notes one service call: `before` fills in what the library passed,
// `after` the host's answers. Either may throw (a text copy); the record is
// then marked incomplete, and the host's answer reaches the library all the
// same.
template <class Before, class Forward, class After>
auto noted(Service service, Before&& before, Forward&& forward, After&& after) {
  Recording* rec = Recording::current();
  ServiceRecord* note = rec != nullptr ? rec->begin_service(service) : nullptr;
  // The note stays where it is while the host answers: only this call's own
  // services add to its list, and a call of the library that the host makes
  // from inside the service notes its services in a record of its own.
  if (note != nullptr) {
    try {
      before(*note);
    } catch (...) {
      rec->service_failed();
      note = nullptr;
    }
  }
  if constexpr (std::is_void_v<decltype(forward())>) {
    forward();
    if (rec != nullptr) rec->service_answered();
    if (note != nullptr) {
      try {
        after(*note);
      } catch (...) {
        rec->service_failed();
      }
    }
  } else {
    auto result = forward();
    if (rec != nullptr) rec->service_answered();
    if (note != nullptr) {
      try {
        after(*note, result);
      } catch (...) {
        rec->service_failed();
      }
    }
    return result;
  }
}

// The services, noted and forwarded.
struct RecordedServices {
  static void eucindex(const char* unit, int64_t* index, void* host14, int64_t unit_len) {
    noted(
        Service::eucindex,
        [&](ServiceRecord& s) {
          s.ints_in[0] = unit_len;
          s.text_in = text_of(unit, unit_len);
          s.pointers[0] = classify(host14, 14);
        },
        [&] { KSV_EUCINDEX(unit, index, host14, unit_len); },
        [&](ServiceRecord& s) { s.ints_out[0] = *index; });
  }

  static void eucdef(const char* unit, char* buffer16, int64_t* index, void* host14,
                     int64_t unit_len, int64_t buffer_len) {
    noted(
        Service::eucdef,
        [&](ServiceRecord& s) {
          s.ints_in[0] = unit_len;
          s.ints_in[1] = buffer_len;
          s.text_in = text_of(unit, unit_len);
          s.pointers[0] = classify(host14, 14);
        },
        [&] { KSV_EUCDEF(unit, buffer16, index, host14, unit_len, buffer_len); },
        [&](ServiceRecord& s) {
          s.ints_out[0] = *index;
          s.text_out = text_of(buffer16, buffer_len);
        });
  }

  static void eucconv(int64_t* index, int64_t* zero, int64_t* one, double* first, double* second,
                      void* host12, void* host13, void* host14) {
    noted(
        Service::eucconv,
        [&](ServiceRecord& s) {
          s.ints_in = {*index, *zero, *one};
          s.pointers = {classify(host12, 12), classify(host13, 13), classify(host14, 14)};
        },
        [&] { KSV_EUCCONV(index, zero, one, first, second, host12, host13, host14); },
        [&](ServiceRecord& s) {
          s.reals_out = {*first, *second};
        });
  }

  static double dln(const double* value) {
    return noted(
        Service::dln,
        [&](ServiceRecord& s) {
          s.real_in = *value;
          const Recording* rec = Recording::current();
          const auto at = reinterpret_cast<std::uintptr_t>(value);
          const auto x = reinterpret_cast<std::uintptr_t>(rec != nullptr ? rec->x : nullptr);
          const auto offset = static_cast<std::int64_t>(at - x);
          if (x != 0 && offset % static_cast<std::int64_t>(sizeof(double)) == 0) {
            s.pointers[0] = Pointer::x_element;
            s.ints_in[0] = offset / static_cast<std::int64_t>(sizeof(double)) + 1;
          } else {
            s.pointers[0] = Pointer::other;
          }
        },
        [&] { return KSV_DLN(value); },
        [&](ServiceRecord& s, double result) { s.reals_out[0] = result; });
  }

  static int64_t int_setting(const char* key, int64_t key_len) {
    const int64_t answer = noted(
        Service::int_setting,
        [&](ServiceRecord& s) {
          s.ints_in[0] = key_len;
          s.text_in = text_of(key, key_len);
        },
        [&] { return KSV_INT(key, key_len); },
        [&](ServiceRecord& s, int64_t result) { s.ints_out[0] = result; });
    // A user model's evaluation reads XM once its "SPAR" query has answered.
    if (Recording* rec = Recording::current()) capture_model_inputs(*rec);
    return answer;
  }

  static void char_setting(char* result, int64_t result_len, const char* key, int64_t key_len) {
    noted(
        Service::char_setting,
        [&](ServiceRecord& s) {
          s.ints_in[0] = result_len;
          s.ints_in[1] = key_len;
          s.text_in = text_of(key, key_len);
        },
        [&] { KSV_CHAR(result, result_len, key, key_len); },
        [&](ServiceRecord& s) { s.text_out = text_of(result, result_len); });
  }

  static void modlinit(int64_t* word1, char* name7, int64_t* word3, int64_t* word4, int64_t* word5,
                       int64_t* iflag, int64_t name_len) {
    noted(
        Service::modlinit,
        [&](ServiceRecord& s) {
          s.ints_in = {name_len, *word1, *word3, *word4, *word5, *iflag};
          s.text_in = text_of(name7, name_len);
        },
        [&] { KSV_MODLINIT(word1, name7, word3, word4, word5, iflag, name_len); },
        [&](ServiceRecord& s) {
          s.ints_out = {*word1, *word3, *word4, *word5, *iflag, 0};
          s.text_out = text_of(name7, name_len);
        });
  }
};

}  // namespace
}  // namespace hcrkin::trace

HCRKIN_HOSTKIT_DEFINE_SERVICES_AS(hcrkin_trace_, hcrkin::trace::RecordedServices{});
