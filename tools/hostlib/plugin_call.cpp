#include "hostlib/plugin_call.h"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "hostkit/loader.h"
#include "hostlib/exit_codes.h"
#include "hostlib/host_services.h"

namespace hcrhost {

namespace {

// Everything the signal handlers write is formatted before the call, so
// that they only copy bytes (write(2) and _exit(2) are safe in a handler).
struct State {
  double limit = kDefaultCallTimeLimit;
  char limit_text[32] = "10 s";
  char call[320] = {};  // "QW_HCR_UKINGEQN request 'J'"
  volatile sig_atomic_t in_call = 0;
  bool installed = false;
  bool watched = true;
};

State state;

void say(const char* text) {
  const std::size_t n = std::strlen(text);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(STDERR_FILENO, text + done, n - done);
    if (w <= 0) return;
    done += static_cast<std::size_t>(w);
  }
}

}  // namespace

const char* signal_text(int sig) {
  const char* named = hcrkin::hostkit::signal_description(sig);
  return named != nullptr ? named : "a signal";
}

namespace {

void on_crash(int sig) {
  if (state.in_call != 0) {
    say("hcrhost: the plug-in crashed with ");
    say(signal_text(sig));
    say(" in ");
    say(state.call);
    say("; no results\n");
    ::_exit(kExitPluginFault);
  }
  // Not in a call: hcrhost's own fault, or damage a call left behind. The
  // signal takes its course, with the last call named.
  if (state.call[0] != '\0') {
    say("hcrhost: ");
    say(signal_text(sig));
    say(" outside any call into the plug-in; the last was ");
    say(state.call);
    say("\n");
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void on_alarm(int) {
  if (state.in_call == 0) return;
  say("hcrhost: ");
  say(state.call);
  say(" did not return within ");
  say(state.limit_text);
  say(" (the time limit of a call into the plug-in, --timeout); stopped, no results\n");
  ::_exit(kExitPluginFault);
}

void install() {
  if (state.installed) return;
  state.installed = true;
  Host::instance().set_misuse_stop(stop_for_service_misuse);
  // A stack of its own, so that a stack overflow in the plug-in is reported
  // too.
  static char alternate[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternate;
  stack.ss_size = sizeof alternate;
  ::sigaltstack(&stack, nullptr);
  struct sigaction crash {};
  crash.sa_handler = on_crash;
  crash.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&crash.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &crash, nullptr);
  struct sigaction alarm {};
  alarm.sa_handler = on_alarm;
  alarm.sa_flags = SA_ONSTACK;
  sigemptyset(&alarm.sa_mask);
  ::sigaction(SIGALRM, &alarm, nullptr);
}

void arm(double seconds) {
  itimerval timer{};
  if (seconds > 0.0) {
    const double whole = std::floor(seconds);
    timer.it_value.tv_sec = static_cast<time_t>(whole);
    timer.it_value.tv_usec = static_cast<suseconds_t>((seconds - whole) * 1e6);
    if (timer.it_value.tv_sec == 0 && timer.it_value.tv_usec == 0) timer.it_value.tv_usec = 1;
  }
  ::setitimer(ITIMER_REAL, &timer, nullptr);
}

void watch() {
  state.in_call = 1;
  arm(state.limit);
}

void begin(const char* export_name, const char* request) {
  if (!state.watched) return;
  install();
  std::snprintf(state.call, sizeof state.call, "%s request %s", export_name, request);
  watch();
}

}  // namespace

void set_call_time_limit(double seconds) {
  state.limit = seconds;
  std::snprintf(state.limit_text, sizeof state.limit_text, "%g s", seconds);
}

double call_time_limit() { return state.limit; }

void set_calls_watched(bool on) { state.watched = on; }

PluginCall::PluginCall(const char* export_name, char request) {
  char text[16];
  if (request >= 0x20 && request < 0x7f) {
    std::snprintf(text, sizeof text, "'%c'", request);
  } else {
    std::snprintf(text, sizeof text, "byte 0x%02x", static_cast<unsigned char>(request));
  }
  begin(export_name, text);
}

PluginCall::PluginCall(const char* export_name, std::int64_t iflag) {
  char text[48];
  const char* meaning = iflag == 1   ? " (initialise)"
                        : iflag == 2 ? " (evaluate)"
                        : iflag == 5 ? " (name)"
                                     : "";
  std::snprintf(text, sizeof text, "IFLAG %lld%s", static_cast<long long>(iflag), meaning);
  begin(export_name, text);
}

PluginCall::PluginCall(const std::string& what) {
  install();
  std::snprintf(state.call, sizeof state.call, "%s", what.c_str());
  watch();
}

PluginCall PluginCall::loading(const std::string& path) {
  return PluginCall("the loading of " + path);
}

PluginCall::~PluginCall() {
  if (!state.watched) return;
  arm(0.0);
  state.in_call = 0;
}

bool in_plugin_call() { return state.in_call != 0; }

void stop_for_service_misuse(const std::string& misuse) {
  if (state.in_call == 0) return;
  arm(0.0);
  std::fprintf(stderr, "hcrhost: the plug-in misused a host service in %s: %s; no results\n",
               state.call, misuse.c_str());
  std::fflush(stderr);
  ::_exit(kExitPluginFault);
}

namespace {

// The exports watched_exports forwards to, and each export's name.
hcrkin::hostkit::Exports watched_targets;
#define HCRKIN_WATCHED_NAME(name, type, family, id, member) constexpr char name_of_##id[] = #name;
HCRKIN_EXPORT_LIST(HCRKIN_WATCHED_NAME)
#undef HCRKIN_WATCHED_NAME

template <typename Fn>
struct Watched;
// An equation callback: the request is its first argument.
template <typename... Args>
struct Watched<void(const char*, Args...)> {
  template <auto target, const char* name>
  static void call(const char* request, Args... args) {
    const PluginCall watched(name, *request);
    (watched_targets.*target)(request, args...);
  }
};
// A user model: the request is IFLAG, its fifth argument.
template <>
struct Watched<hcrkin_user_model_fn> {
  template <auto target, const char* name>
  static void call(const void* unused1, const void* unused2, const double* xm, double* fm,
                   std::int64_t* iflag) {
    const PluginCall watched(name, *iflag);
    (watched_targets.*target)(unused1, unused2, xm, fm, iflag);
  }
};

}  // namespace

hcrkin::hostkit::Exports watched_exports(const hcrkin::hostkit::Exports& exports) {
  watched_targets = exports;
  hcrkin::hostkit::Exports watched;
#define HCRKIN_WATCHED_EXPORT(name, type, family, id, member)                               \
  if (exports.member != nullptr) {                                                          \
    watched.member = &Watched<type>::call<&hcrkin::hostkit::Exports::member, name_of_##id>; \
  }
  HCRKIN_EXPORT_LIST(HCRKIN_WATCHED_EXPORT)
#undef HCRKIN_WATCHED_EXPORT
  return watched;
}

namespace {
constexpr std::uint64_t kUnwrittenBits = 0x7ff4dead0000feedULL;
}

void report_refused(const ProtocolError& error) {
  std::fprintf(stderr, "hcrhost: %s\n", error.what());
}

double unwritten_output() { return std::bit_cast<double>(kUnwrittenBits); }

void expect_evaluated(const char* model, std::int64_t iflag, const double* fm, std::size_t count) {
  const std::string request = std::string(model) + " request IFLAG 2 (evaluate)";
  if (iflag != 2) {
    throw ProtocolError(request + " came back with IFLAG " + std::to_string(iflag) +
                        ", and the host cannot take its FM as residuals");
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (std::bit_cast<std::uint64_t>(fm[i]) == kUnwrittenBits) {
      throw ProtocolError(request + " left FM(" + std::to_string(i + 1) + ") of FM(1.." +
                          std::to_string(count) + ") unwritten");
    }
  }
}

}  // namespace hcrhost
