/*
 * Answers the library's service calls from one process-wide configuration that a test fills in
 * beforehand. Each service logs its arguments before it answers, then writes its results through
 * the caller's pointers or returns them. Settings and conversion indices that were not configured
 * get a fallback value instead of an error. Optional hooks run last, so a test can act in the
 * middle of a request.
 */
#include "testhost.h"

#include <hcrkin/hcrkin_host.h>

#include <cmath>
#include <utility>

#include "hostkit/services.h"

namespace testhost {

// Empty hooks are skipped by the services, but ln is called unconditionally and so needs a real
// function here.
void Host::reset() {
  eucindex_index = 31;
  eucdef_index = 47;
  conversion.clear();
  default_conversion = 1.0;
  second_result = -999.0;
  on_eucconv = nullptr;
  ln = [](double v) { return std::log(v); };
  int_settings.clear();
  char_settings.clear();
  on_modlinit = nullptr;
  logging = true;
  clear_log();
}

std::vector<ServiceCall> Host::calls() const { return log_.calls(); }

std::vector<ServiceCall> Host::calls_of(const std::string& service) const {
  return log_.calls_of(service);
}

void Host::clear_log() { log_.clear(); }

// The flag is tested here as well as in log(), so a direct call also respects it.
void Host::record(ServiceCall call) {
  if (logging) log_.record(std::move(call));
}

// The factors are stored under the indices in force now, so change those first. With the defaults,
// a1 goes to conversion[31] and a2 to conversion[47]; if both indices were equal, a2 would replace
// a1.
void Host::set_pressure_ratio(double a1, double a2) {
  conversion[eucindex_index] = a1;
  conversion[eucdef_index] = a2;
}

// The first call creates the host and resets it, once even when threads race. It is never deleted,
// so it stays usable while other static objects are destroyed.
Host& host() {
  static Host* instance = [] {
    auto* h = new Host;
    h->reset();
    return h;
  }();
  return *instance;
}

namespace {

namespace kit = hcrkin::hostkit;

std::string text(const char* chars, std::int64_t len) {
  return std::string(kit::text_argument(chars, len));
}

// The services, answering from the configuration of host().
struct TestServices {
  static void eucindex(const char* unit, int64_t* index, void* host14, int64_t unit_len) {
    host().log([&] { return kit::eucindex_call(unit, index, host14, unit_len); });
    *index = host().eucindex_index;
  }

  static void eucdef(const char* unit, char* buffer16, int64_t* index, void* host14,
                     int64_t unit_len, int64_t buffer_len) {
    host().log(
        [&] { return kit::eucdef_call(unit, buffer16, index, host14, unit_len, buffer_len); });
    kit::fill_text(buffer16, buffer_len, "KG/CM2");
    *index = host().eucdef_index;
  }

  static void eucconv(int64_t* index, int64_t* zero, int64_t* one, double* first, double* second,
                      void* host12, void* host13, void* host14) {
    // Logged before the hook below runs, so calls made by a re-entrant hook come later in the log.
    host().log(
        [&] { return kit::eucconv_call(index, zero, one, first, second, host12, host13, host14); });
    auto& h = host();
    // find() leaves the map unchanged for an absent index, where operator[] would insert one and
    // break concurrent calls.
    auto it = h.conversion.find(*index);
    *first = it != h.conversion.end() ? it->second : h.default_conversion;
    *second = h.second_result;
    if (h.on_eucconv) h.on_eucconv(*index);
  }

  static double dln(const double* value) {
    host().log([&] { return kit::dln_call(value); });
    return host().ln(*value);
  }

  static int64_t int_setting(const char* key, int64_t key_len) {
    // The key arrives with an explicit length and becomes a string of its own for the map lookup.
    const std::string k = text(key, key_len);
    host().log([&] { return kit::int_setting_call(key, key_len); });
    auto& s = host().int_settings;
    auto it = s.find(k);
    return it != s.end() ? it->second : 0;
  }

  static void char_setting(char* result, int64_t result_len, const char* key, int64_t key_len) {
    const std::string k = text(key, key_len);
    host().log([&] { return kit::char_setting_call(result, result_len, key, key_len); });
    auto& s = host().char_settings;
    auto it = s.find(k);
    // An absent key is answered with empty text, which fills the whole result with blanks.
    kit::fill_text(result, result_len, it != s.end() ? it->second : std::string());
  }

  static void modlinit(int64_t* word1, char* name7, int64_t* word3, int64_t* word4, int64_t* word5,
                       int64_t* iflag, int64_t name_len) {
    // The registration carries the caller's own pointers, so the hook can change the caller's
    // words through them.
    const Registration registration{word1, name7, word3, word4, word5, iflag, name_len};
    host().log([&] { return kit::modlinit_call(registration); });
    if (host().on_modlinit) host().on_modlinit(registration);
  }
};

}  // namespace
}  // namespace testhost

// The object passed here holds no data: its functions are static and reach their state through
// host().
HCRKIN_HOSTKIT_DEFINE_SERVICES(testhost::TestServices{});
