// Cycles over a grid: the reactor's catalyst cycle (cycle.h) solved for
// every case of a grid of case-field values, on a pool of threads sharing
// one loaded library, one row per case: the varied values, the start-of-run
// temperature, the run length (none where the cycle gives none, its status
// saying why), and the reactor at the programme's end: its conversion, WABT
// and hydrogen consumed.
//
// The grid is the study engine's (study::parse_vary, study::grid_cases) and
// each case is the case file's document with the command's settings and
// then the case's values set as `--set PATH=VALUE` sets them (the value
// written as %.17g, which reads back as the same double), so that a row is
// what `hcrhost cycle --set PATH=VALUE ...` gives for that case.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cycle/cycle.h"
#include "hostkit/exports.h"
#include "study/study.h"

namespace hcrhost::cycle {

inline constexpr const char* kSweepFormat = "hcrhost-cycle-sweep";
inline constexpr int kSweepFormatVersion = 1;

struct CycleSweep {
  nlohmann::json document;            // the case file's JSON, no setting applied
  std::string source;                 // the case file's name in messages
  std::vector<std::string> settings;  // PATH=VALUE, applied before the varied values
  std::vector<study::Axis> axes;      // the grid, the last axis varying fastest
};

struct SweepRow {
  std::int64_t index = 0;
  std::vector<double> values;  // the varied values, by the axes
  // The cycle's status key (status_key), or "case_refused" for a case the
  // loader or the run_length reader refuses.
  std::string status;
  std::string message;                        // why not ok
  std::optional<double> start_temperature;    // T_SOR, K
  std::optional<double> run_length;           // the run variable at the end of run
  std::optional<double> end_conversion;       // heavy conversion at the programme's end
  std::optional<double> end_wabt;             // K
  std::optional<double> end_hydrogen_kmol_h;  // hydrogen consumed
  bool ok() const { return status == "ok"; }
};

inline constexpr const char* kCaseRefused = "case_refused";

// The base case: the document with `settings` and the grid's first case,
// read and checked with its run_length section, so that a path naming no
// field, or a section the case lacks, is refused once rather than on every
// row; throws CaseError (a problem of the command's input).
LoadedCase sweep_base_case(const CycleSweep& sweep, std::optional<std::int64_t> stages);

// Solves every case of the grid on at most `threads` threads (and no more
// than the processors'). DEACTC and HCRLTEND are registered once, before any
// case, unless options.registered; each case then solves with them
// registered, every call of either behind one lock (the library's user
// models are not reentrant). `exports`' equation callbacks must be
// reentrant. Rows come back in the grid's order. Throws CaseError when the
// base case is refused.
std::vector<SweepRow> run_cycle_sweep(const CycleSweep& sweep,
                                      const hcrkin::hostkit::Exports& exports,
                                      const CycleOptions& options, int threads);

// The table as text, the rows as JSON (format hcrhost-cycle-sweep), the
// rows as CSV (numbers in %.17g; a value none is an empty cell).
void print_cycle_sweep(std::ostream& out, const CycleSweep& sweep,
                       const std::vector<SweepRow>& rows, const std::string& run_unit);
nlohmann::json cycle_sweep_json(const CycleSweep& sweep, const std::vector<SweepRow>& rows,
                                const std::string& library, const std::string& run_unit);
std::string cycle_sweep_csv(const CycleSweep& sweep, const std::vector<SweepRow>& rows);

}  // namespace hcrhost::cycle
