// Case studies: many cases made from one case file by setting its fields,
// solved as reactor beds and reported one row per case.
//
//   Case-field paths   hostlib/field_path.h ("stream.pressure.value",
//                      "reactions[2].multiplier"). A setting is applied to the
//                      case's JSON before the case loader checks it, so that a
//                      set value obeys the case file's rules.
//   Grids and samples  --vary path=start:stop:count (linear) or
//                      path=v1,v2,...; or N samples from the case's "study"
//                      section (normal or log-normal per path, a seed).
//   Rows               case index, varied values, convergence, iterations,
//                      the outlet quantities, the figures (the freed inputs'
//                      solved values, the beds' temperatures, the yields by
//                      cut: FigureColumn), the models' columns, the failure;
//                      numbers in %.17g so that a row read back is the
//                      double that was computed.
//   Shards and merge   shard K of N holds the cases whose index mod N is K-1;
//                      every output carries the sweep's fingerprint, and a
//                      merge joins shards of one sweep into the table a single
//                      run writes.
#pragma once

#include <hcrkin/hcrkin.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bed/quantities.h"
#include "bed/solve.h"
#include "hostlib/bed_section.h"
#include "hostlib/case.h"
#include "hostlib/cuts.h"
#include "hostlib/field_path.h"
#include "models/hcrltend_groups.h"

namespace hcrhost::study {

// A bad path, value, range or option: the message names it; exit code 2.
class StudyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------
// Grids and samples.

struct Axis {
  std::string path;
  std::vector<double> values;
  std::string label;  // for pictures: the path, and the unit the case gives it in
};
// "stream.pressure.value (bar)" when the field's object gives its unit,
// else the path.
std::string axis_label(const nlohmann::json& root, const std::string& path);
// The most cases a sweep has (a grid's or a sample's).
inline constexpr std::int64_t kMaxCases = 10000000;

// "path=start:stop:count" or "path=v1,v2,..."; throws StudyError. An axis
// of more than `max_values` values is refused from its count before any
// value is made, so that a grid's size is known before its axes take memory.
Axis parse_vary(const std::string& text, std::int64_t max_values = kMaxCases);

struct Distribution {
  std::string path;
  bool log_normal = false;
  double mean = 0.0;  // of the quantity itself, for log-normal ones too
  double sd = 0.0;
};
// The case's "study" section:
//   "study": {"distributions": {"<path>": {"distribution": "normal" or
//             "log-normal", "mean": m, "sd": s}, ...}}
// throws StudyError naming the field.
std::vector<Distribution> read_distributions(const nlohmann::json& study);

// The grid's cases, the last axis varying fastest.
std::vector<std::vector<double>> grid_cases(const std::vector<Axis>& axes);
// The grid's case `index` alone.
std::vector<double> grid_case(const std::vector<Axis>& axes, std::int64_t index);
// `count` draws of every distribution, the same for a seed on any machine
// (a 64-bit Mersenne twister and Box-Muller, written out here: the
// standard library's distributions differ between implementations). With
// `shards` > 1 only the draws of shard `shard` are kept (every draw is
// made, so that each case has the values a whole run gives it).
std::vector<std::vector<double>> sample_cases(const std::vector<Distribution>& d,
                                              std::int64_t count, std::uint64_t seed, int shard = 1,
                                              int shards = 1);

// ---------------------------------------------------------------------------
// Solving the cases.

// The outlet quantities of a row: the bed's table of them, in its order
// (bed/quantities.h, bed::quantity_table() for their keys and units).
inline constexpr std::size_t kQuantities = bed::kOutletQuantities;

// The deactivation run (DEACTC) of a case that has one: the start-of-run
// and end-of-run temperatures XM(2) and XM(6), K.
struct DeactivationColumns {
  bool converged = false;
  double start_temperature = 0.0;
  double end_temperature = 0.0;
};

// The light-ends split (HCRLTEND) of a case that has one: FRAC(1..98).
struct LightEndsColumns {
  bool ok = false;
  std::array<double, hcrkin::models::light_ends::fractions> fractions{};
};

// A column of a row after the outlet quantities, named once per study from
// its base case, in this order: the solved value of each input a design
// design target frees ("solved:bed.temperature", in the bed's units: K, t,
// kmol/h); each bed's inlet and outlet temperature, rise and WABT
// ("beds[0].inlet_temperature", the keys a design target holds, K); the
// reactor's WABT ("wabt", K); where the case has a products section, the
// reactor outlet's yield of each cut ("yield:naphtha", wt% of the fresh
// feed, bed/yields.h, the light-ends split dividing its components where
// the case has one). A figure not computed (the split failed) is NaN.
struct FigureColumn {
  std::string name;
  std::string unit;
};

struct Row {
  std::int64_t index = 0;
  std::vector<double> values;  // the varied values
  bool converged = false;      // the bed's Newton
  int iterations = 0;
  std::array<double, kQuantities> outlet{};
  // Present when the study's cases have the section.
  std::optional<DeactivationColumns> deactivation;
  std::optional<LightEndsColumns> light_ends;
  // The figures after the outlet quantities (Study::figures), set when
  // converged; `figure_columns` names them (the study's, shared).
  std::shared_ptr<const std::vector<FigureColumn>> figure_columns;
  std::vector<double> figures;
  std::string failure;  // of the bed, the deactivation run or the split
  // Everything the case runs succeeded.
  bool ok() const {
    return converged && (!deactivation || deactivation->converged) &&
           (!light_ends || light_ends->ok);
  }
};

// One case of a study made ready to solve.
struct PreparedCase {
  std::int64_t index = 0;
  std::vector<double> values;
  std::optional<bed::BedInput> bed_input;  // none: refused, `failure` says why
  std::string failure;
};

struct Study {
  nlohmann::json base;             // the case file's JSON with the --set settings
  std::string source;              // the case file's path
  std::vector<std::string> paths;  // the varied fields
  std::vector<std::vector<double>> cases;
  // When `cases` holds only a shard's cases: the index of each in the whole
  // sweep, the whole sweep's count, and what makes every case (the grid's
  // axes or the sample's seed and count, as text) for the fingerprint. Empty
  // and -1: `cases` is the whole sweep, case k has index k.
  std::vector<std::int64_t> indices;
  std::int64_t count = -1;
  std::string cases_made_by;
  std::optional<std::int64_t> stages;  // overrides the bed's
  std::string library;                 // the plug-in's identity (library_identity)
  std::string fingerprint;             // of everything that makes the rows
  // Whether the cases have a deactivation section and a light-ends section
  // (the base case's, after the settings: every case has the sections it
  // has), so that every case runs them too and its row carries their columns.
  bool deactivation = false;
  bool light_ends = false;
  // Design targets given besides the case's own (bed/design_target.h): each
  // case's bed is solved with its case file's design targets, then these.
  std::vector<bed::DesignTarget> targets;
  // The columns after the outlet quantities (FigureColumn), from the base
  // case (set_figure_columns); none, and no figures computed, when null.
  std::shared_ptr<const std::vector<FigureColumn>> figures;
};

// The user models of the loaded library, for a study whose cases run them.
// The library calls them one at a time (they are not reentrant), and each
// accepts ten initialise requests in the library's life: run_study
// registers each once, on the first case that needs it, and serialises every
// call of either behind one lock.
struct UserModels {
  hcrkin_user_model_fn* deactc = nullptr;
  hcrkin_user_model_fn* hcrltend = nullptr;
};

// The case `values` makes of the study's base: settings applied, the case
// and its bed read and checked, its design targets (the case file's,
// then the study's targets) read against its bed. Throws StudyError with
// every problem, and when a varied path names an input a design target
// frees (the solve would move it away from the value the row reports).
// `case_out` and `extras`, when given, receive the case read, its
// design targets and its products.
struct CaseExtras {
  std::vector<bed::Target> held_targets;
  std::optional<Products> products;  // the case's products section
};
bed::BedInput prepare_case(const Study& study, const std::vector<double>& values,
                           Case* case_out = nullptr, CaseExtras* extras = nullptr);
// Throws StudyError naming both when a varied path names an input one of
// `held_targets` frees.
void check_not_freed(const Study& study, const std::vector<bed::Target>& held_targets);
// The study's figure columns (Study::figures) from its base case: its bed,
// design targets and products.
void set_figure_columns(Study& study, const bed::BedInput& base, const CaseExtras& extras);

// The cases of the whole sweep.
std::int64_t case_count(const Study& study);

// The sweep's fingerprint: a 64-bit FNV-1a of the base case as JSON, the
// paths, every case's values (or what makes them, cases_made_by), the stage
// override, the design targets given (when there are) and the plug-in's
// identity, in hexadecimal.
std::string fingerprint(const Study& study);

// The identity of the library file at `path`: its size and a 64-bit FNV-1a
// of its bytes, so that shards solved by different builds of the plug-in
// are never merged as one sweep. Empty when it cannot be read.
std::string library_identity(const std::string& path);

struct RunOptions {
  int threads = 1;  // at most the processors' count are started
  int shard = 1;    // K of N
  int shards = 1;
  bool progress = false;  // a progress bar on stderr after a second
};

// The indices of shard K of N: index mod N == K-1.
std::vector<std::int64_t> shard_indices(std::int64_t cases, int shard, int shards);

// Solves the cases of the shard (all of `cases`, when `indices` gives
// theirs) on a pool of threads; the rows come back in
// the order of their indices whatever order they finished in. `callbacks`
// must be reentrant. The deactivation run and the light-ends split, when the
// study has them, are those `hcrhost run` makes of the case; a case whose
// model inputs equal an earlier case's gets that case's result (the models'
// answers depend on their inputs and "SPAR" alone). The first call has the
// process's allocator keep freed storage for reuse (glibc's trim and mmap
// thresholds), so that a case reuses the storage of the case before it.
std::vector<Row> run_study(const Study& study, const bed::Callbacks& callbacks,
                           const RunOptions& options, const UserModels& models = {});

// ---------------------------------------------------------------------------
// Writing and merging.

// The header comment (CSV) or header object (JSON Lines), then the columns,
// then the rows. `shard` is written only for a slice (shards > 1).
std::string header_text(const Study& study, bool jsonl, int shard, int shards);
std::string row_text(const Row& row, bool jsonl, const std::vector<std::string>& paths);

// The rows' statistics: mean, standard deviation and the 5, 50 and 95
// percentiles of each quantity over the converged rows, as text.
std::string summary_text(const std::vector<Row>& rows);

// A row's cells after the case index and the varied values, in the order of
// the columns: converged, iterations, the outlet quantities by the bed's
// table, the study's figure columns, the deactivation run's and the light-ends split's where the
// study has them, the failure. What the CSV, the JSON Lines and the Python package's rows hold. A
// number not computed (its bed or model failed) is not `known`.
struct Cell {
  enum class Kind { flag, count, number, text } kind = Kind::number;
  std::string_view column;
  bool flag = false;
  std::int64_t count = 0;
  double number = 0.0;
  bool known = true;
  std::string_view text;  // the row's failure, valid as long as the row
};
std::vector<Cell> row_cells(const Row& row);

// Joins shard outputs (their texts) into the table one run writes. Throws
// StudyError when they are from different sweeps, overlap or leave cases
// out.
std::string merge_outputs(const std::vector<std::pair<std::string, std::string>>& named_texts);

// %.17g.
std::string number(double v);

}  // namespace hcrhost::study
