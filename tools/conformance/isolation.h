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
#pragma once

#include "conformance.h"

namespace hcrkin::conformance {

// Seconds a check may take, its calls of the library included. The whole
// report takes about 0.2 s on a build of the library that passes; each check
// is a small part of that, so a limit of seconds is only reached by a call
// that does not return.
inline constexpr double kDefaultTimeLimit = 10.0;

struct IsolationOptions {
  double time_limit = kDefaultTimeLimit;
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
