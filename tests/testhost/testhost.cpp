#include "testhost.h"

#include <hcrkin/hcrkin_host.h>

#include <cmath>
#include <utility>

namespace testhost {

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

std::vector<ServiceCall> Host::calls() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<ServiceCall> Host::calls_of(const std::string& service) const {
  std::vector<ServiceCall> out;
  for (auto& c : calls()) {
    if (c.service == service) out.push_back(c);
  }
  return out;
}

void Host::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

void Host::record(ServiceCall call) {
  if (!logging) return;
  std::lock_guard lock(mutex_);
  log_.push_back(std::move(call));
}

void Host::set_pressure_ratio(double a1, double a2) {
  conversion[eucindex_index] = a1;
  conversion[eucdef_index] = a2;
}

Host& host() {
  static Host* instance = [] {
    auto* h = new Host;
    h->reset();
    return h;
  }();
  return *instance;
}

namespace {

std::string text(const char* chars, std::int64_t len) {
  return len > 0 ? std::string(chars, static_cast<std::size_t>(len)) : std::string();
}

void fill(char* result, std::int64_t len, const std::string& value) {
  for (std::int64_t i = 0; i < len; ++i) {
    result[i] =
        i < static_cast<std::int64_t>(value.size()) ? value[static_cast<std::size_t>(i)] : ' ';
  }
}

}  // namespace
}  // namespace testhost

using testhost::host;
using testhost::ServiceCall;

extern "C" {

void KSV_EUCINDEX(const char* unit, int64_t* index, void* host14, int64_t unit_len) {
  host().log([&] {
    return ServiceCall{"KSV_EUCINDEX",
                       {unit, index, host14},
                       {testhost::text(unit, unit_len)},
                       {unit_len},
                       {},
                       {}};
  });
  *index = host().eucindex_index;
}

void KSV_EUCDEF(const char* unit, char* buffer16, int64_t* index, void* host14, int64_t unit_len,
                int64_t buffer_len) {
  host().log([&] {
    return ServiceCall{"KSV_EUCDEF",
                       {unit, buffer16, index, host14},
                       {testhost::text(unit, unit_len)},
                       {unit_len, buffer_len},
                       {},
                       {}};
  });
  testhost::fill(buffer16, buffer_len, "KG/CM2");
  *index = host().eucdef_index;
}

void KSV_EUCCONV(int64_t* index, int64_t* zero, int64_t* one, double* first, double* second,
                 void* host12, void* host13, void* host14) {
  host().log([&] {
    return ServiceCall{"KSV_EUCCONV",
                       {index, zero, one, first, second, host12, host13, host14},
                       {},
                       {},
                       {*index, *zero, *one},
                       {}};
  });
  auto& h = host();
  auto it = h.conversion.find(*index);
  *first = it != h.conversion.end() ? it->second : h.default_conversion;
  *second = h.second_result;
  if (h.on_eucconv) h.on_eucconv(*index);
}

double KSV_DLN(const double* value) {
  host().log([&] { return ServiceCall{"KSV_DLN", {value}, {}, {}, {}, {*value}}; });
  return host().ln(*value);
}

int64_t KSV_INT(const char* key, int64_t key_len) {
  const std::string k = testhost::text(key, key_len);
  host().log([&] { return ServiceCall{"KSV_INT", {key}, {k}, {key_len}, {}, {}}; });
  auto& s = host().int_settings;
  auto it = s.find(k);
  return it != s.end() ? it->second : 0;
}

void KSV_CHAR(char* result, int64_t result_len, const char* key, int64_t key_len) {
  const std::string k = testhost::text(key, key_len);
  host().log([&] {
    return ServiceCall{"KSV_CHAR", {result, key}, {k}, {result_len, key_len}, {}, {}};
  });
  auto& s = host().char_settings;
  auto it = s.find(k);
  testhost::fill(result, result_len, it != s.end() ? it->second : std::string());
}

void KSV_MODLINIT(int64_t* word1, char* name7, int64_t* word3, int64_t* word4, int64_t* word5,
                  int64_t* iflag, int64_t name_len) {
  host().log([&] {
    return ServiceCall{"KSV_MODLINIT",
                       {word1, name7, word3, word4, word5, iflag},
                       {testhost::text(name7, name_len)},
                       {name_len},
                       {*word1, *iflag},
                       {}};
  });
  if (host().on_modlinit) {
    host().on_modlinit(testhost::Registration{word1, name7, word3, word4, word5, iflag, name_len});
  }
}

}  // extern "C"
