#include "quiet_host.h"

#include <hcrkin/hcrkin_host.h>

#include <cmath>
#include <cstring>

namespace quiet_host {
namespace {

Settings the_settings;

bool is_key(const char* key, std::int64_t key_len, const char* name) {
  const std::size_t len = std::strlen(name);
  return key_len == static_cast<std::int64_t>(len) && std::memcmp(key, name, len) == 0;
}

void fill(char* result, std::int64_t result_len, const char* text) {
  const std::int64_t len = text ? static_cast<std::int64_t>(std::strlen(text)) : 0;
  for (std::int64_t i = 0; i < result_len; ++i) result[i] = i < len ? text[i] : ' ';
}

}  // namespace

Settings& settings() { return the_settings; }

void reset() { the_settings = Settings{}; }

}  // namespace quiet_host

using quiet_host::settings;

extern "C" {

void KSV_EUCINDEX(const char*, int64_t* index, void*, int64_t) {
  ++settings().unit_calls;
  *index = settings().eucindex_index;
}

void KSV_EUCDEF(const char*, char*, int64_t* index, void*, int64_t, int64_t) {
  ++settings().unit_calls;
  *index = settings().eucdef_index;
}

void KSV_EUCCONV(int64_t* index, int64_t*, int64_t*, double* first, double* second, void*, void*,
                 void*) {
  auto& s = settings();
  ++s.unit_calls;
  *first = *index == s.eucindex_index ? s.first_result
           : *index == s.eucdef_index ? s.second_result
                                      : s.default_result;
  *second = 0.0;
}

double KSV_DLN(const double* value) {
  ++settings().dln_calls;
  return std::log(*value);
}

int64_t KSV_INT(const char* key, int64_t key_len) {
  ++settings().setting_calls;
  return quiet_host::is_key(key, key_len, "SPAR") ? settings().spar : 0;
}

void KSV_CHAR(char* result, int64_t result_len, const char* key, int64_t key_len) {
  auto& s = settings();
  ++s.setting_calls;
  const char* text = quiet_host::is_key(key, key_len, "MDIR")  ? s.mdir
                     : quiet_host::is_key(key, key_len, "MDL") ? s.mdl
                                                               : nullptr;
  quiet_host::fill(result, result_len, text);
}

void KSV_MODLINIT(int64_t* word1, char* name7, int64_t*, int64_t*, int64_t*, int64_t* iflag,
                  int64_t) {
  ++settings().modlinit_calls;
  if (settings().on_modlinit) settings().on_modlinit(word1, name7, iflag);
}

}  // extern "C"
