// Calls into the plug-in, named and watched. While a call is in progress
// the host knows which export and request it is, so that a crash in the
// plug-in (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT), a call that does not
// return within the time limit, or a host service the plug-in misuses from
// inside the call (host_services.h) is reported with one message naming
// both, instead of a bare signal, a hang or a read out of bounds. The
// loading of the library is watched the same way. Nothing a call computes
// changes.
//
// The guard costs a few stores per call and no system call: the signal
// handlers are installed once, with the first call, and a watchdog thread
// started then samples the call in progress (its sequence number) a few
// times per time limit; a call still in progress after the limit is a hang.
// The messages are put together only when a fault happens, by the handler
// or the watchdog, from the names the call noted.
//
// The host library reports a fault; what becomes of the process is the front
// end's choice (set_fault_exit). After a crash or a hang nothing of the
// process can be trusted, so it ends, with the status the front end set.
//
// Watched calls are made one at a time: from hcrhost's one thread, or (a
// sweep's user-model calls) from worker threads under one lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "hostkit/exports.h"

namespace hcrhost {

// An answer of the plug-in the host cannot use: a count beyond the host's
// arrays, a position outside X or a row outside the block, an output left
// unwritten, a request flag changed. The message names the export and the
// request.
class ProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Seconds a single call into the plug-in may take (`--timeout`): a call of
// the reactor block or a user model takes microseconds, so only a call that
// does not return reaches it. Set before the first call.
inline constexpr double kDefaultCallTimeLimit = 10.0;
void set_call_time_limit(double seconds);
double call_time_limit();

// Whether calls are watched (the default). A host that runs inside another
// program with signals and threads of its own (the Python package) turns the
// watch off before its first call; the calls are then made as they are,
// from any thread, and nothing is installed or started.
void set_calls_watched(bool on);

// How the process ends after a fault in a watched call, once the message is
// on stderr: with exit status `status` (hcrhost sets kExitPluginFault). Until
// a front end sets one, a crash takes the signal's own course, a hang ends
// the process by SIGALRM, and a misused service is only reported (the
// service reads and writes none of the text it was handed).
void set_fault_exit(int status);

class PluginCall {
 public:
  // An equation callback's request ('R', 'I', 'S', 'J'). `export_name`
  // lives as long as the process (a literal, the export list's names).
  PluginCall(const char* export_name, char request) noexcept
      : began_(begin(export_name, static_cast<unsigned char>(request), kRequest)) {}
  // A user model's request, by its IFLAG.
  PluginCall(const char* export_name, std::int64_t iflag) noexcept
      : began_(begin(export_name, iflag, kIflag)) {}
  // The loading of the library at `path`, which runs its initialisers.
  static PluginCall loading(const std::string& path);
  ~PluginCall() {
    if (began_) end();
  }
  PluginCall(const PluginCall&) = delete;
  PluginCall& operator=(const PluginCall&) = delete;

  // How the request of the call is named: an equation callback's request
  // byte, a user model's IFLAG, or none (`what` says it all).
  enum Kind : unsigned char { kRequest, kIflag, kText };

 private:
  explicit PluginCall(const char* text) noexcept : began_(begin(text, 0, kText)) {}
  // Notes the call (false: not watched, or a call is already in progress).
  static bool begin(const char* what, std::int64_t request, Kind kind) noexcept;
  static void end() noexcept;
  bool began_;
};

// The exports of a loaded library, each wrapped so that every call through
// it is a PluginCall naming the export and the request (an equation
// callback's request, a user model's IFLAG), then forwarded to `exports`.
// The wrappers call the exports given to the latest watched_exports: one
// library's at a time, as hcrhost loads one.
hcrkin::hostkit::Exports watched_exports(const hcrkin::hostkit::Exports& exports);

// Whether a watched call into the plug-in is in progress on this thread (a
// host service called now was called by the plug-in from inside it).
bool in_plugin_call();

// The host's misuse stop (host_services.h), installed with the first call:
// while a call is in progress, and once a front end has set the fault exit,
// it ends the process with one message naming the call and `misuse` (what
// the plug-in handed a host service), since the plug-in broke the service's
// protocol in a way that leaves no answer to trust; otherwise it returns.
void stop_for_service_misuse(const std::string& misuse);

// "SIGSEGV (segmentation fault)", ... for the signals a crash raises.
const char* signal_text(int sig);

// Tells stderr that the host refused an answer of the plug-in (the results
// carry the failure too, where they have a place for it).
void report_refused(const ProtocolError& error);

// What the host puts into a user model's FM before an evaluate request: a
// NaN with a payload no arithmetic produces, so that an output the model
// left unwritten is seen.
double unwritten_output();

// Throws ProtocolError unless an evaluate request (IFLAG 2) of `model` came
// back as the protocol has it: IFLAG still 2 and FM(1..count) written.
void expect_evaluated(const char* model, std::int64_t iflag, const double* fm, std::size_t count);

}  // namespace hcrhost
