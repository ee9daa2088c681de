// The call guard on its own (hostlib/plugin_call.h), each case in a process
// of its own (a death test): a crash, a hang or a misused host service in a
// watched call is reported naming the export and the request, and the
// process then ends as the front end chose with set_fault_exit; without a
// choice a crash takes the signal's course, a hang ends by SIGALRM and a
// misuse is only reported. The guard never picks an exit status itself.
#include "hostlib/plugin_call.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "hostlib/host_services.h"

namespace hcrhost {
namespace {

// `text` as a regular expression that matches it literally.
std::string literally(const std::string& text) {
  std::string pattern;
  for (char c : text) {
    if (std::string(".[]{}()*+?^$|\\").find(c) != std::string::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// What the "plug-in" does inside the watched call.
enum class Fault { crash, hang, misuse };

void misbehave(Fault fault) {
  switch (fault) {
    case Fault::crash:
      ::raise(SIGSEGV);
      break;
    case Fault::hang:
      for (;;) ::usleep(1000);
    case Fault::misuse:
      Host::instance().service_misused("KSV_DLN was handed nonsense");
      break;
  }
}

// One watched call that misbehaves, as an equation callback's request or a
// user model's IFLAG; `status` the front end's choice (-1: none).
struct Case {
  const char* name;
  Fault fault;
  char request;        // 0: a user model's call, with `iflag`
  std::int64_t iflag;  //
  int status;
  const char* message;  // the one line on stderr
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

[[noreturn]] void watched_call(const Case& c) {
  set_call_time_limit(0.05);
  if (c.status >= 0) set_fault_exit(c.status);
  {
    const PluginCall watched =
        c.request != 0 ? PluginCall("QW_HCR_UKINGEQN", c.request) : PluginCall("DEACTC", c.iflag);
    misbehave(c.fault);
  }
  // Only a misuse without a chosen end comes back; the call went on.
  std::_Exit(Host::instance().misuses().size() == 1 ? 42 : 43);
}

const Case kCases[] = {
    {"CrashEndsWithTheChosenStatus", Fault::crash, 'J', 0, 7,
     "hcrhost: the plug-in crashed with SIGSEGV (segmentation fault) in QW_HCR_UKINGEQN request "
     "'J'; no results"},
    {"HangEndsWithTheChosenStatus", Fault::hang, 0, 2, 9,
     "hcrhost: DEACTC request IFLAG 2 (evaluate) did not return within 0.05 s (the time limit of "
     "a call into the plug-in, --timeout); stopped, no results"},
    {"MisuseEndsWithTheChosenStatus", Fault::misuse, 0, -9223372036854775807 - 1, 11,
     "hcrhost: the plug-in misused a host service in DEACTC request IFLAG -9223372036854775808: "
     "KSV_DLN was handed nonsense; no results"},
    {"ARequestByteThatIsNoLetterIsNamedInHex", Fault::crash, '\x07', 0, 7,
     "in QW_HCR_UKINGEQN request byte 0x07; no results"},
    {"CrashWithoutAChoiceTakesTheSignalsCourse", Fault::crash, 'R', 0, -1,
     "crashed with SIGSEGV (segmentation fault) in QW_HCR_UKINGEQN request 'R'; no results"},
    {"HangWithoutAChoiceEndsByTheAlarm", Fault::hang, 'S', 0, -1,
     "hcrhost: QW_HCR_UKINGEQN request 'S' did not return within 0.05 s"},
    {"MisuseWithoutAChoiceIsOnlyReported", Fault::misuse, 0, 5, -1,
     "hcrhost: the plug-in misused a host service: KSV_DLN was handed nonsense"},
};

class GuardedCall : public ::testing::TestWithParam<Case> {
 protected:
  // The guard starts a thread: each case runs in a fresh process.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(GuardedCall, IsReportedAndEndsAsTheFrontEndChose) {
  const Case& c = GetParam();
  const std::string message = literally(c.message);
  if (c.status >= 0) {
    EXPECT_EXIT(watched_call(c), ::testing::ExitedWithCode(c.status), message);
  } else if (c.fault == Fault::crash) {
    EXPECT_EXIT(watched_call(c), ::testing::KilledBySignal(SIGSEGV), message);
  } else if (c.fault == Fault::hang) {
    EXPECT_EXIT(watched_call(c), ::testing::KilledBySignal(SIGALRM), message);
  } else {
    EXPECT_EXIT(watched_call(c), ::testing::ExitedWithCode(42), message);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, GuardedCall, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

std::size_t thread_count() {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

TEST(UnwatchedCall, InstallsAndStartsNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // As in the Python package, in a fresh process: the calls are made as
  // they are, from any thread; no handler, no watchdog, no call in progress
  // for the services to see.
  EXPECT_EXIT(
      {
        set_calls_watched(false);
        struct sigaction before {};
        ::sigaction(SIGSEGV, nullptr, &before);
        const std::size_t threads = thread_count();
        bool seen = false;
        {
          const PluginCall watched("QW_HCR_UKINRATE", 'R');
          seen = in_plugin_call();
        }
        struct sigaction after {};
        ::sigaction(SIGSEGV, nullptr, &after);
        std::_Exit(!seen && after.sa_handler == before.sa_handler && thread_count() == threads ? 0
                                                                                               : 1);
      },
      ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace hcrhost
