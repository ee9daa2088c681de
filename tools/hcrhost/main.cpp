// hcrhost: the reference host of hcrkin. It loads libhcrkin.so with dlopen
// as a simulator does, provides the host services itself, and
//   hcrhost run CASE.json   solves a reactor case with the library's
//                           equations and user models;
//   hcrhost check           reports the library's conformance to its ABI;
//   hcrhost describe        describes every export for integrators;
//   hcrhost replay TRACE    replays the calls libhcrkin-trace.so recorded;
//   hcrhost trace-info TRACE  summarises such a trace.
// Each subcommand lives in its own file (commands.h lists them).
//
// The command line's conventions are kept here, for every subcommand alike:
// --help (ending with the subcommand's example) and --version print to
// standard output and exit 0; anything the parser refuses is one message on
// standard error, naming the subcommand, and exit code 2.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <string>

#include "commands.h"
#include "hcrkin/hcrkin.h"
#include "hostlib/allocator.h"

namespace {

// hcrhost is built with the library's headers, so its version is theirs; the
// library ABI it hosts is the SONAME's major version.
std::string version_text() {
  return std::string("hcrhost ") + HCRKIN_VERSION_STRING + "\nhcrkin library ABI " +
         std::to_string(HCRKIN_VERSION_MAJOR) + " (libhcrkin.so." +
         std::to_string(HCRKIN_VERSION_MAJOR) + ")";
}

// The subcommands, as --help lists them.
std::string subcommand_names(CLI::App& app) {
  std::string names;
  for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
    names += (names.empty() ? "" : ", ") + sub->get_name();
  }
  return names;
}

// One message on standard error: the command concerned, what is wrong, and
// where the help is.
void usage_error(const std::string& command, const std::string& what) {
  std::cerr << command << ": " << what << "\nRun '" << command
            << " --help' for more information.\n";
}

// What the parser refused: its own message, for the subcommand it was
// parsing; at the top level a word the parser could not place names no
// subcommand, and is reported as such.
void report_parse_error(CLI::App& app, const CLI::ParseError& error) {
  const auto selected = app.get_subcommands();
  if (!selected.empty()) {
    usage_error(app.get_name() + " " + selected.front()->get_name(), error.what());
    return;
  }
  for (const std::string& word : app.remaining()) {
    if (!word.empty() && word[0] != '-') {
      usage_error(app.get_name(), "unknown subcommand \"" + word + "\" (expected one of " +
                                      subcommand_names(app) + ")");
      return;
    }
  }
  usage_error(app.get_name(), error.what());
}

// Runs a parsed subcommand to its end: whatever escapes it (a bug, memory
// that ran out) is one message and kExitUnexpected, never an abort; and
// results that could not be written to standard output (a full disk, a
// pipe whose reader has gone, with SIGPIPE ignored) are an error, not a
// success.
int run_to_the_end(const hcrhost::Subcommand& subcommand, const std::string& name) {
  int status = 0;
  try {
    status = subcommand.run();
  } catch (const std::bad_alloc&) {
    std::cerr << name << ": out of memory\n";
    status = hcrhost::kExitUnexpected;
  } catch (const std::exception& e) {
    std::cerr << name << ": unexpected error: " << hcrhost::shown_text(e.what(), 300) << "\n";
    status = hcrhost::kExitUnexpected;
  } catch (...) {
    std::cerr << name << ": unexpected error\n";
    status = hcrhost::kExitUnexpected;
  }
  errno = 0;
  std::cout.flush();
  const bool written = std::cout.good() && std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  if (!written) {
    const int error = errno;
    std::cerr << name << ": standard output: the results could not be written"
              << (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) << "\n";
    if (status == 0 || status == hcrhost::kExitSideFileNotWritten) {
      status = hcrhost::kExitResultsNotWritten;
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // A plug-in that crashes, hangs or misuses a host service in a call is
  // reported by the host library; hcrhost then ends with its own exit code.
  hcrhost::set_fault_exit(hcrhost::kExitPluginFault);
  // Storage a bed solve frees serves its next iteration and the next bed.
  hcrhost::keep_freed_storage();
  CLI::App app{"hcrhost: the reference host of the hcrkin plug-in library", "hcrhost"};
  // At most one subcommand; none is refused after parsing, so that --help,
  // --version and unknown words are told apart from a missing subcommand.
  app.require_subcommand(0, 1);
  app.set_version_flag("--version", version_text, "print hcrhost's version and the library ABI");

  // In the order --help lists them.
  const hcrhost::Subcommand subcommands[] = {
      hcrhost::add_run_command(app),        hcrhost::add_check_command(app),
      hcrhost::add_describe_command(app),   hcrhost::add_replay_command(app),
      hcrhost::add_trace_info_command(app), hcrhost::add_sweep_command(app),
      hcrhost::add_merge_command(app),      hcrhost::add_sensitivity_command(app),
      hcrhost::add_fit_command(app),        hcrhost::add_cycle_command(app),
  };
  for (const auto& subcommand : subcommands) {
    subcommand.app->set_version_flag("--version", version_text,
                                     "print hcrhost's version and the library ABI");
  }
  // Set after the subcommands, which would otherwise inherit it: each ends
  // its help with its own example.
  app.footer(
      "Exit codes: 0 success, 1 a check failed or a solve did not converge, 2 bad input or\n"
      "usage, 3 the library could not be loaded, 4 results printed but a file asked for could\n"
      "not be written, 5 the plug-in crashed or hung in a call, 6 the results could not be\n"
      "written to standard output (a full disk, a closed pipe), 7 an unexpected error (out of\n"
      "memory, a bug of hcrhost). 9 a cycle whose end-of-run temperature gives no run length.\n\n"
      "Installed examples: " HCRHOST_PACKAGED_EXAMPLES
      " (packages), <prefix>/" HCRHOST_INSTALLED_EXAMPLES
      "\n\n"
      "Example:\n  hcrhost run examples/vgo_hydrocracker.json --svg build/run.svg");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) {  // --help, --version
      app.require_subcommand(1);       // the usage line shows SUBCOMMAND as required
      return app.exit(error);
    }
    report_parse_error(app, error);
    return hcrhost::kExitBadInput;
  }

  for (const auto& subcommand : subcommands) {
    if (subcommand.app->parsed()) {
      return run_to_the_end(subcommand, app.get_name() + " " + subcommand.app->get_name());
    }
  }
  usage_error(app.get_name(), "a subcommand is required (one of " + subcommand_names(app) + ")");
  return hcrhost::kExitBadInput;
}
