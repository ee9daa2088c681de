// The conformance report: what an integrator checks of a build of hcrkin
// before loading it into a simulator. For each export and for several
// component counts and index layouts it checks the request protocol ('S'/'J'
// counts, structure independent of X, untouched outputs), every 'J' entry
// against a central finite difference of 'R', 'I' followed by 'R', the
// host-service call sequences and the user-model registration protocol.
//
// The same code runs in `hcrhost check` and in the test suite; it drives the
// library only through the exports and reads the host's record of service
// calls through a HostProbe.
#pragma once

#include <cstdint>
#include <string>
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
  bool ok() const;
  void add(std::string subject, std::string check, bool pass, std::string figure);
  void append(const Report& other);
};

struct Options {
  double fd_tolerance = 1e-6;        // worst relative error a 'J' entry may have
  double restart_tolerance = 1e-11;  // 'I' then 'R': scaled residual allowed
  std::uint32_t seed = 20240611;     // the probe points are drawn from this seed
};

// One section per export; each returns its lines. A missing export gives one
// FAIL line. The user-model checks spend initialise requests (each model
// accepts ten in the life of the loaded library): run them once per process,
// DEACTC before HCRLTEND, as check_all does.
Report check_exports_present(const Exports& exports);
Report check_ukinceqn(const Exports& exports, HostProbe& host, const Options& options = {});
Report check_ukinreqn(const Exports& exports, HostProbe& host, const Options& options = {});
Report check_ukingeqn(const Exports& exports, HostProbe& host, const Options& options = {});
Report check_ukinrate(const Exports& exports, HostProbe& host, const Options& options = {});
Report check_user_models(const Exports& exports, HostProbe& host, const Options& options = {});

Report check_all(const Exports& exports, HostProbe& host, const Options& options = {});

// "SUBJECT  CHECK  PASS  FIGURE", columns aligned for a terminal.
std::string format_line(const CheckLine& line);

}  // namespace hcrkin::conformance
