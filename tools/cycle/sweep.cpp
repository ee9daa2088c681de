/*
 * Solves a catalyst cycle for every case of a grid and renders the rows as text, JSON or CSV. The
 * base case is read first, so a bad setting throws before any thread starts, and the user models
 * are then registered once. Workers draw case numbers from a shared atomic counter, and each
 * writes its result into that case's slot of a vector sized beforehand, so the rows keep the
 * grid's order whichever thread finishes first. A case that fails becomes a row with a status and
 * message instead of ending the sweep.
 */
#include "cycle/sweep.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

#include "cycle/output.h"
#include "cycle/run_length.h"
#include "hostlib/case_load.h"
#include "hostlib/deactivation.h"
#include "hostlib/split_fractions.h"

namespace hcrhost::cycle {

namespace {

using nlohmann::json;

// A case's settings: the sweep's, then each varied value as --set gives it.
std::vector<std::string> case_settings(const CycleSweep& sweep, const std::vector<double>& values) {
  // The values are matched to the axes by position, so there must be at least one per axis.
  std::vector<std::string> out = sweep.settings;
  for (std::size_t a = 0; a < sweep.axes.size(); ++a)
    out.push_back(sweep.axes[a].path + "=" + study::number(values[a]));
  return out;
}

// One line: a reader's list of problems joined.
std::string one_line(std::string text) {
  // The search resumes at the replacement, which holds no newline, so the loop ends: "bad:\n  a\n
  // b" becomes "bad:; a; b". This must run before the newlines are turned into spaces, or the
  // pattern would no longer be found.
  for (std::size_t p = text.find("\n  "); p != std::string::npos; p = text.find("\n  ", p))
    text.replace(p, 3, "; ");
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

// Turns one grid case into a row. A CaseError is handled here; other exceptions pass to the worker
// in run_cycle_sweep, which records them.
SweepRow solve_row(const CycleSweep& sweep, const std::vector<double>& values,
                   const hcrkin::hostkit::Exports& exports, const CycleOptions& options) {
  SweepRow row;
  row.values = values;
  LoadedCase loaded;
  RunLength run_length;
  try {
    loaded = case_from_document(sweep.document, sweep.source,
                                {options.stages, case_settings(sweep, values)});
    run_length = read_run_length(loaded);
  } catch (const CaseError& e) {
    row.status = kCaseRefused;
    row.message = one_line(e.what());  // the single command's message, on one line
    return row;
  }
  const CycleResult r = solve_cycle(loaded, run_length, exports, options);
  row.status = status_key(r.status);
  row.message = one_line(r.message);
  // Set before the ok test, so a cycle that fails after a converged start still reports its
  // starting temperature.
  if (r.start.converged && r.status != CycleStatus::target_refused)
    row.start_temperature = r.start_temperature;
  // The last point and its outlet are read only past this return, since a failed cycle may not
  // have them.
  if (!r.ok()) return row;
  // An ok cycle without an end of run leaves run_length empty, yet the end values below are still
  // filled from the last point.
  if (r.end_of_run) row.run_length = r.end_of_run->t;
  const CyclePoint& end = r.points.back();
  row.end_conversion = end.bed.outlet->heavy_conversion;
  row.end_wabt = end.bed.wabt;
  row.end_hydrogen_kmol_h = end.bed.outlet->hydrogen_consumed;
  return row;
}

}  // namespace

LoadedCase sweep_base_case(const CycleSweep& sweep, std::optional<std::int64_t> stages) {
  std::vector<double> first;
  // An axis without values contributes nothing, which leaves first shorter than the axes. The
  // sweep's settings are then used alone, because case_settings would index past the end.
  for (const auto& a : sweep.axes)
    if (!a.values.empty()) first.push_back(a.values.front());
  LoadedCase loaded = case_from_document(
      sweep.document, sweep.source,
      {stages, first.size() == sweep.axes.size() ? case_settings(sweep, first) : sweep.settings});
  (void)read_run_length(loaded);
  return loaded;
}

std::vector<SweepRow> run_cycle_sweep(const CycleSweep& sweep,
                                      const hcrkin::hostkit::Exports& exports,
                                      const CycleOptions& options, int threads) {
  const LoadedCase base = sweep_base_case(sweep, options.stages);
  const std::vector<std::vector<double>> cases = study::grid_cases(sweep.axes);
  // Sized before the threads start and never resized, so workers can write different elements
  // without a lock.
  std::vector<SweepRow> rows(cases.size());

  // Registered once for the whole sweep: the library accepts ten
  // initialise requests of each model in its life.
  std::string refusal;
  if (!options.registered) {
    if (!register_deactivation(exports.deactc)) {
      refusal = "DEACTC refused its initialise request";
    } else if (base.c.light_ends && !register_light_ends(exports.hcrltend)) {
      refusal = "HCRLTEND refused its initialise request";
    }
  }
  // Every DEACTC solve and light-ends split of the sweep behind one lock
  // (CycleOptions::user_models); the beds run at once.
  std::mutex user_models;
  CycleOptions each = options;
  // Stops solve_cycle from registering again for each case. It is set even after a refusal, but
  // then no case is solved.
  each.registered = true;
  each.user_models = &user_models;

  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      // The atomic increment hands each index to one worker; a worker stops at the first index
      // past the grid.
      const std::size_t k = next.fetch_add(1);
      if (k >= cases.size()) return;
      if (!refusal.empty()) {
        // The values are filled on failed rows too, because the text table reads one per axis from
        // every row.
        rows[k].values = cases[k];
        rows[k].status = status_key(CycleStatus::deactivation_failed);
        rows[k].message = refusal;
      } else {
        // An exception leaving a thread's function would terminate the process, so it is turned
        // into a failed row here.
        try {
          rows[k] = solve_row(sweep, cases[k], exports, each);
        } catch (const std::exception& e) {
          rows[k].values = cases[k];
          rows[k].status = status_key(CycleStatus::reactor_failed);
          rows[k].message = one_line(e.what());
        }
      }
      // Set last, because assigning solve_row's result resets the index to 0.
      rows[k].index = static_cast<std::int64_t>(k);
    }
  };
  // hardware_concurrency may return 0 when the number is unknown.
  const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // With 8 threads asked for, 4 processors and 3 cases, count is 3; a request of 0 or less gives
  // 1.
  const int count = std::max(
      1, std::min({threads, processors, static_cast<int>(std::max<std::size_t>(1, cases.size()))}));
  // The calling thread works as well, so the pool holds count - 1 threads.
  std::vector<std::thread> pool;
  for (int t = 1; t < count; ++t) pool.emplace_back(work);
  work();
  // The workers hold references to this function's locals, so they must finish before it returns.
  for (auto& t : pool) t.join();
  return rows;
}

namespace {

json optional_number(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }

std::string cell(const std::optional<double>& v) { return v ? study::number(*v) : ""; }

std::string csv_text(const std::string& text) {
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string out = "\"";
  // Inner quotes are doubled: a,"b" is written as "a,""b""".
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string fixed(const std::optional<double>& v, const char* format) {
  if (!v) return "-";
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, format, *v);
  return buffer;
}

}  // namespace

void print_cycle_sweep(std::ostream& out, const CycleSweep& sweep,
                       const std::vector<SweepRow>& rows, const std::string& run_unit) {
  out << "Cycles over a grid of " << rows.size() << " case" << (rows.size() == 1 ? "" : "s")
      << " of " << sweep.source << "\n";
  if (!run_unit.empty()) out << "run length in " << run_unit << "\n";
  out << "\n";
  std::vector<std::size_t> widths;
  for (const auto& a : sweep.axes) {
    // The rows below reuse these widths, which keeps the values under their headings.
    widths.push_back(std::max<std::size_t>(a.path.size(), 12));
    char buffer[300];
    std::snprintf(buffer, sizeof buffer, "%*s  ", static_cast<int>(widths.back()), a.path.c_str());
    out << buffer;
  }
  out << "   T_SOR [K]  run length  EOR conversion  EOR WABT [K]  EOR H2 [kmol/h]  status\n";
  for (const SweepRow& r : rows) {
    for (std::size_t a = 0; a < sweep.axes.size(); ++a) {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%*.6g  ", static_cast<int>(widths[a]), r.values[a]);
      out << buffer;
    }
    char buffer[160];
    // The field widths equal the lengths of the heading's column titles, so the two must change
    // together.
    std::snprintf(buffer, sizeof buffer, "%12s  %10s  %14s  %12s  %15s  ",
                  fixed(r.start_temperature, "%.3f").c_str(), fixed(r.run_length, "%.4g").c_str(),
                  fixed(r.end_conversion, "%.4f").c_str(), fixed(r.end_wabt, "%.3f").c_str(),
                  fixed(r.end_hydrogen_kmol_h, "%.2f").c_str());
    out << buffer << r.status;
    if (!r.ok()) out << ": " << r.message;
    out << "\n";
  }
}

json cycle_sweep_json(const CycleSweep& sweep, const std::vector<SweepRow>& rows,
                      const std::string& library, const std::string& run_unit) {
  json out;
  out["format"] = kSweepFormat;
  out["format_version"] = kSweepFormatVersion;
  out["case"] = sweep.source;
  out["library"] = library;
  out["run_unit"] = run_unit;
  json paths = json::array();
  for (const auto& a : sweep.axes) paths.push_back(a.path);
  out["paths"] = paths;
  json list = json::array();
  for (const SweepRow& r : rows) {
    json values = json::object();
    for (std::size_t a = 0; a < sweep.axes.size(); ++a) values[sweep.axes[a].path] = r.values[a];
    list.push_back({{"index", r.index},
                    {"values", values},
                    {"status", r.status},
                    {"message", r.message},
                    {"start_temperature", optional_number(r.start_temperature)},
                    {"run_length", optional_number(r.run_length)},
                    {"end_conversion", optional_number(r.end_conversion)},
                    {"end_wabt", optional_number(r.end_wabt)},
                    {"end_hydrogen_kmol_h", optional_number(r.end_hydrogen_kmol_h)}});
  }
  out["rows"] = list;
  // True for an empty list of rows as well, as all_of is on an empty range.
  out["converged"] =
      std::all_of(rows.begin(), rows.end(), [](const SweepRow& r) { return r.ok(); });
  return out;
}

std::string cycle_sweep_csv(const CycleSweep& sweep, const std::vector<SweepRow>& rows) {
  std::string out = "case";
  for (const auto& a : sweep.axes) out += "," + csv_text(a.path);
  out +=
      ",start_temperature_K,run_length,end_conversion,end_wabt_K,end_hydrogen_kmol_h,status,"
      "message\n";
  for (const SweepRow& r : rows) {
    out += std::to_string(r.index);
    // study::number also writes the values into the case settings, so the cell shows the same text
    // the case was given.
    for (double v : r.values) out += "," + study::number(v);
    out += "," + cell(r.start_temperature) + "," + cell(r.run_length) + "," +
           cell(r.end_conversion) + "," + cell(r.end_wabt) + "," + cell(r.end_hydrogen_kmol_h) +
           "," + r.status + "," + csv_text(r.message) + "\n";
  }
  return out;
}

}  // namespace hcrhost::cycle
