#include "study/study.h"

#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "hcrhost/deactivation.h"
#include "hcrhost/json_reader.h"
#include "hcrhost/split_fractions.h"
#include "reactor/block_rows.h"

namespace hcrhost::study {

using nlohmann::json;

std::string number(double v) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return buffer;
}

// ---------------------------------------------------------------------------
// Case-field paths.

namespace {

struct Step {
  bool is_index = false;
  std::string key;
  std::size_t index = 0;
};

std::vector<Step> parse_path(const std::string& path) {
  std::vector<Step> steps;
  std::size_t i = 0;
  auto bad = [&](const std::string& what) {
    throw StudyError(path + ": not a case-field path (" + what + ")");
  };
  if (path.empty()) bad("empty");
  while (i < path.size()) {
    if (path[i] == '[') {
      const std::size_t close = path.find(']', i);
      if (close == std::string::npos || close == i + 1) bad("an index needs digits in [ ]");
      std::size_t index = 0;
      for (std::size_t k = i + 1; k < close; ++k) {
        if (path[k] < '0' || path[k] > '9' || close - i - 1 > 9) bad("an index is a number");
        index = index * 10 + static_cast<std::size_t>(path[k] - '0');
      }
      steps.push_back({true, {}, index});
      i = close + 1;
      if (i < path.size() && path[i] == '.') {
        ++i;
        if (i == path.size()) bad("ends with a dot");
      }
    } else {
      std::size_t end = i;
      while (end < path.size() && path[end] != '.' && path[end] != '[') ++end;
      if (end == i) bad("an empty key");
      steps.push_back({false, path.substr(i, end - i), 0});
      i = end;
      if (i < path.size() && path[i] == '.') {
        ++i;
        if (i == path.size()) bad("ends with a dot");
      }
    }
  }
  return steps;
}

const char* kind(const json& v) {
  if (v.is_number()) return "a number";
  if (v.is_string()) return "a text";
  if (v.is_boolean()) return "true or false";
  if (v.is_array()) return "an array";
  if (v.is_object()) return "an object";
  return "null";
}

}  // namespace

json setting_value(const std::string& text) {
  try {
    return read_json(text);
  } catch (const JsonReadError&) {
    return json(text);
  }
}

void set_field(json& root, const std::string& path, const json& value) {
  const std::vector<Step> steps = parse_path(path);
  json* node = &root;
  for (std::size_t s = 0; s < steps.size(); ++s) {
    const Step& step = steps[s];
    const bool last = s + 1 == steps.size();
    if (step.is_index) {
      if (!node->is_array() || step.index >= node->size()) {
        throw StudyError(path + ": names no field of the case (" +
                         (node->is_array()
                              ? "the array has " + std::to_string(node->size()) + " elements"
                              : std::string("not an array there")) +
                         ")");
      }
      node = &(*node)[step.index];
    } else {
      if (!node->is_object()) throw StudyError(path + ": names no field of the case");
      auto it = node->find(step.key);
      if (it == node->end()) {
        // A field the file leaves out may be given when its parent exists;
        // the case reader then decides whether it is one.
        if (!last) throw StudyError(path + ": names no field of the case");
        (*node)[step.key] = value;
        return;
      }
      node = &*it;
    }
  }
  const bool same =
      (node->is_number() && value.is_number()) || (node->is_string() && value.is_string()) ||
      (node->is_boolean() && value.is_boolean()) || (node->is_array() && value.is_array()) ||
      (node->is_object() && value.is_object());
  if (!same) {
    throw StudyError(path + ": expected " + kind(*node) + ", got " + shown(value));
  }
  *node = value;
}

const json* find_field(const json& root, const std::string& path) {
  const json* node = &root;
  for (const Step& step : parse_path(path)) {
    if (step.is_index) {
      if (!node->is_array() || step.index >= node->size()) return nullptr;
      node = &(*node)[step.index];
    } else {
      if (!node->is_object()) return nullptr;
      const auto it = node->find(step.key);
      if (it == node->end()) return nullptr;
      node = &*it;
    }
  }
  return node;
}

std::string axis_label(const json& root, const std::string& path) {
  const std::string suffix = ".value";
  if (path.size() > suffix.size() &&
      path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
    const json* unit = find_field(root, path.substr(0, path.size() - suffix.size()) + ".unit");
    if (unit != nullptr && unit->is_string()) {
      return path + " (" + unit->get<std::string>() + ")";
    }
  }
  return path;
}

void apply_setting(json& root, const std::string& item) {
  const std::size_t eq = item.find('=');
  if (eq == std::string::npos) {
    throw StudyError(item + ": expected path=value");
  }
  set_field(root, item.substr(0, eq), setting_value(item.substr(eq + 1)));
}

json read_case_json(const std::string& path) {
  std::string text;
  if (path == kStandardInput) {
    std::ostringstream s;
    s << std::cin.rdbuf();
    text = s.str();
  } else {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw CaseError(path, {std::string("cannot be read: ") + std::strerror(errno)});
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      throw CaseError(path, {"not a regular file"});
    }
    char buffer[1 << 16];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      if (text.size() > kMaxCaseFileBytes) break;
    }
    ::close(fd);
  }
  if (text.size() > kMaxCaseFileBytes) {
    throw CaseError(path, {"longer than " + std::to_string(kMaxCaseFileBytes) + " bytes"});
  }
  try {
    return read_json(text);
  } catch (const JsonReadError& e) {
    throw CaseError(path, {e.what()});
  }
}

Case read_case_with_settings(const std::string& path, const std::vector<std::string>& settings) {
  if (settings.empty()) return read_case(path);
  json root = read_case_json(path);
  try {
    for (const auto& item : settings) apply_setting(root, item);
  } catch (const StudyError& e) {
    throw CaseError(path, {std::string("--set ") + e.what()});
  }
  if (root.is_object()) root.erase("study");  // a sweep's section, not the case's
  Case c = parse_case(root.dump(), path);
  c.source = path;
  return c;
}

// ---------------------------------------------------------------------------
// Grids and samples.

namespace {

double parse_number(const std::string& text, const std::string& where) {
  const json v = setting_value(text);
  if (!v.is_number()) throw StudyError(where + ": expected a number, got \"" + text + "\"");
  const double d = v.get<double>();
  if (!std::isfinite(d)) throw StudyError(where + ": expected a finite number");
  return d;
}

}  // namespace

Axis parse_vary(const std::string& text) {
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) {
    throw StudyError(text + ": expected path=start:stop:count or path=v1,v2,...");
  }
  Axis axis;
  axis.path = text.substr(0, eq);
  parse_path(axis.path);
  const std::string bed_input = text.substr(eq + 1);
  const std::string where = "--vary " + axis.path;
  if (bed_input.find(':') != std::string::npos) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
      const std::size_t colon = bed_input.find(':', start);
      parts.push_back(bed_input.substr(start, colon - start));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
    if (parts.size() != 3) throw StudyError(where + ": expected start:stop:count");
    const double a = parse_number(parts[0], where);
    const double b = parse_number(parts[1], where);
    const json n = setting_value(parts[2]);
    if (!n.is_number_unsigned() || n.get<std::uint64_t>() < 1 || n.get<std::uint64_t>() > 1000000) {
      throw StudyError(where + ": expected a count from 1 to 1000000, got \"" + parts[2] + "\"");
    }
    const auto count = n.get<std::int64_t>();
    for (std::int64_t i = 0; i < count; ++i) {
      // The ends exactly as given.
      axis.values.push_back(count == 1       ? a
                            : i == count - 1 ? b
                                             : a + (b - a) * static_cast<double>(i) /
                                                       static_cast<double>(count - 1));
    }
  } else {
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = bed_input.find(',', start);
      axis.values.push_back(parse_number(bed_input.substr(start, comma - start), where));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return axis;
}

std::vector<Distribution> read_distributions(const json& study) {
  if (!study.is_object()) throw StudyError("study: expected an object");
  for (auto it = study.begin(); it != study.end(); ++it) {
    if (it.key() != "distributions") {
      throw StudyError(json_path("study", it.key()) + ": unknown field (expected distributions)");
    }
  }
  const auto d = study.find("distributions");
  if (d == study.end() || !d->is_object() || d->empty()) {
    throw StudyError("study.distributions: expected an object of one or more paths");
  }
  std::vector<Distribution> out;
  for (auto it = d->begin(); it != d->end(); ++it) {
    const std::string where = json_path("study.distributions", it.key());
    parse_path(it.key());
    const json& v = it.value();
    if (!v.is_object()) throw StudyError(where + ": expected an object");
    Distribution dist;
    dist.path = it.key();
    for (auto f = v.begin(); f != v.end(); ++f) {
      if (f.key() != "distribution" && f.key() != "mean" && f.key() != "sd") {
        throw StudyError(json_path(where, f.key()) + ": unknown field");
      }
    }
    const auto kind_it = v.find("distribution");
    if (kind_it == v.end() || !kind_it->is_string() ||
        (*kind_it != "normal" && *kind_it != "log-normal")) {
      throw StudyError(where + ".distribution: expected \"normal\" or \"log-normal\"");
    }
    dist.log_normal = *kind_it == "log-normal";
    for (const char* key : {"mean", "sd"}) {
      const auto n = v.find(key);
      if (n == v.end() || !n->is_number() || !std::isfinite(n->get<double>())) {
        throw StudyError(json_path(where, key) + ": expected a number");
      }
    }
    dist.mean = v["mean"].get<double>();
    dist.sd = v["sd"].get<double>();
    if (dist.sd < 0) throw StudyError(where + ".sd: expected 0 or more");
    if (dist.log_normal && dist.mean <= 0) {
      throw StudyError(where + ".mean: expected a positive mean for a log-normal distribution");
    }
    out.push_back(dist);
  }
  return out;
}

std::vector<std::vector<double>> grid_cases(const std::vector<Axis>& axes) {
  std::vector<std::vector<double>> cases{{}};
  for (const Axis& axis : axes) {
    std::vector<std::vector<double>> next;
    next.reserve(cases.size() * axis.values.size());
    for (const auto& c : cases) {
      for (double v : axis.values) {
        next.push_back(c);
        next.back().push_back(v);
      }
    }
    cases = std::move(next);
  }
  return cases;
}

std::vector<std::vector<double>> sample_cases(const std::vector<Distribution>& d,
                                              std::int64_t count, std::uint64_t seed) {
  std::mt19937_64 engine(seed);  // its sequence is fixed by the standard
  const double two_pi = 6.283185307179586476925286766559;
  auto uniform = [&] {  // in (0, 1): 53 random bits and a half
    return (static_cast<double>(engine() >> 11) + 0.5) * 0x1.0p-53;
  };
  std::vector<std::vector<double>> cases;
  for (std::int64_t i = 0; i < count; ++i) {
    std::vector<double> values;
    for (const Distribution& dist : d) {
      const double u1 = uniform();
      const double u2 = uniform();
      const double z = std::sqrt(-2.0 * std::log(u1)) * std::cos(two_pi * u2);
      if (dist.log_normal) {
        // The log's parameters that give the quantity this mean and sd.
        const double ratio = dist.sd / dist.mean;
        const double s2 = std::log1p(ratio * ratio);
        const double mu = std::log(dist.mean) - 0.5 * s2;
        values.push_back(std::exp(mu + std::sqrt(s2) * z));
      } else {
        values.push_back(dist.mean + dist.sd * z);
      }
    }
    cases.push_back(std::move(values));
  }
  return cases;
}

// ---------------------------------------------------------------------------
// Quantities.

const std::array<std::string, kQuantities>& quantity_names() {
  static const std::array<std::string, kQuantities> names = [] {
    namespace reactor = hcrkin::reactor;
    std::array<std::string, kQuantities> n;
    std::size_t i = 0;
    for (int k = reactor::liquid_mass; k <= reactor::liquid_per_pressure; ++k) {
      n[i++] = reactor::block_variable_info(k).key;
    }
    n[i++] = "heavy_conversion";
    n[i++] = "sulfur_removal";
    n[i++] = "nitrogen_removal";
    n[i++] = "hydrogen_consumed";
    n[i++] = "hydrogen_consumed_mass";
    n[i++] = "mass_closure";
    return n;
  }();
  return names;
}

const std::array<std::string, kQuantities>& quantity_units() {
  static const std::array<std::string, kQuantities> units = [] {
    namespace reactor = hcrkin::reactor;
    using reactor::Measure;
    std::array<std::string, kQuantities> u;
    std::size_t i = 0;
    for (int k = reactor::liquid_mass; k <= reactor::liquid_per_pressure; ++k) {
      const Measure m = reactor::block_variable_info(k).measure;
      // This host's flows are in kmol/h.
      u[i++] = m == Measure::mass_flow                 ? "kg/h"
               : m == Measure::molar_flow              ? "kmol/h"
               : m == Measure::molar_flow_per_pressure ? "kmol/h per kg/cm2"
                                                       : reactor::unit_text(m);
    }
    for (const char* s : {"fraction", "fraction", "fraction", "kmol/h", "kg/h", "fraction"}) {
      u[i++] = s;
    }
    return u;
  }();
  return units;
}

std::array<double, kQuantities> quantities(const bed::Outlet& o) {
  std::array<double, kQuantities> q{};
  std::size_t i = 0;
  for (double v : o.liquid) q[i++] = v;
  q[i++] = o.heavy_conversion;
  q[i++] = o.sulfur_removal;
  q[i++] = o.nitrogen_removal;
  q[i++] = o.hydrogen_consumed;
  q[i++] = o.hydrogen_consumed_mass;
  q[i++] = o.mass_closure;
  return q;
}

// ---------------------------------------------------------------------------
// Preparing and solving.

bed::BedInput prepare_case(const Study& study, const std::vector<double>& values, Case* case_out) {
  json root = study.base;
  for (std::size_t i = 0; i < study.paths.size(); ++i) {
    set_field(root, study.paths[i], json(values[i]));
  }
  if (!root.is_object()) throw StudyError(study.source + ": expected a JSON object");
  const auto bed_it = root.find("bed");
  if (bed_it == root.end()) {
    throw StudyError(study.source + ": bed: missing (a sweep solves the case's bed)");
  }
  json bed_section = *bed_it;
  // The case reader reads the case without the bed and the study, which are
  // read here.
  root.erase("bed");
  root.erase("study");
  Case c;
  try {
    c = parse_case(root.dump(), study.source);
  } catch (const CaseError& e) {
    throw StudyError(e.what());
  }
  c.source = study.source;
  bed::ParsedBed parsed = bed::parse_bed(bed_section, c, study.stages);
  if (case_out != nullptr) *case_out = c;
  if (!parsed.bed_input) {
    std::string message = study.source + ": bad bed";
    for (const auto& p : parsed.problems) message += "\n  " + p;
    throw StudyError(message);
  }
  return std::move(*parsed.bed_input);
}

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
  add(study.base.dump());
  for (const auto& p : study.paths) add(p);
  for (const auto& c : study.cases) {
    for (double v : c) add(number(v));
  }
  add(study.stages ? std::to_string(*study.stages) : "-");
  char buffer[20];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(h));
  return buffer;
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

  void run(const Case& c, Row& row) {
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
      if (!outcome.failure.empty()) add_failure(row, "light-ends split: " + outcome.failure);
    }
  }

 private:
  template <typename Columns>
  struct Outcome {
    Columns columns;
    std::string failure;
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

// Every case allocates its bed's matrix, factors and vectors (a few MB at
// 100 stages) and frees them when it is solved. glibc's allocator would hand
// the freed top of each thread's heap back to the kernel and serve the
// largest blocks by mmap, so that the next case on the thread faults its
// pages in again (about 1100 page faults a case at 100 stages, each under
// the memory-map lock that all the threads share; with eight threads a
// seventh of the sweep's processor time). Kept instead, a thread's freed storage serves its next
// case. The process keeps at most what its busiest moment used.
void keep_freed_storage_for_the_next_case() {
#ifdef __GLIBC__
  static const bool done = [] {
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest glibc accepts
    ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return true;
  }();
  (void)done;
#endif
}

}  // namespace

std::vector<Row> run_study(const Study& study, const bed::Callbacks& callbacks,
                           const RunOptions& options, const UserModels& models) {
  keep_freed_storage_for_the_next_case();
  UserModelRuns model_runs(models);
  const std::vector<std::int64_t> indices =
      shard_indices(static_cast<std::int64_t>(study.cases.size()), options.shard, options.shards);
  std::vector<Row> rows(indices.size());
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};

  auto work = [&] {
    for (;;) {
      const std::size_t k = next.fetch_add(1);
      if (k >= indices.size()) return;
      Row& row = rows[k];
      row.index = indices[k];
      row.values = study.cases[static_cast<std::size_t>(row.index)];
      if (study.deactivation) row.deactivation.emplace();
      if (study.light_ends) row.light_ends.emplace();
      try {
        Case c;
        const bed::BedInput bed_input = prepare_case(study, row.values, &c);
        const bed::BedResult result = bed::solve_bed(bed_input, callbacks);
        row.iterations = result.history.empty() ? 0 : result.history.back().iteration;
        row.converged = result.converged && result.outlet.has_value();
        if (row.converged) {
          row.outlet = quantities(*result.outlet);
        } else {
          row.failure = result.failure.empty() ? "did not converge" : result.failure;
        }
        model_runs.run(c, row);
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

  const int threads = std::max(1, std::min<int>(options.threads, static_cast<int>(indices.size())));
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

// ---------------------------------------------------------------------------
// Writing.

namespace {

constexpr const char* kFormat = "hcrhost-sweep";
constexpr int kFormatVersion = 1;

std::string csv_field(const std::string& s) {
  if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
  std::string out = "\"";
  for (char ch : s) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + "\"";
}

std::string fraction_column(std::size_t k) { return "frac_" + std::to_string(k + 1); }

std::vector<std::string> columns(const Study& study) {
  std::vector<std::string> c{"case"};
  for (const auto& p : study.paths) c.push_back(p);
  c.push_back("converged");
  c.push_back("iterations");
  for (const auto& q : quantity_names()) c.push_back(q);
  if (study.deactivation) {
    for (const char* d :
         {"deactivation_converged", "start_of_run_temperature", "end_of_run_temperature"}) {
      c.push_back(d);
    }
  }
  if (study.light_ends) {
    c.push_back("light_ends_ok");
    for (std::size_t k = 0; k < hcrkin::models::light_ends::fractions; ++k) {
      c.push_back(fraction_column(k));
    }
  }
  c.push_back("failure");
  return c;
}

}  // namespace

std::string header_text(const Study& study, bool jsonl, int shard, int shards) {
  if (jsonl) {
    json h = {{"format", kFormat},
              {"format_version", kFormatVersion},
              {"fingerprint", study.fingerprint},
              {"cases", study.cases.size()},
              {"columns", columns(study)}};
    if (shards > 1) h["shard"] = std::to_string(shard) + "/" + std::to_string(shards);
    return h.dump() + "\n";
  }
  std::string out = std::string("# ") + kFormat + " " + std::to_string(kFormatVersion) +
                    " fingerprint " + study.fingerprint + " cases " +
                    std::to_string(study.cases.size());
  if (shards > 1) out += " shard " + std::to_string(shard) + "/" + std::to_string(shards);
  out += "\n";
  const auto cols = columns(study);
  for (std::size_t i = 0; i < cols.size(); ++i) out += (i ? "," : "") + csv_field(cols[i]);
  return out + "\n";
}

std::string row_text(const Row& row, bool jsonl, const std::vector<std::string>& paths) {
  if (jsonl) {
    // Numbers as %.17g texts parsed back, so that the line holds the exact
    // double whatever the writer's own shortest form.
    std::string out = "{\"case\":" + std::to_string(row.index);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      out += "," + json(paths[i]).dump() + ":" +
             (std::isfinite(row.values[i]) ? number(row.values[i]) : std::string("null"));
    }
    out += std::string(",\"converged\":") + (row.converged ? "true" : "false");
    out += ",\"iterations\":" + std::to_string(row.iterations);
    for (std::size_t q = 0; q < kQuantities; ++q) {
      const double v = row.outlet[q];
      out += ",\"" + quantity_names()[q] +
             "\":" + (row.converged && std::isfinite(v) ? number(v) : std::string("null"));
    }
    auto value = [](bool known, double v) {
      return known && std::isfinite(v) ? number(v) : std::string("null");
    };
    if (const auto& d = row.deactivation) {
      out += std::string(",\"deactivation_converged\":") + (d->converged ? "true" : "false");
      out += ",\"start_of_run_temperature\":" + value(d->converged, d->start_temperature);
      out += ",\"end_of_run_temperature\":" + value(d->converged, d->end_temperature);
    }
    if (const auto& l = row.light_ends) {
      out += std::string(",\"light_ends_ok\":") + (l->ok ? "true" : "false");
      for (std::size_t k = 0; k < l->fractions.size(); ++k) {
        out += ",\"" + fraction_column(k) + "\":" + value(l->ok, l->fractions[k]);
      }
    }
    out += ",\"failure\":" +
           (row.failure.empty() && row.converged ? std::string("null") : json(row.failure).dump());
    return out + "}\n";
  }
  std::string out = std::to_string(row.index);
  for (double v : row.values) out += "," + number(v);
  out += std::string(",") + (row.converged ? "true" : "false");
  out += "," + std::to_string(row.iterations);
  for (double v : row.outlet) out += "," + (row.converged ? number(v) : std::string());
  if (const auto& d = row.deactivation) {
    out += std::string(",") + (d->converged ? "true" : "false");
    for (double v : {d->start_temperature, d->end_temperature}) {
      out += "," + (d->converged ? number(v) : std::string());
    }
  }
  if (const auto& l = row.light_ends) {
    out += std::string(",") + (l->ok ? "true" : "false");
    for (double v : l->fractions) out += "," + (l->ok ? number(v) : std::string());
  }
  out += "," + csv_field(row.failure);
  return out + "\n";
}

namespace {

// One line of the statistics: the quantity's mean, standard deviation and
// 5, 50 and 95 percentiles over the values given.
std::string statistics_line(const std::string& name, const std::string& unit,
                            std::vector<double> v) {
  std::string out = name + "," + csv_field(unit);
  if (v.empty()) return out + ",,,,,\n";
  const auto n = static_cast<double>(v.size());
  double mean = 0;
  for (double x : v) mean += x;
  mean /= n;
  // The sum's rounding moves the mean off values that are all equal by an
  // ulp or two; one corrective pass brings it back, so that equal values
  // have a standard deviation of 0 and not of their rounding.
  double correction = 0;
  for (double x : v) correction += x - mean;
  mean += correction / n;
  double ss = 0;
  for (double x : v) ss += (x - mean) * (x - mean);
  const double sd = v.size() > 1 ? std::sqrt(ss / static_cast<double>(v.size() - 1)) : 0.0;
  std::sort(v.begin(), v.end());
  auto percentile = [&v](double p) {  // linear between order statistics
    const double h = p * static_cast<double>(v.size() - 1);
    const auto lo = static_cast<std::size_t>(std::floor(h));
    const std::size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (h - static_cast<double>(lo)) * (v[hi] - v[lo]);
  };
  return out + "," + number(mean) + "," + number(sd) + "," + number(percentile(0.05)) + "," +
         number(percentile(0.5)) + "," + number(percentile(0.95)) + "\n";
}

}  // namespace

std::string summary_text(const std::vector<Row>& rows) {
  std::string out;
  std::size_t converged = 0;
  for (const Row& r : rows) converged += r.converged ? 1 : 0;
  out += "cases " + std::to_string(rows.size()) + ", converged " + std::to_string(converged) +
         ", failed " + std::to_string(rows.size() - converged) + "\n";
  out += "quantity,unit,mean,sd,p5,p50,p95\n";
  for (std::size_t q = 0; q < kQuantities; ++q) {
    std::vector<double> v;
    for (const Row& r : rows) {
      if (r.converged) v.push_back(r.outlet[q]);
    }
    out += statistics_line(quantity_names()[q], quantity_units()[q], std::move(v));
  }
  // The deactivation run's temperatures, over the runs that converged.
  if (!rows.empty() && rows.front().deactivation) {
    std::vector<double> start, end;
    for (const Row& r : rows) {
      if (r.deactivation && r.deactivation->converged) {
        start.push_back(r.deactivation->start_temperature);
        end.push_back(r.deactivation->end_temperature);
      }
    }
    out += statistics_line("start_of_run_temperature", "K", std::move(start));
    out += statistics_line("end_of_run_temperature", "K", std::move(end));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Merging.

namespace {

struct Header {
  bool jsonl = false;
  std::string fingerprint;
  std::int64_t cases = 0;
  std::string unsharded;  // the header lines a single run writes
};

Header read_header(const std::string& name, const std::vector<std::string>& lines) {
  Header h;
  if (lines.empty()) throw StudyError(name + ": empty, not a sweep's output");
  const std::string& first = lines[0];
  if (!first.empty() && first[0] == '{') {
    h.jsonl = true;
    json j;
    try {
      j = read_json(first);
    } catch (const JsonReadError& e) {
      throw StudyError(name + ": line 1: " + e.what());
    }
    if (!j.is_object() || j.value("format", "") != kFormat || !j.contains("fingerprint") ||
        !j["fingerprint"].is_string() || !j.contains("cases") || !j["cases"].is_number_unsigned()) {
      throw StudyError(name + ": line 1: not the header of a sweep's output");
    }
    h.fingerprint = j["fingerprint"].get<std::string>();
    h.cases = j["cases"].get<std::int64_t>();
    j.erase("shard");
    h.unsharded = j.dump() + "\n";
    return h;
  }
  std::istringstream in(first);
  std::string hash, format, fp_word, cases_word;
  int version = 0;
  in >> hash >> format >> version >> fp_word >> h.fingerprint >> cases_word >> h.cases;
  if (!in || hash != "#" || format != kFormat || version != kFormatVersion ||
      fp_word != "fingerprint" || cases_word != "cases" || lines.size() < 2) {
    throw StudyError(name + ": line 1: not the header of a sweep's output");
  }
  h.unsharded = "# " + std::string(kFormat) + " " + std::to_string(kFormatVersion) +
                " fingerprint " + h.fingerprint + " cases " + std::to_string(h.cases) + "\n" +
                lines[1] + "\n";
  return h;
}

std::int64_t row_index(const std::string& name, std::size_t line, const std::string& text,
                       bool jsonl) {
  std::size_t start = jsonl ? std::string("{\"case\":").size() : 0;
  if (jsonl && text.rfind("{\"case\":", 0) != 0) start = std::string::npos;
  std::int64_t index = -1;
  if (start != std::string::npos) {
    std::size_t end = start;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end > start && end - start < 18 && end < text.size() && text[end] == ',') {
      index = std::stoll(text.substr(start, end - start));
    }
  }
  if (index < 0) {
    throw StudyError(name + ": line " + std::to_string(line) + ": not a row of a sweep");
  }
  return index;
}

}  // namespace

std::string merge_outputs(const std::vector<std::pair<std::string, std::string>>& named_texts) {
  if (named_texts.empty()) throw StudyError("no shard outputs to merge");
  std::optional<Header> first;
  std::string first_name;
  std::map<std::int64_t, std::string> rows;
  for (const auto& [name, text] : named_texts) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t nl = text.find('\n', start);
      if (nl == std::string::npos) {
        throw StudyError(name + ": the last line is cut (no newline): an unfinished shard?");
      }
      lines.push_back(text.substr(start, nl - start));
      start = nl + 1;
    }
    const Header h = read_header(name, lines);
    if (!first) {
      first = h;
      first_name = name;
    } else if (h.fingerprint != first->fingerprint || h.jsonl != first->jsonl ||
               h.unsharded != first->unsharded) {
      throw StudyError(name + ": from another sweep than " + first_name + " (fingerprint " +
                       h.fingerprint + " against " + first->fingerprint +
                       (h.jsonl != first->jsonl ? ", or another format" : "") + ")");
    }
    for (std::size_t l = h.jsonl ? 1 : 2; l < lines.size(); ++l) {
      const std::int64_t index = row_index(name, l + 1, lines[l], h.jsonl);
      if (index >= h.cases) {
        throw StudyError(name + ": line " + std::to_string(l + 1) + ": case " +
                         std::to_string(index) + " of a sweep of " + std::to_string(h.cases));
      }
      if (!rows.emplace(index, lines[l]).second) {
        throw StudyError(name + ": line " + std::to_string(l + 1) + ": case " +
                         std::to_string(index) + " is in another shard too");
      }
    }
  }
  if (static_cast<std::int64_t>(rows.size()) != first->cases) {
    std::int64_t missing = 0;
    while (rows.count(missing)) ++missing;
    throw StudyError("the shards hold " + std::to_string(rows.size()) + " of the " +
                     std::to_string(first->cases) + " cases (case " + std::to_string(missing) +
                     " is missing)");
  }
  std::string out = first->unsharded;
  for (const auto& [index, line] : rows) out += line + "\n";
  return out;
}

}  // namespace hcrhost::study
