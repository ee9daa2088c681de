// The subcommands of hcrhost, one source file each; main.cpp parses the
// command line and dispatches.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace hcrhost {

// Options every subcommand has.
struct CommonOptions {
  std::string library;        // empty: the library of this build tree
  bool log_services = false;  // print every host-service call to stderr
};

struct CheckCommand {
  CommonOptions common;
  std::string pressure_unit = "kPa";  // the host's internal pressure unit
};

struct RunCommand {
  CommonOptions common;
  std::string case_path;
  bool json = false;
  bool crude_start = false;
  std::string svg_path;  // empty: <case name>_run.svg in the current directory
  bool no_svg = false;
  // Settings given on the command line override the case's.
  std::optional<long long> spar;
  std::optional<std::string> mdir;
  std::map<std::string, std::string> mdl;  // model export name -> name text
};

// Exit codes: 0 success, 1 a check failed or a solve did not converge,
// 2 bad input (case file, options), 3 the library could not be loaded.
inline constexpr int kExitFailed = 1;
inline constexpr int kExitBadInput = 2;
inline constexpr int kExitNoLibrary = 3;

int check_command(const CheckCommand& command);
int run_command(const RunCommand& command);

}  // namespace hcrhost
