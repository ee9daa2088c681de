// What the checks are doing, for a supervisor that has to say it when the
// library under test crashes or hangs: the check in progress and the last
// call of the library, with whether it has returned. The supervisor puts it
// where it can still read it after the checking process died (memory shared
// with that process); in-process nobody watches and the notes go nowhere.
#pragma once

#include <string_view>

#include "exports.h"

namespace hcrkin::conformance {

struct Activity {
  char subject[48] = {};
  char check[96] = {};
  char call[96] = {};      // "QW_HCR_UKINGEQN request 'J'"
  long calls = 0;          // calls of the library made so far
  int in_call = 0;         // 1 from the start of a call until it returns
  int export_called = -1;  // the export of that call, its place in hostkit::export_table
  // Exports that must not be called (bit i: export_table[i]), set by the
  // supervisor before the checking process starts: one that did not return
  // in an earlier check. A call of one is noted, `refused` set, and the
  // process ends at once with kRefusedCallStatus, the library not called.
  unsigned refused_exports = 0;
  int refused = 0;
};

inline constexpr int kRefusedCallStatus = 86;

// Where the notes go from now on; nullptr: nowhere.
void watch_activity(Activity* activity);

// The check that starts now, of `subject` (an export, or "user models").
void note_check(std::string_view subject, std::string_view check);

// An export table whose every export notes its call (the export and the
// request: 'R', 'I', 'S', 'J' or an IFLAG) and its return, then calls the one
// of `exports` (unless it is refused, above). One watched table per process: a later call replaces
// it.
Exports watched_exports(const Exports& exports);

}  // namespace hcrkin::conformance
