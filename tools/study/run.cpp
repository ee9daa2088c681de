// Running a study: each case made ready from the case's JSON, its bed
// solved on a pool of threads, the user models called one at a time, the
// rows in the order of their cases.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "bed/design_target.h"
#include "bed/yields.h"
#include "hostlib/allocator.h"
#include "hostlib/case_load.h"
#include "hostlib/deactivation.h"
#include "hostlib/split_fractions.h"
#include "study/study.h"

namespace hcrhost::study {

using nlohmann::json;

// ---------------------------------------------------------------------------
// Preparing and solving.

namespace {

// A varied value as the case file would give it: a whole number as an
// integer, so that a field the case reader wants whole (a stage count)
// reads the 3 it was given and not 3.0; a field of any number reads the
// same double either way.
json field_value(double v) {
  if (std::isfinite(v) && std::trunc(v) == v && std::fabs(v) <= 9007199254740992.0) {
    return json(static_cast<std::int64_t>(v));
  }
  return json(v);
}

}  // namespace

bed::BedInput prepare_case(const Study& study, const std::vector<double>& values, Case* case_out,
                           CaseExtras* extras) {
  json root = study.base;
  try {
    for (std::size_t i = 0; i < study.paths.size(); ++i) {
      set_field(root, study.paths[i], field_value(values[i]));
    }
  } catch (const FieldPathError& e) {
    throw StudyError(e.what());
  }
  if (!root.is_object()) throw StudyError(shown_text(study.source) + ": expected a JSON object");
  if (!root.contains("bed")) {
    throw StudyError(shown_text(study.source) + ": bed: missing (a sweep solves the case's bed)");
  }
  // The case loader reads the case and its bed, at the study's stage count.
  try {
    LoadedCase loaded = case_from_document(std::move(root), study.source, {study.stages, {}});
    std::vector<bed::Target> wanted;
    try {
      wanted = bed::case_targets(loaded.document, *loaded.bed);
    } catch (const bed::TargetError& e) {
      throw StudyError(shown_text(study.source) + ": " + e.what());
    }
    try {
      bed::add_targets(wanted, study.targets, *loaded.bed);
    } catch (const bed::TargetError& e) {
      throw StudyError(std::string("--spec/--free: ") + e.what());
    }
    check_not_freed(study, wanted);
    if (case_out != nullptr) *case_out = loaded.c;
    if (extras != nullptr) {
      extras->held_targets = std::move(wanted);
      extras->products = std::move(loaded.products);
    }
    return std::move(*loaded.bed);
  } catch (const BedError& e) {
    std::string message = shown_text(study.source) + ": bad bed";
    for (const auto& p : e.problems()) message += "\n  " + p.text();
    throw StudyError(message);
  } catch (const CaseError& e) {
    throw StudyError(e.what());
  }
}

void check_not_freed(const Study& study, const std::vector<bed::Target>& held_targets) {
  for (const auto& path : study.paths)
    for (const bed::Target& spec : held_targets)
      if (bed::names_freed_input(path, spec))
        throw StudyError(shown_text(path) + " is varied and freed by the design specification " +
                         bed::describe(spec) + ": a study varies an input or frees it, not both");
}

void set_figure_columns(Study& study, const bed::BedInput& base, const CaseExtras& extras) {
  auto columns = std::make_shared<std::vector<FigureColumn>>();
  for (const bed::Target& spec : extras.held_targets)
    columns->push_back({"solved:" + spec.freed.name, bed::freed_unit(spec.freed)});
  const auto& figures = bed::bed_figure_table();
  for (std::size_t b = 0; b < base.bed_count(); ++b)
    for (const bed::TemperatureFigure f : bed::temperature_figures())
      columns->push_back({bed::temperature_key({f, b, false}),
                          figures[static_cast<std::size_t>(bed::figure_of(f))].unit});
  const bed::TemperatureFigure wabt = bed::TemperatureFigure::wabt;
  columns->push_back({bed::temperature_key({wabt, 0, true}),
                      figures[static_cast<std::size_t>(bed::figure_of(wabt))].unit});
  if (extras.products)
    for (const ProductCut& cut : extras.products->cuts)
      columns->push_back({"yield:" + cut.name, bed::kYieldBasis});
  study.figures = std::move(columns);
}

namespace {

// A converged row's figures before its yields: the freed inputs' solved
// values, each bed's temperatures, the reactor's WABT.
void add_bed_figures(const bed::BedResult& result, Row& row) {
  for (const bed::TargetOutcome& o : result.held_targets) row.figures.push_back(o.freed_value);
  for (const bed::BedSummary& b : result.beds)
    for (const bed::TemperatureFigure f : bed::temperature_figures())
      row.figures.push_back(bed::bed_figure(bed::figure_of(f), b));
  row.figures.push_back(result.wabt);
}

}  // namespace

std::string fingerprint(const Study& study) {
  std::uint64_t h = 14695981039346656037ull;
  auto add = [&h](const std::string& s) {
    for (unsigned char ch : s) {
      h ^= ch;
      h *= 1099511628211ull;
    }
    h ^= 0xff;  // a separator no text holds
    h *= 1099511628211ull;
  };
  add(study.base.dump(-1, ' ', false, json::error_handler_t::replace));
  for (const auto& p : study.paths) add(p);
  if (!study.cases_made_by.empty()) {
    add(study.cases_made_by);
  } else {
    for (const auto& c : study.cases) {
      for (double v : c) add(number(v));
    }
  }
  add(study.stages ? std::to_string(*study.stages) : "-");
  // A plain study's fingerprint is the one it had before targets were given.
  for (const bed::DesignTarget& t : study.targets) {
    add(t.quantity);
    add(number(t.target));
    add(t.free);
  }
  add(study.library);
  char buffer[20];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(h));
  return buffer;
}

std::int64_t case_count(const Study& study) {
  return study.count >= 0 ? study.count : static_cast<std::int64_t>(study.cases.size());
}

std::string library_identity(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return {};
  std::uint64_t h = 14695981039346656037ull;
  std::uint64_t size = 0;
  unsigned char buffer[1 << 16];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
    for (std::size_t k = 0; k < n; ++k) {
      h ^= buffer[k];
      h *= 1099511628211ull;
    }
    size += n;
    if (n < sizeof buffer) break;
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return {};
  char text[48];
  std::snprintf(text, sizeof text, "%llu:%016llx", static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(h));
  return text;
}

std::vector<std::int64_t> shard_indices(std::int64_t cases, int shard, int shards) {
  std::vector<std::int64_t> out;
  for (std::int64_t i = shard - 1; i < cases; i += shards) out.push_back(i);
  return out;
}

namespace {

std::string duration_text(double seconds) {
  char buffer[32];
  const long s = static_cast<long>(seconds + 0.5);
  if (s >= 3600) {
    std::snprintf(buffer, sizeof buffer, "%ldh%02ldm", s / 3600, s / 60 % 60);
  } else {
    std::snprintf(buffer, sizeof buffer, "%ldm%02lds", s / 60, s % 60);
  }
  return buffer;
}

// The bytes of the values a model's answers depend on, as a key.
template <typename... Parts>
std::string input_key(const Parts&... parts) {
  std::string key;
  (key.append(reinterpret_cast<const char*>(&parts), sizeof parts), ...);
  return key;
}

// The user models' side of a study: one lock for every call of either model
// (the library's user models are not reentrant), each model registered once,
// on the first case that needs it, and every result kept by its inputs, so
// that a case whose inputs repeat an earlier case's takes that result
// instead of waiting for the lock to compute it again.
class UserModelRuns {
 public:
  explicit UserModelRuns(const UserModels& models) : models_(models) {}

  // The light-ends split's result, for the yields (none: no split).
  std::shared_ptr<const SplitResult> run(const Case& c, Row& row) {
    std::shared_ptr<const SplitResult> split;
    const std::int64_t spar = c.spar.value_or(0);
    if (row.deactivation && c.deactivation) {
      const Deactivation& d = *c.deactivation;
      const Outcome<DeactivationColumns> outcome =
          answer(deactc_, input_key(d.xm, d.temperature_guess, spar), [&] {
            Outcome<DeactivationColumns> o;
            const DeactivationResult r = solve_deactivation(models_.deactc, c, spar, true);
            auto xm = [&r](int i) { return r.xm[static_cast<std::size_t>(i - 1)]; };
            o.columns.converged = r.converged;
            if (r.converged) {
              o.columns.start_temperature = xm(2);
              o.columns.end_temperature = xm(6);
            } else {
              o.failure = r.failure.empty() ? "did not converge" : r.failure;
            }
            return o;
          });
      *row.deactivation = outcome.columns;
      if (!outcome.failure.empty()) add_failure(row, "deactivation run: " + outcome.failure);
    }
    if (row.light_ends && c.light_ends) {
      const LightEnds& l = *c.light_ends;
      const Outcome<LightEndsColumns> outcome =
          answer(hcrltend_, input_key(l.weights, l.slots, spar), [&] {
            Outcome<LightEndsColumns> o;
            const SplitResult r = split_fractions(models_.hcrltend, l, spar, true);
            o.split = std::make_shared<const SplitResult>(r);
            o.columns.ok = r.ok;
            if (r.ok) {
              for (const SplitGroup& g : r.groups) {
                for (std::size_t k = 0; k < g.fractions.size(); ++k) {
                  o.columns.fractions[static_cast<std::size_t>(g.first - 1) + k] = g.fractions[k];
                }
              }
            } else {
              o.failure = r.failure;
            }
            return o;
          });
      *row.light_ends = outcome.columns;
      split = outcome.split;
      if (!outcome.failure.empty()) add_failure(row, "light-ends split: " + outcome.failure);
    }
    return split;
  }

 private:
  template <typename Columns>
  struct Outcome {
    Columns columns;
    std::string failure;
    std::shared_ptr<const SplitResult> split;  // the light-ends model's, for the yields
  };
  template <typename Columns>
  struct Model {
    const char* name;
    hcrkin_user_model_fn* fn;
    bool (*register_model)(hcrkin_user_model_fn*);
    std::optional<bool> registered;  // tried once: whether it was accepted
    std::map<std::string, Outcome<Columns>> results;
  };

  static void add_failure(Row& row, const std::string& why) {
    row.failure += (row.failure.empty() ? "" : "; ") + why;
  }

  // The result kept for `key`, else the one `solve` makes of the
  // registered model; all behind the lock.
  template <typename Columns, typename Solve>
  Outcome<Columns> answer(Model<Columns>& model, const std::string& key, Solve solve) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (const auto it = model.results.find(key); it != model.results.end()) return it->second;
    Outcome<Columns> o;
    if (model.fn == nullptr) {
      o.failure = std::string("the library lacks ") + model.name;
      return o;
    }
    if (!model.registered) model.registered = model.register_model(model.fn);
    if (!*model.registered) {
      o.failure = std::string(model.name) + " refused its initialise request";
      return o;
    }
    o = solve();  // registered: no initialise request of its own
    model.results.emplace(key, o);
    return o;
  }

  UserModels models_;
  std::mutex mutex_;
  Model<DeactivationColumns> deactc_{"DEACTC", models_.deactc, register_deactivation, {}, {}};
  Model<LightEndsColumns> hcrltend_{"HCRLTEND", models_.hcrltend, register_light_ends, {}, {}};
};

}  // namespace

std::vector<Row> run_study(const Study& study, const bed::Callbacks& callbacks,
                           const RunOptions& options, const UserModels& models) {
  keep_freed_storage();
  UserModelRuns model_runs(models);
  const std::vector<std::int64_t> indices =
      !study.indices.empty() ? study.indices
                             : shard_indices(static_cast<std::int64_t>(study.cases.size()),
                                             options.shard, options.shards);
  std::vector<Row> rows(indices.size());
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};

  auto work = [&] {
    for (;;) {
      const std::size_t k = next.fetch_add(1);
      if (k >= indices.size()) return;
      Row& row = rows[k];
      row.index = indices[k];
      row.values = study.cases[study.indices.empty() ? static_cast<std::size_t>(row.index) : k];
      row.figure_columns = study.figures;  // every row has the columns, a refused case's too
      if (study.deactivation) row.deactivation.emplace();
      if (study.light_ends) row.light_ends.emplace();
      try {
        Case c;
        CaseExtras extras;
        const bed::BedInput bed_input = prepare_case(study, row.values, &c, &extras);
        bed::SolveOptions solve;
        solve.held_targets = extras.held_targets;
        const bed::BedResult result = bed::solve_bed(bed_input, callbacks, solve);
        row.iterations = result.history.empty() ? 0 : result.history.back().iteration;
        row.converged = result.converged && result.outlet.has_value();
        if (row.converged) {
          row.outlet = bed::quantity_values(*result.outlet);
          if (study.figures) add_bed_figures(result, row);
        } else {
          row.failure = result.failure.empty() ? "did not converge" : result.failure;
        }
        const std::shared_ptr<const SplitResult> split = model_runs.run(c, row);
        if (study.figures && row.converged && extras.products) {
          // The reactor's yields as run reports them: the split's fractions
          // divide its components; without a formed split they are NaN.
          std::optional<SplitResult> shares;
          if (split) shares = *split;
          const std::optional<bed::Yields> y =
              !c.light_ends || split
                  ? bed::reactor_yields(bed_input, result, *extras.products, shares)
                  : std::nullopt;
          for (std::size_t cut = 0; cut < extras.products->cuts.size(); ++cut)
            row.figures.push_back(y ? y->cuts[cut].wt_pct : std::nan(""));
        }
        if (study.figures && row.converged && row.figures.size() != study.figures->size()) {
          // Every case has the base case's columns.
          row.converged = false;
          row.failure =
              "the case's figures are not the base case's (its design "
              "specifications free other inputs)";
        }
      } catch (const std::exception& e) {
        row.converged = false;
        row.failure = e.what();
      }
      // One line per row: a reader's list of problems is joined.
      for (std::size_t p = row.failure.find("\n  "); p != std::string::npos;
           p = row.failure.find("\n  ", p)) {
        row.failure.replace(p, 3, "; ");
      }
      std::replace(row.failure.begin(), row.failure.end(), '\n', ' ');
      std::replace(row.failure.begin(), row.failure.end(), '\r', ' ');
      done.fetch_add(1);
    }
  };

  // More threads than processors solve no faster, and each keeps its own
  // storage (keep_freed_storage_for_the_next_case): the pool has at most
  // the processors' count, and no more threads than cases.
  const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int threads =
      std::max(1, std::min({options.threads, processors, static_cast<int>(indices.size())}));
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);

  std::thread progress;
  std::atomic<bool> finished{false};
  if (options.progress) {
    progress = std::thread([&] {
      const auto start = std::chrono::steady_clock::now();
      bool shown_once = false;
      while (!finished.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed < 1.0) continue;
        const std::size_t d = done.load();
        const double rate = static_cast<double>(d) / elapsed;
        const double left = rate > 0 ? static_cast<double>(indices.size() - d) / rate : 0.0;
        const int width = 30;
        const int filled = indices.empty() ? width
                                           : static_cast<int>(width * static_cast<double>(d) /
                                                              static_cast<double>(indices.size()));
        std::fprintf(stderr, "\r[%s%s] %zu/%zu cases, %.1f cases/s, %s left ",
                     std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(width - filled), '.').c_str(), d,
                     indices.size(), rate, duration_text(left).c_str());
        shown_once = true;
      }
      if (shown_once) std::fprintf(stderr, "\r\033[K");
    });
  }
  work();
  for (auto& t : pool) t.join();
  finished.store(true);
  if (progress.joinable()) progress.join();
  return rows;
}

}  // namespace hcrhost::study
