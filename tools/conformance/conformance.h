// The conformance report: what an integrator checks of a build of hcrkin
// before loading it into a simulator. For each export and for several
// component counts and index layouts it checks the request protocol ('S'/'J'
// counts, structure independent of X, untouched outputs), every 'J' entry
// against a central finite difference of 'R', 'I' followed by 'R', the
// host-service call sequences and the user-model registration protocol.
//
// The same code runs in `hcrhost check` and in the test suite; it drives the
// library only through the exports and reads the host's record of service
// calls through a HostProbe. check_all runs it in the calling process;
// isolation.h runs each check in a child process of its own, so that a
// library that crashes or hangs in a request becomes a FAIL line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "exports.h"
#include "host_probe.h"

namespace hcrkin::conformance {

// One line of the report: which export, which check, PASS or FAIL, and the
// figure that decided it (worst error and where, counts, or what differed).
struct CheckLine {
  std::string subject;
  std::string check;
  bool pass = false;
  std::string figure;
};

struct Report {
  std::vector<CheckLine> lines;
  bool streamed = true;  // its lines go to the line listener (below)
  bool complete = true;  // false: stopped before every check was made (isolation.h)
  bool ok() const;
  void add(std::string subject, std::string check, bool pass, std::string figure);
  void append(const Report& other);
};

// Called with every line as it is added to any report, before the check
// goes on: a supervisor keeps the lines a check made before its process
// died. nullptr (the default): nobody listens.
void listen_to_lines(std::function<void(const CheckLine&)> listener);

struct Options {
  double fd_tolerance = 1e-6;        // worst relative error a 'J' entry may have
  double restart_tolerance = 1e-11;  // 'I' then 'R': scaled residual allowed
  std::uint32_t seed = 20240611;     // the probe points are drawn from this seed
};

// One section per export; each returns its lines, of every check or (`only`)
// of one part (Section, below). A missing export gives one FAIL line. The
// user-model checks spend initialise requests (each model accepts ten in the
// life of the loaded library): run them once per process, DEACTC before
// HCRLTEND, as check_all does.
Report check_exports_present(const Exports& exports);
Report check_ukinceqn(const Exports& exports, HostProbe& host, const Options& options = {},
                      std::string_view only = {});
Report check_ukinreqn(const Exports& exports, HostProbe& host, const Options& options = {},
                      std::string_view only = {});
Report check_ukingeqn(const Exports& exports, HostProbe& host, const Options& options = {},
                      std::string_view only = {});
Report check_ukinrate(const Exports& exports, HostProbe& host, const Options& options = {},
                      std::string_view only = {});
Report check_user_models(const Exports& exports, HostProbe& host, const Options& options = {},
                         std::string_view only = {});

// The sections of the report in its order. `parts` names what a section can
// be made of one part at a time (run with `only` the part's name): an
// export's checks by name; for the user models each model's checks and then
// their shared registration record (which needs both models' checks made
// first). It is empty for a section that runs only as a whole: a missing
// export's and the exports' presence.
struct Section {
  std::string subject;
  std::vector<std::string> parts;
  std::function<Report(const Exports&, HostProbe&, const Options&, std::string_view only)> run;
};
std::vector<Section> sections(const Exports& exports);

// Every section, in this process.
Report check_all(const Exports& exports, HostProbe& host, const Options& options = {});

// "SUBJECT: CHECK failed: FIGURE", a failed line as one sentence for a
// report that carries it alone (a CI system's failure message); "" for a
// line that passed.
std::string failure_message(const CheckLine& line);

// "SUBJECT  CHECK  PASS  FIGURE", columns aligned for a terminal.
std::string format_line(const CheckLine& line);

}  // namespace hcrkin::conformance
