/*
 * Turns the raw arguments of a host-service call into a ServiceCall and keeps such records in a
 * log that threads can share. Each builder fills the fields by position, with an empty list for a
 * kind of argument it does not record. By-address arguments are stored as bare pointers, while
 * texts and the numbers read on entry are copied, so those keep their values when the caller's
 * storage changes.
 */
#include "hostkit/service_call.h"

#include <utility>

#include "hostkit/texts.h"

namespace hcrkin::hostkit {

namespace {

// The text as the service reads it (texts.h): empty for a length the host
// does not believe, which the record's lengths keep as given.
std::string text(const char* chars, std::int64_t length) {
  return std::string(text_argument(chars, length));
}

}  // namespace

ServiceCall eucindex_call(const char* unit, const std::int64_t* index, const void* host14,
                          std::int64_t unit_len) {
  return {"KSV_EUCINDEX", {unit, index, host14}, {text(unit, unit_len)}, {unit_len}, {}, {}};
}

ServiceCall eucdef_call(const char* unit, const char* buffer16, const std::int64_t* index,
                        const void* host14, std::int64_t unit_len, std::int64_t buffer_len) {
  // Only the address and length of buffer16 are kept; its characters are not read.
  return {"KSV_EUCDEF",
          {unit, buffer16, index, host14},
          {text(unit, unit_len)},
          {unit_len, buffer_len},
          {},
          {}};
}

ServiceCall eucconv_call(const std::int64_t* index, const std::int64_t* zero,
                         const std::int64_t* one, const double* first, const double* second,
                         const void* host12, const void* host13, const void* host14) {
  // The three integers are dereferenced here, so their pointers must not be null; first and second
  // are recorded as addresses without their values.
  return {"KSV_EUCCONV",
          {index, zero, one, first, second, host12, host13, host14},
          {},
          {},
          {*index, *zero, *one},
          {}};
}

ServiceCall dln_call(const double* value) { return {"KSV_DLN", {value}, {}, {}, {}, {*value}}; }

ServiceCall int_setting_call(const char* key, std::int64_t key_len) {
  return {"KSV_INT", {key}, {text(key, key_len)}, {key_len}, {}, {}};
}

ServiceCall char_setting_call(const char* result, std::int64_t result_len, const char* key,
                              std::int64_t key_len) {
  return {"KSV_CHAR", {result, key}, {text(key, key_len)}, {result_len, key_len}, {}, {}};
}

ServiceCall modlinit_call(const RegistrationCall& c) {
  // Reads *word1 and *iflag now, so build the record before the service writes through them.
  return {"KSV_MODLINIT",
          {c.word1, c.name, c.word3, c.word4, c.word5, c.iflag},
          {text(c.name, c.name_len)},
          {c.name_len},
          {*c.word1, *c.iflag},
          {}};
}

void ServiceLog::record(ServiceCall call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

void ServiceLog::clear() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::vector<ServiceCall> ServiceLog::calls() const {
  std::lock_guard lock(mutex_);
  // The returned copy is complete before the lock is released, so a concurrent record() cannot
  // disturb it.
  return calls_;
}

std::vector<ServiceCall> ServiceLog::calls_of(std::string_view service) const {
  std::lock_guard lock(mutex_);
  std::vector<ServiceCall> out;
  for (const auto& c : calls_) {
    if (c.service == service) out.push_back(c);
  }
  return out;
}

}  // namespace hcrkin::hostkit
