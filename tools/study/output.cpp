// A study's output: the header and the rows (CSV or JSON Lines), the
// samples' statistics, and the merge of shards into the table one run
// writes.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <sstream>

#include "hostlib/json_reader.h"
#include "study/study.h"

namespace hcrhost::study {

using nlohmann::json;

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

// The model columns of a row, after the outlet quantities.
constexpr std::string_view kDeactivationColumns[] = {
    "deactivation_converged", "start_of_run_temperature", "end_of_run_temperature"};
constexpr std::string_view kLightEndsColumn = "light_ends_ok";
const std::string& fraction_column(std::size_t k) {
  static const auto names = [] {
    std::array<std::string, hcrkin::models::light_ends::fractions> n;
    for (std::size_t i = 0; i < n.size(); ++i) n[i] = "frac_" + std::to_string(i + 1);
    return n;
  }();
  return names[k];
}

std::vector<std::string> columns(const Study& study) {
  std::vector<std::string> c{"case"};
  for (const auto& p : study.paths) c.push_back(p);
  c.push_back("converged");
  c.push_back("iterations");
  for (const auto& q : bed::quantity_table()) c.push_back(q.key);
  if (study.deactivation) {
    for (std::string_view d : kDeactivationColumns) c.emplace_back(d);
  }
  if (study.light_ends) {
    c.emplace_back(kLightEndsColumn);
    for (std::size_t k = 0; k < hcrkin::models::light_ends::fractions; ++k) {
      c.push_back(fraction_column(k));
    }
  }
  c.push_back("failure");
  return c;
}

Cell flag_cell(std::string_view column, bool flag) {
  Cell c;
  c.kind = Cell::Kind::flag;
  c.column = column;
  c.flag = flag;
  return c;
}

Cell number_cell(std::string_view column, double number, bool known) {
  Cell c;
  c.column = column;
  c.number = number;
  c.known = known;
  return c;
}

}  // namespace

std::vector<Cell> row_cells(const Row& row) {
  std::vector<Cell> out;
  out.push_back(flag_cell("converged", row.converged));
  Cell iterations;
  iterations.kind = Cell::Kind::count;
  iterations.column = "iterations";
  iterations.count = row.iterations;
  out.push_back(iterations);
  for (std::size_t q = 0; q < kQuantities; ++q) {
    out.push_back(number_cell(bed::quantity_table()[q].key, row.outlet[q], row.converged));
  }
  if (const auto& d = row.deactivation) {
    out.push_back(flag_cell(kDeactivationColumns[0], d->converged));
    out.push_back(number_cell(kDeactivationColumns[1], d->start_temperature, d->converged));
    out.push_back(number_cell(kDeactivationColumns[2], d->end_temperature, d->converged));
  }
  if (const auto& l = row.light_ends) {
    out.push_back(flag_cell(kLightEndsColumn, l->ok));
    for (std::size_t k = 0; k < l->fractions.size(); ++k) {
      out.push_back(number_cell(fraction_column(k), l->fractions[k], l->ok));
    }
  }
  Cell failure;
  failure.kind = Cell::Kind::text;
  failure.column = "failure";
  failure.text = row.failure;
  out.push_back(failure);
  return out;
}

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
  const std::vector<Cell> cells = row_cells(row);
  const auto flag = [](bool f) { return std::string(f ? "true" : "false"); };
  if (jsonl) {
    // Numbers as %.17g texts parsed back, so that the line holds the exact
    // double whatever the writer's own shortest form.
    std::string out = "{\"case\":" + std::to_string(row.index);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      out += "," + json(paths[i]).dump() + ":" +
             (std::isfinite(row.values[i]) ? number(row.values[i]) : std::string("null"));
    }
    for (const Cell& c : cells) {
      out += ",\"" + std::string(c.column) + "\":";
      switch (c.kind) {
        case Cell::Kind::flag:
          out += flag(c.flag);
          break;
        case Cell::Kind::count:
          out += std::to_string(c.count);
          break;
        case Cell::Kind::number:
          out += c.known && std::isfinite(c.number) ? number(c.number) : std::string("null");
          break;
        case Cell::Kind::text:
          out += c.text.empty() && row.converged ? std::string("null")
                                                 : json(std::string(c.text)).dump();
          break;
      }
    }
    return out + "}\n";
  }
  std::string out = std::to_string(row.index);
  for (double v : row.values) out += "," + number(v);
  for (const Cell& c : cells) {
    out += ",";
    switch (c.kind) {
      case Cell::Kind::flag:
        out += flag(c.flag);
        break;
      case Cell::Kind::count:
        out += std::to_string(c.count);
        break;
      case Cell::Kind::number:
        if (c.known) out += number(c.number);
        break;
      case Cell::Kind::text:
        out += csv_field(std::string(c.text));
        break;
    }
  }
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
    const bed::QuantityInfo& info = bed::quantity_table()[q];
    out += statistics_line(info.key, info.unit, std::move(v));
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
    out += statistics_line(std::string(kDeactivationColumns[1]), "K", std::move(start));
    out += statistics_line(std::string(kDeactivationColumns[2]), "K", std::move(end));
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
