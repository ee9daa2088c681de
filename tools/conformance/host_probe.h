// What the conformance checks need from the host process whose services the
// library under test is bound to. The checks never call a host service
// themselves: they drive the library and then read the host's record of the
// calls the library made. Any host can be checked against: the reference
// host implements this for its own services, the test suite for its test
// host.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hcrkin::conformance {

// One host-service call as the library made it, recorded on entry to the
// service (before the service writes any result).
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
  std::string service;
  std::vector<const void*> addresses;
  std::vector<std::string> texts;
  std::vector<std::int64_t> lengths;
  std::vector<std::int64_t> integers;
  std::vector<double> reals;
};

// The arguments of one KSV_MODLINIT call, handed to a registration script.
struct RegistrationCall {
  std::int64_t* word1;
  char* name;
  std::int64_t* word3;
  std::int64_t* word4;
  std::int64_t* word5;
  std::int64_t* iflag;
  std::int64_t name_len;
};

class HostProbe {
 public:
  virtual ~HostProbe() = default;

  // The record of service calls since the last clear_log().
  virtual void clear_log() = 0;
  virtual std::vector<ServiceCall> log() const = 0;

  // Settings answered by KSV_INT and KSV_CHAR from now on.
  virtual void set_int_setting(const std::string& key, std::int64_t value) = 0;
  virtual void set_char_setting(const std::string& key, const std::string& value) = 0;

  // While a script is set, KSV_MODLINIT runs it in place of the host's own
  // registration logic (still recording the call); nullptr restores the
  // host's own logic.
  virtual void set_registration_script(std::function<void(const RegistrationCall&)> script) = 0;

  // The host data the host hands the reactor block as arguments 12, 13 and
  // 14, and the pressure ratio U (host pressure units per kg/cm2) that its
  // unit services give the block for that data.
  virtual void* host_argument(int position) = 0;
  virtual double pressure_ratio() const = 0;
};

}  // namespace hcrkin::conformance
