// The conformance report with every check in a child process of its own
// (fork) under a time limit. A library under test that crashes (SIGSEGV,
// SIGBUS, SIGFPE, ...), exits or loops forever in a request ends only that
// child: the check's line says FAIL and names the export, the request and
// the signal or the time-out, and the report goes on with the next check.
// Each child starts from the state of the calling process, so a check sees
// the library as loaded, whatever the checks before it did to it.
//
// Each part of a section (Section::parts: an export's checks one by one, each
// user model's checks, their shared record) runs in a child of its own; the
// lines a child made before it died are kept.
//
// A plug-in that hangs is reported in about one time limit, not one per
// check:
// - the parts run in lanes, one per section (the exports' presence, each
//   export, the user models' shared record), a part named after an export,
//   as each user model's checks are, in that export's lane: the parts of a
//   lane one after another, the lanes side by side. That is at most eight
//   checking processes at a time whatever the number of cores; a hung one
//   spins a core until its limit, and the checks of a library that answers
//   take milliseconds each.
// - once a call of an export has not returned within the limit, every later
//   check that calls that export ends at its first call of it, the library
//   not called: a FAIL line "not tried: " naming the first hang.
#pragma once

#include <functional>

#include "conformance.h"

namespace hcrkin::conformance {

// Seconds a check may take, its calls of the library included. The whole
// report takes well under a second on a build of the library that passes;
// each check is a small part of that, so a limit of seconds is only reached
// by a call that does not return.
inline constexpr double kDefaultTimeLimit = 10.0;

struct IsolationOptions {
  double time_limit = kDefaultTimeLimit;
  // A descriptor that becomes readable when the report must stop at once
  // (the pipe a SIGINT or SIGTERM handler writes to); -1: none. The checks
  // running then are ended (SIGKILL) and the report keeps the lines decided
  // so far, with `complete` false.
  int stop_fd = -1;
  // Called with each line in the report's order as soon as it and every
  // line before it are decided (to print the report as it is made).
  std::function<void(const CheckLine&)> on_line;
};

// The lines of one part of a section (`part` one of section.parts) or of the
// whole section (`part` empty), made in a child process.
Report check_isolated(const Section& section, std::string_view part, const Exports& exports,
                      HostProbe& host, const Options& options = {},
                      const IsolationOptions& isolation = {});

// Every section, each check in a child process; the same lines as
// check_all for a library that neither crashes nor hangs.
Report check_all_isolated(const Exports& exports, HostProbe& host, const Options& options = {},
                          const IsolationOptions& isolation = {});

}  // namespace hcrkin::conformance
