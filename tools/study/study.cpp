// A study's cases: the --set settings on a case's JSON (hostlib/field_path.h),
// the varied values (a grid of --vary axes or samples drawn from the case's
// distributions). Running them: run.cpp; writing and merging: output.cpp.
#include "study/study.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>

#include "hostlib/json_reader.h"

namespace hcrhost::study {

using nlohmann::json;

// A double needs at most 24 characters in this format (sign, 17 digits, point, exponent), so the
// buffer never truncates. Seventeen significant digits are enough for the text to read back as the
// same double.
std::string number(double v) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return buffer;
}

// The unit is looked up beside the value: "stream.pressure.value" leads to "stream.pressure.unit".
// A path that is nothing but the suffix has no parent object and is returned as it is, as is one
// whose unit is absent or not a string.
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

// ---------------------------------------------------------------------------
// Grids and samples.

namespace {

double parse_number(const std::string& text, const std::string& where) {
  const json v = setting_value(text);
  if (!v.is_number()) throw StudyError(where + ": expected a number, got " + shown_text(text));
  const double d = v.get<double>();
  if (!std::isfinite(d)) throw StudyError(where + ": expected a finite number");
  return d;
}

}  // namespace

Axis parse_vary(const std::string& text, std::int64_t max_values) {
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) {
    throw StudyError("--vary " + shown_text(text) +
                     ": expected path=start:stop:count or path=v1,v2,...");
  }
  Axis axis;
  axis.path = text.substr(0, eq);
  // The result is dropped; the call is made here so that the path is parsed before any of the
  // values are.
  parse_path(axis.path);
  const std::string values = text.substr(eq + 1);
  const std::string where = "--vary " + shown_text(axis.path);
  // The limit tested is the caller's `max_values`, which may be below kMaxCases when other axes
  // already multiply the grid; the message speaks of the whole grid's limit.
  auto too_many = [&](std::int64_t n) {
    if (n > max_values) {
      throw StudyError(where + ": " + std::to_string(n) + " values make the grid more than " +
                       std::to_string(kMaxCases) + " cases");
    }
  };
  if (values.find(':') != std::string::npos) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
      const std::size_t colon = values.find(':', start);
      // On the last part `colon` is npos, and substr clips the oversized length to the end of the
      // text.
      parts.push_back(values.substr(start, colon - start));
      // Four parts already prove the form wrong, so a long list of colons is not split any
      // further.
      if (colon == std::string::npos || parts.size() > 3) break;
      start = colon + 1;
    }
    if (parts.size() != 3) throw StudyError(where + ": expected start:stop:count");
    const double a = parse_number(parts[0], where);
    const double b = parse_number(parts[1], where);
    const json n = setting_value(parts[2]);
    // The unsigned test comes first, so a negative, fractional or non-numeric count never reaches
    // get. The upper bound also makes the later conversion to a signed 64-bit count lossless.
    if (!n.is_number_unsigned() || n.get<std::uint64_t>() < 1 ||
        n.get<std::uint64_t>() > static_cast<std::uint64_t>(kMaxCases)) {
      throw StudyError(where + ": expected a count from 1 to " + std::to_string(kMaxCases) +
                       ", got " + shown_text(parts[2]));
    }
    const auto count = n.get<std::int64_t>();
    too_many(count);
    axis.values.reserve(static_cast<std::size_t>(count));
    // 0:10:5 gives 0, 2.5, 5, 7.5, 10. A count of 1 takes the start alone, which also keeps the
    // division by count - 1 away from zero.
    for (std::int64_t i = 0; i < count; ++i) {
      // The ends exactly as given.
      axis.values.push_back(count == 1       ? a
                            : i == count - 1 ? b
                                             : a + (b - a) * static_cast<double>(i) /
                                                       static_cast<double>(count - 1));
    }
  } else {
    // One more value than commas: "1,2,3" counts as 3 before any number is parsed. Empty pieces
    // count too, and go to parse_number as empty text.
    too_many(static_cast<std::int64_t>(std::count(values.begin(), values.end(), ',')) + 1);
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = values.find(',', start);
      axis.values.push_back(parse_number(values.substr(start, comma - start), where));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return axis;
}

// nlohmann::json keeps an object's keys sorted, so the result is ordered by path, not by the order
// in the file. sample_cases draws in this order, so adding or renaming a path can change the
// values the other paths get for the same seed.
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
    // Indexing a const json requires the key to exist; the loop above has established that for
    // both.
    dist.mean = v["mean"].get<double>();
    dist.sd = v["sd"].get<double>();
    if (dist.sd < 0) throw StudyError(where + ".sd: expected 0 or more");
    // sample_cases divides by this mean and takes its logarithm. An sd of 0 is allowed and gives
    // the mean in every case, up to rounding.
    if (dist.log_normal && dist.mean <= 0) {
      throw StudyError(where + ".mean: expected a positive mean for a log-normal distribution");
    }
    out.push_back(dist);
  }
  return out;
}

std::vector<std::vector<double>> grid_cases(const std::vector<Axis>& axes) {
  // The single empty case is the seed that the first axis extends; with no axes it remains, giving
  // one case with no varied values. Axes {1,2} and {10,20} give (1,10), (1,20), (2,10), (2,20).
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

// Reads `index` as a mixed-radix number whose last digit belongs to the last axis, which matches
// the order of grid_cases. With axes of 2 and 3 values, index 4 gives 4 % 3 = 1, then 4 / 3 = 1
// and 1 % 2 = 1: the second value of each. Every axis must have a value, and `index` must lie from
// 0 to the grid's size less one.
std::vector<double> grid_case(const std::vector<Axis>& axes, std::int64_t index) {
  std::vector<double> values(axes.size());
  for (std::size_t a = axes.size(); a-- > 0;) {
    const auto n = static_cast<std::int64_t>(axes[a].values.size());
    values[a] = axes[a].values[static_cast<std::size_t>(index % n)];
    index /= n;
  }
  return values;
}

std::vector<std::vector<double>> sample_cases(const std::vector<Distribution>& d,
                                              std::int64_t count, std::uint64_t seed, int shard,
                                              int shards) {
  std::mt19937_64 engine(seed);  // its sequence is fixed by the standard
  const double two_pi = 6.283185307179586476925286766559;
  // The added half keeps zero out: the smallest result is 2^-54, whose logarithm is finite.
  auto uniform = [&] {  // in (0, 1): 53 random bits and a half
    return (static_cast<double>(engine() >> 11) + 0.5) * 0x1.0p-53;
  };
  std::vector<std::vector<double>> cases;
  for (std::int64_t i = 0; i < count; ++i) {
    std::vector<double> values;
    for (const Distribution& dist : d) {
      // Separate statements fix which draw is u1; inside one expression the compiler could choose
      // the order. Each distribution takes exactly two engine steps per case, whatever its kind,
      // so a case's place in the sequence depends only on its index and the number of
      // distributions.
      const double u1 = uniform();
      const double u2 = uniform();
      const double z = std::sqrt(-2.0 * std::log(u1)) * std::cos(two_pi * u2);
      if (dist.log_normal) {
        // The log's parameters that give the quantity this mean and sd.
        const double ratio = dist.sd / dist.mean;
        // For mean 10 and sd 5 the ratio is 0.5, s2 = ln 1.25 = 0.223 and mu = 2.303 - 0.112 =
        // 2.191: a median of 8.94 and a mean of 10. log1p keeps precision when the ratio is small.
        const double s2 = std::log1p(ratio * ratio);
        const double mu = std::log(dist.mean) - 0.5 * s2;
        values.push_back(std::exp(mu + std::sqrt(s2) * z));
      } else {
        values.push_back(dist.mean + dist.sd * z);
      }
    }
    // Shards count from 1: shard 2 of 3 keeps cases 1, 4, 7 and so on. The result holds them
    // without their indices, entry j being case j * shards + shard - 1.
    if (i % shards == shard - 1) cases.push_back(std::move(values));
  }
  return cases;
}
}  // namespace hcrhost::study
