// Calls into the plug-in, named and watched. While a call is in progress
// the host knows which export and request it is, so that a crash in the
// plug-in (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) or a call that does not
// return within the time limit ends hcrhost with one message naming both,
// and exit code kExitPluginFault, instead of a bare signal or a hang. Nothing
// a call computes changes: the guard only notes the call and arms a timer.
//
// hcrhost is single-threaded; one call is in progress at a time.
#pragma once

#include <cstdint>

namespace hcrhost {

// Seconds a single call into the plug-in may take (`--timeout`): a call of
// the reactor block or a user model takes microseconds, so only a call that
// does not return reaches it.
inline constexpr double kDefaultCallTimeLimit = 10.0;
void set_call_time_limit(double seconds);
double call_time_limit();

class PluginCall {
 public:
  // An equation callback's request ('R', 'I', 'S', 'J').
  PluginCall(const char* export_name, char request);
  // A user model's request, by its IFLAG.
  PluginCall(const char* export_name, std::int64_t iflag);
  ~PluginCall();
  PluginCall(const PluginCall&) = delete;
  PluginCall& operator=(const PluginCall&) = delete;
};

}  // namespace hcrhost
