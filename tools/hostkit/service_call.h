// The record of one host-service call as the library made it, which a host
// that logs its services keeps (the test host, the reference host) and the
// conformance checks read; and the arguments of one registration call, which
// a scripted registration service is handed.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace hcrkin::hostkit {

// One call, recorded on entry to the service (before the service writes any
// result). Texts are the characters the library passed, cut to their
// lengths, zero bytes included; a text whose length the host does not
// believe (texts.h: negative, or beyond max_text_length) is recorded empty,
// and its length as given.
//   KSV_EUCINDEX addresses {unit, index, host14}, texts {unit}, lengths {unit_len}
//   KSV_EUCDEF   addresses {unit, buffer16, index, host14}, texts {unit},
//                lengths {unit_len, buffer_len}
//   KSV_EUCCONV  addresses {index, zero, one, first, second, host12, host13,
//                host14}, integers {*index, *zero, *one}
//   KSV_DLN      addresses {value}, reals {*value}
//   KSV_INT      addresses {key}, texts {key}, lengths {key_len}
//   KSV_CHAR     addresses {result, key}, texts {key}, lengths {result_len, key_len}
//   KSV_MODLINIT addresses {word1, name7, word3, word4, word5, iflag},
//                texts {name7}, lengths {name_len}, integers {*word1, *iflag}
struct ServiceCall {
  std::string service;                 // "KSV_EUCINDEX", ...
  std::vector<const void*> addresses;  // by-address arguments, in order
  std::vector<std::string> texts;      // text arguments
  std::vector<std::int64_t> lengths;   // trailing text lengths, in order
  std::vector<std::int64_t> integers;  // integer arguments read on entry
  std::vector<double> reals;           // real arguments read on entry
};

// The arguments of one KSV_MODLINIT call.
struct RegistrationCall {
  std::int64_t* word1;  // NINIT on the initial call, IREG1 on the per-call one
  char* name;           // MDLNAM or MDLNM2, name_len (7) characters
  std::int64_t* word3;
  std::int64_t* word4;
  std::int64_t* word5;
  std::int64_t* iflag;
  std::int64_t name_len;
};

// The record of each service's call, laid out as above.
ServiceCall eucindex_call(const char* unit, const std::int64_t* index, const void* host14,
                          std::int64_t unit_len);
ServiceCall eucdef_call(const char* unit, const char* buffer16, const std::int64_t* index,
                        const void* host14, std::int64_t unit_len, std::int64_t buffer_len);
ServiceCall eucconv_call(const std::int64_t* index, const std::int64_t* zero,
                         const std::int64_t* one, const double* first, const double* second,
                         const void* host12, const void* host13, const void* host14);
ServiceCall dln_call(const double* value);
ServiceCall int_setting_call(const char* key, std::int64_t key_len);
ServiceCall char_setting_call(const char* result, std::int64_t result_len, const char* key,
                              std::int64_t key_len);
ServiceCall modlinit_call(const RegistrationCall& call);

// A log of service calls that several threads may append to at once (the
// equation callbacks may run concurrently, and with them their services).
class ServiceLog {
 public:
  void record(ServiceCall call);
  void clear();
  std::vector<ServiceCall> calls() const;
  std::vector<ServiceCall> calls_of(std::string_view service) const;

 private:
  mutable std::mutex mutex_;
  std::vector<ServiceCall> calls_;
};

}  // namespace hcrkin::hostkit
