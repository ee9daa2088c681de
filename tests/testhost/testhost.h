// A test host: the seven host services the library imports, implemented the
// way a simulator would answer them, with a log of every call so that tests
// can assert the exact sequence a request makes.
//
// One process-wide host, as with a real simulator. Tests configure it through
// host() and reset it between cases (HostFixture does both). The log is
// guarded by a mutex so that threads may call the equation callbacks
// concurrently; the configuration must not change while calls are running.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "hostkit/service_call.h"

namespace testhost {

// One host-service call as the library made it (hostkit/service_call.h
// gives each service's layout).
using ServiceCall = hcrkin::hostkit::ServiceCall;

// Arguments of one KSV_MODLINIT call, for a scripted registration service.
using Registration = hcrkin::hostkit::RegistrationCall;

struct Host {
  // Unit services: KSV_EUCINDEX and KSV_EUCDEF answer these indices;
  // KSV_EUCCONV answers conversion[index] (default_conversion if absent)
  // as its first result and second_result as its second.
  std::int64_t eucindex_index = 31;
  std::int64_t eucdef_index = 47;
  std::map<std::int64_t, double> conversion;
  double default_conversion = 1.0;
  double second_result = -999.0;
  // Called at the end of every KSV_EUCCONV with the index it converted (after
  // the results are written); a test may re-enter the library from here.
  std::function<void(std::int64_t index)> on_eucconv;

  // KSV_DLN
  std::function<double(double)> ln;

  // Settings: KSV_INT answers int_settings[key] (0 if absent), KSV_CHAR
  // answers char_settings[key] blank-padded or cut to the result length.
  std::map<std::string, std::int64_t> int_settings;
  std::map<std::string, std::string> char_settings;

  // Registration service; by default it leaves everything untouched.
  std::function<void(const Registration&)> on_modlinit;

  // When false, nothing is logged (benchmarks).
  bool logging = true;

  void reset();
  std::vector<ServiceCall> calls() const;
  std::vector<ServiceCall> calls_of(const std::string& service) const;
  void clear_log();
  void record(ServiceCall call);
  // Records the call that make() builds, building it only when logging is on,
  // so that a quiet host allocates nothing per service call.
  template <class Make>
  void log(Make make) {
    if (logging) record(make());
  }

  // Conversion factors so that the block's ratio U = A1 / A2 equals u.
  void set_pressure_ratio(double a1, double a2);

 private:
  hcrkin::hostkit::ServiceLog log_;
};

Host& host();

}  // namespace testhost
