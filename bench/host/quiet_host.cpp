/*
 * Answers the library's host services from one process-wide settings object and counts the calls.
 * A benchmark changes the object through settings(), the services read it on each call, and
 * reset() puts the defaults back. Nothing here synchronizes access, neither to the settings nor to
 * the counters.
 */
#include "quiet_host.h"

#include <hcrkin/hcrkin_host.h>

#include <cmath>

#include "hostkit/services.h"

namespace quiet_host {
namespace {

Settings the_settings;

using hcrkin::hostkit::fill_text;
using hcrkin::hostkit::text_equals;

// The services, answering from the_settings.
struct QuietServices {
  static void eucindex(const char*, int64_t* index, void*, int64_t) {
    ++the_settings.unit_calls;
    *index = the_settings.eucindex_index;
  }

  static void eucdef(const char*, char*, int64_t* index, void*, int64_t, int64_t) {
    ++the_settings.unit_calls;
    *index = the_settings.eucdef_index;
  }

  static void eucconv(int64_t* index, int64_t*, int64_t*, double* first, double* second, void*,
                      void*, void*) {
    auto& s = the_settings;
    // The first index is tested before the second, so if both settings hold the same index,
    // first_result wins. With the defaults, index 1 yields 0.980665 and index 2 yields 1.0.
    ++s.unit_calls;
    *first = *index == s.eucindex_index ? s.first_result
             : *index == s.eucdef_index ? s.second_result
                                        : s.default_result;
    *second = 0.0;
  }

  static double dln(const double* value) {
    ++the_settings.dln_calls;
    return std::log(*value);
  }

  static int64_t int_setting(const char* key, int64_t key_len) {
    ++the_settings.setting_calls;
    return text_equals(key, key_len, "SPAR") ? the_settings.spar : 0;
  }

  static void char_setting(char* result, int64_t result_len, const char* key, int64_t key_len) {
    auto& s = the_settings;
    ++s.setting_calls;
    const char* text = text_equals(key, key_len, "MDIR")  ? s.mdir
                       : text_equals(key, key_len, "MDL") ? s.mdl
                                                          : nullptr;
    // A null mdir or mdl setting is answered like an unknown key, with an empty text.
    fill_text(result, result_len, text != nullptr ? text : "");
  }

  static void modlinit(int64_t* word1, char* name7, int64_t*, int64_t*, int64_t*, int64_t* iflag,
                       int64_t) {
    ++the_settings.modlinit_calls;
    // The callback gets the caller's own pointers, so whatever it writes reaches the library
    // directly.
    if (the_settings.on_modlinit) the_settings.on_modlinit(word1, name7, iflag);
  }
};

}  // namespace

Settings& settings() { return the_settings; }

// Assigning in place keeps references from settings() valid; it also removes any on_modlinit
// callback.
void reset() { the_settings = Settings{}; }

}  // namespace quiet_host

HCRKIN_HOSTKIT_DEFINE_SERVICES(quiet_host::QuietServices{});
