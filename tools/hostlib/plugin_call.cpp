#include "hostlib/plugin_call.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "hostkit/loader.h"
#include "hostlib/host_services.h"

namespace hcrhost {

namespace {

// The call in progress, or the last one: written by the calling thread
// before and after each call, read by the crash handler (on whichever thread
// the signal came) and by the watchdog (on its own). `sequence` counts the
// calls' starts and ends: odd while a call is in progress, so that the
// watchdog tells one call that goes on from calls that come and go.
// `thread` made the call: a crash or a misused service on another thread
// (an unwatched call of a sweep's worker) is not this call's.
struct Marker {
  std::atomic<const char*> what{nullptr};  // the export's name, or the loading's text
  std::atomic<std::int64_t> request{0};
  std::atomic<unsigned char> kind{PluginCall::kText};
  std::atomic<pthread_t> thread{};
  std::atomic<std::uint64_t> sequence{0};
};

// A call as noted, read back.
struct Noted {
  const char* what;
  std::int64_t request;
  unsigned char kind;
};

struct State {
  std::atomic<double> limit{kDefaultCallTimeLimit};
  char limit_text[32] = "10 s";  // formatted when the limit is set
  std::atomic<bool> watched{true};
  std::atomic<int> fault_status{-1};  // -1: no front end chose one
  std::atomic<bool> installed{false};
  Marker call;
  char loading[4096] = {};  // "the loading of <path>"
};

State state;

static_assert(std::atomic<double>::is_always_lock_free &&
                  std::atomic<const char*>::is_always_lock_free &&
                  std::atomic<std::uint64_t>::is_always_lock_free,
              "the handlers read the marker without locks");

// Whether this thread is inside a watched call.
bool in_call_here() {
  return (state.call.sequence.load(std::memory_order_acquire) & 1) != 0 &&
         ::pthread_equal(state.call.thread.load(std::memory_order_relaxed), ::pthread_self()) != 0;
}

Noted noted() {
  return {state.call.what.load(std::memory_order_relaxed),
          state.call.request.load(std::memory_order_relaxed),
          state.call.kind.load(std::memory_order_relaxed)};
}

// ---- Messages written with what is safe in a signal handler ----

void say(const char* text) {
  const std::size_t n = std::strlen(text);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(STDERR_FILENO, text + done, n - done);
    if (w <= 0) return;
    done += static_cast<std::size_t>(w);
  }
}

void say_number(std::int64_t value) {
  char digits[24];
  char* at = digits + sizeof digits;
  *--at = '\0';
  // In unsigned arithmetic, so that the most negative value has a magnitude.
  std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  do {
    *--at = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--at = '-';
  say(at);
}

// "QW_HCR_UKINGEQN request 'J'", "DEACTC request IFLAG 2 (evaluate)", "the
// loading of <path>".
void say_call(const Noted& call) {
  say(call.what != nullptr ? call.what : "(no call)");
  if (call.kind == PluginCall::kText) return;
  say(" request ");
  if (call.kind == PluginCall::kRequest) {
    const auto byte = static_cast<unsigned char>(call.request);
    if (byte >= 0x20 && byte < 0x7f) {
      const char quoted[] = {'\'', static_cast<char>(byte), '\'', '\0'};
      say(quoted);
    } else {
      constexpr char hex[] = "0123456789abcdef";
      const char text[] = {'b', 'y', 't', 'e', ' ', '0', 'x', hex[byte >> 4], hex[byte & 15], '\0'};
      say(text);
    }
    return;
  }
  say("IFLAG ");
  say_number(call.request);
  say(call.request == 1   ? " (initialise)"
      : call.request == 2 ? " (evaluate)"
      : call.request == 5 ? " (name)"
                          : "");
}

// After a fault has been reported: the end the front end chose, if it chose
// one.
void end_as_chosen() {
  const int status = state.fault_status.load(std::memory_order_relaxed);
  if (status >= 0) ::_exit(status);
}

}  // namespace

const char* signal_text(int sig) {
  const char* named = hcrkin::hostkit::signal_description(sig);
  return named != nullptr ? named : "a signal";
}

namespace {

void on_crash(int sig) {
  if (in_call_here()) {
    say("hcrhost: the plug-in crashed with ");
    say(signal_text(sig));
    say(" in ");
    say_call(noted());
    say("; no results\n");
    end_as_chosen();
  } else if (state.call.sequence.load(std::memory_order_relaxed) != 0) {
    // Not in a call: hcrhost's own fault, or damage a call left behind. The
    // signal takes its course, with the last call named.
    say("hcrhost: ");
    say(signal_text(sig));
    say(" outside any call into the plug-in; the last was ");
    say_call(noted());
    say("\n");
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// A call that has not returned within the time limit, on the watchdog's
// thread: the calling thread is stuck in the plug-in, so the process ends.
[[noreturn]] void on_hang(const Noted& call) {
  say("hcrhost: ");
  say_call(call);
  say(" did not return within ");
  say(state.limit_text);
  say(" (the time limit of a call into the plug-in, --timeout); stopped, no results\n");
  end_as_chosen();
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  ::pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
  ::signal(SIGALRM, SIG_DFL);
  ::raise(SIGALRM);
  for (;;) ::pause();
}

// Samples the call in progress a few times per time limit; the same call in
// progress at two samples the limit apart has taken longer than the limit
// (it began before the first of them). A hang is thus reported after the
// limit and within two samples more.
void* watchdog(void*) {
  using Clock = std::chrono::steady_clock;
  std::uint64_t seen = 0;
  Clock::time_point since;
  for (;;) {
    const double limit = state.limit.load(std::memory_order_relaxed);
    const double tick = std::clamp(limit / 20.0, 0.001, 0.1);
    timespec pause{};
    pause.tv_nsec = static_cast<long>(tick * 1e9);
    ::clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
    const std::uint64_t sequence = state.call.sequence.load(std::memory_order_acquire);
    if ((sequence & 1) == 0) continue;
    const Clock::time_point now = Clock::now();
    if (sequence != seen) {
      seen = sequence;
      since = now;
      continue;
    }
    if (std::chrono::duration<double>(now - since).count() < limit) continue;
    // What was noted belongs to this call only if no other began meanwhile.
    const Noted call = noted();
    std::atomic_thread_fence(std::memory_order_acquire);
    if (state.call.sequence.load(std::memory_order_relaxed) != sequence) continue;
    on_hang(call);
  }
}

void install() {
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
  // The watchdog takes no signal: a crash stays the calling thread's, the
  // others the process's.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_t thread;
  if (::pthread_create(&thread, nullptr, watchdog, nullptr) == 0) {
    ::pthread_detach(thread);
  } else {
    say("hcrhost: cannot start the watch for calls into the plug-in that do not return\n");
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  state.installed.store(true, std::memory_order_release);
}

}  // namespace

void set_call_time_limit(double seconds) {
  std::snprintf(state.limit_text, sizeof state.limit_text, "%g s", seconds);
  state.limit.store(seconds, std::memory_order_relaxed);
}

double call_time_limit() { return state.limit.load(std::memory_order_relaxed); }

void set_calls_watched(bool on) { state.watched.store(on, std::memory_order_relaxed); }

void set_fault_exit(int status) { state.fault_status.store(status, std::memory_order_relaxed); }

bool PluginCall::begin(const char* what, std::int64_t request, Kind kind) noexcept {
  if (!state.watched.load(std::memory_order_relaxed)) return false;
  if (!state.installed.load(std::memory_order_acquire)) {
    static std::once_flag once;
    std::call_once(once, install);
  }
  const std::uint64_t sequence = state.call.sequence.load(std::memory_order_relaxed);
  if ((sequence & 1) != 0) return false;  // inside a call: that one stays named
  // The watchdog reads the names, then the sequence again: these stores are
  // not seen before the previous call's end.
  std::atomic_thread_fence(std::memory_order_release);
  state.call.what.store(what, std::memory_order_relaxed);
  state.call.request.store(request, std::memory_order_relaxed);
  state.call.kind.store(kind, std::memory_order_relaxed);
  state.call.thread.store(::pthread_self(), std::memory_order_relaxed);
  state.call.sequence.store(sequence + 1, std::memory_order_release);
  return true;
}

void PluginCall::end() noexcept {
  state.call.sequence.store(state.call.sequence.load(std::memory_order_relaxed) + 1,
                            std::memory_order_release);
}

PluginCall PluginCall::loading(const std::string& path) {
  // Put together here, outside any call: the loading's name is no literal.
  std::snprintf(state.loading, sizeof state.loading, "the loading of %s", path.c_str());
  return PluginCall(state.loading);
}

bool in_plugin_call() { return in_call_here(); }

void stop_for_service_misuse(const std::string& misuse) {
  if (!in_call_here() || state.fault_status.load(std::memory_order_relaxed) < 0) return;
  say("hcrhost: the plug-in misused a host service in ");
  say_call(noted());
  say(": ");
  say(misuse.c_str());
  say("; no results\n");
  end_as_chosen();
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
