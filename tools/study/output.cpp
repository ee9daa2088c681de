// A study's output: the header and the rows (CSV or JSON Lines), the
// samples' statistics, and the merge of shards into the table one run
// writes.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "hostlib/json_reader.h"
#include "study/study.h"

namespace hcrhost::study {

using nlohmann::json;

// ---------------------------------------------------------------------------
// Writing.

namespace {

// This word opens every header that header_text writes, and read_header refuses a file whose
// header does not carry it, so changing it makes earlier outputs impossible to merge.
constexpr const char* kFormat = "hcrhost-sweep";
// 2: the figure columns (the freed inputs' solved values, the beds'
// temperatures, the reactor's WABT, the yields by cut).
constexpr int kFormatVersion = 2;

// Quotes only where a comma, a quote or a line end makes it necessary, and doubles inner quotes:
// a"b becomes "a""b". csv_cells reads this back. merge_outputs cuts its text at each newline
// before looking at quotes, so a row stays whole only while its fields hold no line end; run_study
// replaces those in a row's failure.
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
// The names are built once, on the first call, and live as long as the program, so a reference or
// a view of one never dangles. k counts from 0 and the names from 1: k = 0 gives frac_1. k is not
// checked and must be below the number of fractions.
const std::string& fraction_column(std::size_t k) {
  static const auto names = [] {
    std::array<std::string, hcrkin::models::light_ends::fractions> n;
    for (std::size_t i = 0; i < n.size(); ++i) n[i] = "frac_" + std::to_string(i + 1);
    return n;
  }();
  return names[k];
}

// The order here must stay that of row_text, which writes the case and the varied values and then
// the cells of row_cells. CSV rows carry no names, so a column added or moved here alone would
// shift every value after it under a wrong heading.
std::vector<std::string> columns(const Study& study) {
  std::vector<std::string> c{"case"};
  for (const auto& p : study.paths) c.push_back(p);
  c.push_back("converged");
  c.push_back("iterations");
  for (const auto& q : bed::quantity_table()) c.push_back(q.key);
  if (study.figures) {
    for (const FigureColumn& f : *study.figures) c.push_back(f.name);
  }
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

// No kind is set, so this relies on a Cell starting out as a number. An unknown number still takes
// its place in the row: row_text writes it as null in JSON Lines and as nothing between the commas
// in CSV.
Cell number_cell(std::string_view column, double number, bool known) {
  Cell c;
  c.column = column;
  c.number = number;
  c.known = known;
  return c;
}

}  // namespace

// Both formats are written from this one list, so they cannot differ in columns or order. The
// optional blocks follow what the row holds, while columns() follows the study; run_study gives
// each row the blocks its study asks for, even when the case fails.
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
  if (row.figure_columns) {
    const std::vector<FigureColumn>& f = *row.figure_columns;
    for (std::size_t k = 0; k < f.size(); ++k) {
      // A figure may be absent although its column exists: a failed case can have none or too few,
      // and a yield that could not be formed is NaN. The comparison with the size comes before the
      // access, and 0.0 stands in so that no NaN enters the cell.
      const bool known = row.converged && k < row.figures.size() && !std::isnan(row.figures[k]);
      out.push_back(number_cell(f[k].name, known ? row.figures[k] : 0.0, known));
    }
  }
  if (const auto& d = row.deactivation) {
    out.push_back(flag_cell(kDeactivationColumns[0], d->converged));
    // The model's own convergence decides here, not the bed's: run_study calls the model even
    // after a bed that did not converge, so these can be known in a row whose outlet is not.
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

// CSV gets two lines, a comment line and the column names; JSON Lines gets one object holding
// both. Shard 2 of 3 adds "shard 2/3", and a whole run adds nothing, so that read_header can drop
// the shard and arrive at the very text of a single run. A change here must be matched there.
std::string header_text(const Study& study, bool jsonl, int shard, int shards) {
  if (jsonl) {
    json h = {{"format", kFormat},
              {"format_version", kFormatVersion},
              {"fingerprint", study.fingerprint},
              {"cases", case_count(study)},
              {"columns", columns(study)}};
    if (shards > 1) h["shard"] = std::to_string(shard) + "/" + std::to_string(shards);
    // The replace handler puts a substitute character for bytes that are not UTF-8, where the
    // default handler would throw in the middle of writing.
    return h.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  }
  std::string out = std::string("# ") + kFormat + " " + std::to_string(kFormatVersion) +
                    " fingerprint " + study.fingerprint + " cases " +
                    std::to_string(case_count(study));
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
    // row.values must hold at least one value for each path, in the same order; nothing checks it
    // here.
    for (std::size_t i = 0; i < paths.size(); ++i) {
      out += "," + json(paths[i]).dump(-1, ' ', false, json::error_handler_t::replace) + ":" +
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
          // JSON has no infinity or NaN, so such a number becomes null just like an unknown one.
          out += c.known && std::isfinite(c.number) ? number(c.number) : std::string("null");
          break;
        case Cell::Kind::text:
          // null means that nothing went wrong. A converged row can still carry a text here, since
          // a user model's failure is added without clearing converged; a failed row with no text
          // gives an empty string, not null.
          out +=
              c.text.empty() && row.converged
                  ? std::string("null")
                  : json(std::string(c.text)).dump(-1, ' ', false, json::error_handler_t::replace);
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
        // The comma is already written, so an unknown number leaves an empty cell and the count of
        // cells stays that of the header, which row_index checks.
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
  // With no values the five figures are left empty, which keeps the line at seven cells.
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
  // The divisor is n - 1, the sample's standard deviation. A single value would give 0/0, so it is
  // taken as 0.
  const double sd = v.size() > 1 ? std::sqrt(ss / static_cast<double>(v.size() - 1)) : 0.0;
  std::sort(v.begin(), v.end());
  // Needs v sorted and not empty. For 10, 20, 30, 40, 50 and p = 0.05, h = 0.05 * 4 = 0.2, so the
  // result lies a fifth of the way from 10 to 20, at 12; p = 0.95 gives h = 3.8 and 48. The limit
  // on hi keeps the last value from reading past the end.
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
      // The outlet of a failed case is left out, so the statistics describe the converged cases
      // alone and their base is the converged count of the first line.
      if (r.converged) v.push_back(r.outlet[q]);
    }
    const bed::QuantityInfo& info = bed::quantity_table()[q];
    out += statistics_line(info.key, info.unit, std::move(v));
  }
  // The deactivation run's temperatures, over the runs that converged.
  if (!rows.empty() && rows.front().deactivation) {
    // The first row speaks for all, because run_study gives the deactivation block to every row or
    // to none. The test below asks for the model's convergence and not the bed's, so these two
    // lines may rest on another number of cases than the quantities above.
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

// What read_header learns from one file. row_index checks each row against it, and merge_outputs
// compares the unsharded text between files to tell whether they belong to one sweep.
struct Header {
  bool jsonl = false;
  std::string fingerprint;
  std::int64_t cases = 0;
  std::size_t columns = 0;
  std::set<std::string> column_names;  // JSON Lines: the keys of every row
  int shard = 1, shards = 1;           // K/N, 1/1 for a whole sweep
  std::string unsharded;               // the header lines a single run writes
};

// Being noreturn, it ends the checks in read_header at once: the lines after a failed test may use
// the iterator that the test looked at.
[[noreturn]] void not_a_header(const std::string& name, const std::string& why) {
  throw StudyError(name + ": line 1: not the header of a sweep's output (" + why + ")");
}

// The cells of a CSV line as csv_field writes them: quoted where they hold
// a comma, a quote or a line end, a quote doubled; nothing when it is not
// such a line.
std::optional<std::vector<std::string>> csv_cells(const std::string& line) {
  // Starting with one cell makes the count one more than the commas outside quotes: "a,b," gives
  // three cells, the last empty, and an empty line gives one.
  std::vector<std::string> cells(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char ch = line[i];
    if (quoted) {
      if (ch != '"') {
        cells.back() += ch;
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        cells.back() += '"';
        ++i;
      } else {
        quoted = false;
        // After a closing quote only a comma or the end of the line may follow, so "ab"c is
        // refused.
        if (i + 1 < line.size() && line[i + 1] != ',') return std::nullopt;
      }
    } else if (ch == ',') {
      cells.emplace_back();
    } else if (ch == '"' && cells.back().empty()) {
      quoted = true;
    } else if (ch == '"' || ch == '\r') {
      // csv_field would have quoted a cell holding either of these, so a bare one shows that the
      // line was not written by it. This also refuses lines that end in a carriage return.
      return std::nullopt;
    } else {
      cells.back() += ch;
    }
  }
  if (quoted) return std::nullopt;
  return cells;
}

// "K/N" with 1 <= K <= N <= kMaxCases.
bool read_shard(const std::string& text, int& shard, int& shards) {
  // Neither side may be empty, and the limit of 17 characters leaves at most 15 digits to a side,
  // which std::stoll always holds. A second slash fails the digit test below.
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == text.size() || text.size() > 17) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i != slash && (text[i] < '0' || text[i] > '9')) return false;
  }
  const long long k = std::stoll(text.substr(0, slash));
  const long long n = std::stoll(text.substr(slash + 1));
  // k >= 1 and k <= n together make n at least 1, so row_index can divide by it. shard and shards
  // are written only after this test, and a refused text leaves them as they were.
  if (k < 1 || k > n || n > kMaxCases) return false;
  shard = static_cast<int>(k);
  shards = static_cast<int>(n);
  return true;
}

bool fingerprint_text(const std::string& f) {
  if (f.empty() || f.size() > 32) return false;
  return std::all_of(f.begin(), f.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The first character decides the format: a brace means JSON Lines, anything else is read as CSV.
// The format and its version are tested before the other fields of a JSON header, so that a file
// of another kind is named as such.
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
    if (!j.is_object()) not_a_header(name, "not an object");
    // A key that is missing or not a string reads as an empty text, which the tests on format,
    // fingerprint and shard all refuse.
    const auto text = [&](const char* key) {
      const auto it = j.find(key);
      return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (text("format") != kFormat) not_a_header(name, "format");
    const auto version = j.find("format_version");
    if (version == j.end() || !version->is_number_unsigned() || *version != kFormatVersion) {
      not_a_header(name, "format_version: expected " + std::to_string(kFormatVersion));
    }
    h.fingerprint = text("fingerprint");
    if (!fingerprint_text(h.fingerprint)) not_a_header(name, "fingerprint");
    const auto cases = j.find("cases");
    // The type is tested first, so a negative number or a text never reaches the comparison, and
    // the limit is tested before the value is converted to a signed integer.
    if (cases == j.end() || !cases->is_number_unsigned() || *cases > kMaxCases) {
      not_a_header(name, "cases");
    }
    h.cases = cases->get<std::int64_t>();
    const auto cols = j.find("columns");
    if (cols == j.end() || !cols->is_array() || cols->empty()) not_a_header(name, "columns");
    for (const json& c : *cols) {
      // A name given twice is refused as well. row_index depends on this: a row with as many keys
      // as there are columns, each of them a known name, must then hold every column exactly once.
      if (!c.is_string() || !h.column_names.insert(c.get<std::string>()).second) {
        not_a_header(name, "columns");
      }
    }
    h.columns = cols->size();
    // A missing shard leaves the 1/1 that Header starts with, so a whole run's output can pass
    // through the merge too.
    if (j.contains("shard") && !read_shard(text("shard"), h.shard, h.shards)) {
      not_a_header(name, "shard: expected K/N");
    }
    // nlohmann::json keeps its keys sorted, so dumping the object again without this key gives the
    // text that header_text writes for a single run, whatever shard the file came from.
    j.erase("shard");
    h.unsharded = j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    return h;
  }
  std::istringstream in(first);
  std::string hash, format, fp_word, cases_word, shard_word, shard_text, rest;
  int version = 0;
  in >> hash >> format >> version >> fp_word >> h.fingerprint >> cases_word >> h.cases;
  if (!in || hash != "#" || format != kFormat || version != kFormatVersion ||
      fp_word != "fingerprint" || cases_word != "cases" || lines.size() < 2 ||
      !fingerprint_text(h.fingerprint) || h.cases < 0 || h.cases > kMaxCases) {
    throw StudyError(name + ": line 1: not the header of a sweep's output");
  }
  // The shard is optional, but once there is a further word it must be exactly "shard K/N" with
  // nothing after it.
  if (in >> shard_word) {
    if (shard_word != "shard" || !(in >> shard_text) ||
        !read_shard(shard_text, h.shard, h.shards) || (in >> rest)) {
      not_a_header(name, "shard: expected shard K/N");
    }
  }
  const auto cols = csv_cells(lines[1]);
  // row_index takes the case index from the first cell, so "case" has to be the first column.
  if (!cols || cols->size() < 2 || (*cols)[0] != "case") {
    throw StudyError(name + ": line 2: not the columns of a sweep's output");
  }
  h.columns = cols->size();
  // Put together from the parsed values and not copied from the line, which leaves the shard out.
  // It must match header_text's CSV header byte for byte, or a merged table would differ from the
  // one a single run writes.
  h.unsharded = "# " + std::string(kFormat) + " " + std::to_string(kFormatVersion) +
                " fingerprint " + h.fingerprint + " cases " + std::to_string(h.cases) + "\n" +
                lines[1] + "\n";
  return h;
}

// The case index of a row, after checking that the row has the header's
// cells (CSV) or is a JSON object of the header's columns (JSON Lines).
std::int64_t row_index(const std::string& name, std::size_t line, const std::string& text,
                       const Header& h) {
  const std::string where = name + ": line " + std::to_string(line) + ": ";
  std::int64_t index = -1;
  if (h.jsonl) {
    json row;
    try {
      row = read_json(text);
    } catch (const JsonReadError& e) {
      throw StudyError(where + "not a row of a sweep (" + e.what() + ")");
    }
    if (!row.is_object() || row.size() != h.columns) {
      throw StudyError(where + "not a row of a sweep (expected an object of the " +
                       std::to_string(h.columns) + " columns)");
    }
    for (const auto& [key, value] : row.items()) {
      if (h.column_names.count(key) == 0) {
        throw StudyError(where + json_path("", key) + ": not a column of the sweep");
      }
    }
    // If the header names no "case" column, operator[] adds a null here; that is no unsigned
    // number, so index stays -1 and the row is refused below.
    const json& c = row["case"];
    if (c.is_number_unsigned()) index = c.get<std::int64_t>();
  } else {
    const auto cells = csv_cells(text);
    if (!cells || cells->size() != h.columns) {
      throw StudyError(
          where + "not a row of a sweep (" +
          (cells ? std::to_string(cells->size()) + " cells, expected " + std::to_string(h.columns)
                 : std::string("not a CSV line")) +
          ")");
    }
    const std::string& c = (*cells)[0];
    // At most 17 digits, which std::stoll holds without overflow. Signs, blanks and empty cells
    // leave index at -1.
    if (!c.empty() && c.size() < 18 &&
        std::all_of(c.begin(), c.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
      index = std::stoll(c);
    }
  }
  if (index < 0) throw StudyError(where + "not a row of a sweep (no case index)");
  if (index >= h.cases) {
    throw StudyError(where + "case " + std::to_string(index) + " of a sweep of " +
                     std::to_string(h.cases));
  }
  // The same split as in shard_indices: shard 2/3 holds cases 1, 4, 7 and so on, whose remainder
  // by 3 is 1. For a whole run, 1/1, the remainder is always 0 and every case passes.
  if (index % h.shards != h.shard - 1) {
    throw StudyError(where + "case " + std::to_string(index) + " is not one of shard " +
                     std::to_string(h.shard) + "/" + std::to_string(h.shards) +
                     " (index mod N must be K-1)");
  }
  return index;
}

}  // namespace

// The rows are kept by case index, so the files may come in any order and the result is still in
// case order. Row texts are checked but copied unchanged, never parsed and written again, so the
// numbers keep their exact digits. Any doubt about a file throws a StudyError, and no partial
// table is returned.
std::string merge_outputs(const std::vector<std::pair<std::string, std::string>>& named_texts) {
  if (named_texts.empty()) throw StudyError("no shard outputs to merge");
  std::optional<Header> first;
  std::string first_name;
  std::map<std::int64_t, std::string> rows;
  for (const auto& [given_name, text] : named_texts) {
    const std::string name = shown_text(given_name);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t nl = text.find('\n', start);
      // Every line written by header_text and row_text ends in a newline, so a missing last one
      // means that the writing stopped part way, and the row could look whole while its last value
      // is cut.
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
    // Rows start after one header line in JSON Lines and after two in CSV. l counts from 0, hence
    // l + 1 in the messages.
    for (std::size_t l = h.jsonl ? 1 : 2; l < lines.size(); ++l) {
      const std::int64_t index = row_index(name, l + 1, lines[l], h);
      // emplace does not replace an entry, so a repeated case is found here, whether it comes from
      // another file or from the same one.
      if (!rows.emplace(index, lines[l]).second) {
        throw StudyError(name + ": line " + std::to_string(l + 1) + ": case " +
                         std::to_string(index) + " is in another shard too");
      }
    }
  }
  // row_index let through only indices from 0 to cases - 1 and the map holds each once, so an
  // equal count proves that no case is missing.
  if (static_cast<std::int64_t>(rows.size()) != first->cases) {
    // Some index below the number of cases is absent, so the search ends. With cases 0, 1 and 3 of
    // 4 it stops at 2.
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
