// What a run of one of our programs ends with, as hcrhost documents it.
#pragma once

namespace hcrhost {

// Exit codes: 0 success, 1 a check failed or a solve did not converge (a
// plug-in that breaks the call protocol, with counts or positions beyond the
// host's arrays, included), 2 bad input (case file, trace file, options),
// 3 the library could not be loaded, 4 the results were printed in full but
// a file asked for (a picture, a CSV, check --junit) could not be written
// (side_file.h), 5 the plug-in crashed, hung or ended the process while
// being loaded (every subcommand that loads it: check, run, sweep,
// sensitivity, fit), crashed or did not return from a call (run, check), or handed a host service
// a text length it does not believe (run; check reports these as FAIL
// lines).
inline constexpr int kExitFailed = 1;
inline constexpr int kExitBadInput = 2;
inline constexpr int kExitNoLibrary = 3;
inline constexpr int kExitPluginFault = 5;

}  // namespace hcrhost
