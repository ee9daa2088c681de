/*
 * Turns a Description into named sections of string tables and prints them as Markdown between
 * markers or as aligned terminal text. sections() fixes the order and calls one builder per
 * section; the builders share the table helpers near the top, look up exports by name and hand
 * over finished cell strings. Both writers walk the same sections, so they differ in layout and
 * not in content. A row has to hold as many cells as its table has headers, in the same order,
 * because nothing later matches cells to headers by name.
 */
#include "render.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "metadata.h"
#include "models/hcrltend_groups.h"

namespace hcrkin::describe {
namespace {

std::string str(std::int64_t v) { return std::to_string(v); }

// The separator goes in front of each part but the first, so an empty list gives an empty string
// and a single part comes back unchanged.
std::string join(const std::vector<std::string>& parts, const std::string& sep = ", ") {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? "" : sep) + parts[i];
  return out;
}

// Equation numbers as compact ranges: "1, 3, 5..7".
std::string ranges(const std::vector<int>& numbers) {
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < numbers.size();) {
    // j ends on the last number of the consecutive run that starts at i. The input is expected in
    // ascending order; a repeated or smaller number ends the run.
    std::size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    // A run needs three numbers to be shortened: 5, 6, 7 becomes "5..7", while 1, 2 stays "1, 2".
    if (j >= i + 2) {
      parts.push_back(str(numbers[i]) + ".." + str(numbers[j]));
    } else {
      for (std::size_t m = i; m <= j; ++m) parts.push_back(str(numbers[m]));
    }
    // The loop header has no increment; this jump past the finished run moves it forward.
    i = j + 1;
  }
  return join(parts);
}

// Codes of one character from 'A' upward get single quotes, while digits and longer codes stay
// bare: A, 1, 12 prints as 'A', 1, 12.
std::string quoted(const std::vector<std::string>& codes) {
  std::vector<std::string> out;
  for (const std::string& c : codes)
    out.push_back(c.size() == 1 && c[0] >= 'A' ? "'" + c + "'" : c);
  return join(out);
}

// ---------------------------------------------------------------------------
// Tables of one export.
// ---------------------------------------------------------------------------

Table argument_table(const Export& e) {
  Table t{"Arguments of " + e.name,
          {"Position", "Name", "Type", "Size", "Read by", "Written by", "Description"},
          {}};
  for (const Argument& a : e.arguments) {
    t.rows.push_back({str(a.position), a.name, a.type, a.size, quoted(a.read_by),
                      quoted(a.written_by), a.description});
  }
  return t;
}

Table record_table(const Export& e) {
  Table t{"Index-record entries read by " + e.name, {"Entry", "Locates", "Description"}, {}};
  for (const RecordEntry& r : e.index_record) {
    t.rows.push_back({"R(" + str(r.entry) + ")", r.locates, r.description});
  }
  return t;
}

Table request_table(const Export& e) {
  const bool model = e.kind == "user_model";
  Table t{"Requests of " + e.name,
          {model ? "IFLAG" : "Request", "Name", "Reads", "Writes", "Host services, in order"},
          {}};
  for (const Request& r : e.requests) {
    // quoted() takes a list, so the single code is wrapped in one; it then looks the same here as
    // in the argument table.
    t.rows.push_back({quoted({r.code}), r.name, join(r.reads, "; "), join(r.writes, "; "),
                      join(r.host_services, ", ")});
  }
  return t;
}

Table equation_table(const Export& e) {
  Table t{"Equations of " + e.name, {"Residual", "Name", "Defines", "Residual form"}, {}};
  for (const Equation& q : e.equations) {
    t.rows.push_back({q.symbol, q.name, q.defines.empty() ? "-" : q.defines, q.description});
  }
  return t;
}

// Builds the eight cells in the order of variable_headers. A change to one needs the same change
// in the other, and in the rows light_ends() appends by hand.
std::vector<std::string> variable_row(const Variable& v) {
  std::string causality(to_string(v.causality));
  // 0 means that no equation defines the variable; with 12 the cell ends in " by 12".
  if (v.defined_by != 0) causality += " by " + str(v.defined_by);
  std::string description = v.description;
  // Repeat r and condition c are folded into the description D, which then reads "D (r); c".
  if (!v.repeat.empty()) description += " (" + v.repeat + ")";
  if (!v.condition.empty()) description += "; " + v.condition;
  const std::string equations = v.used_in.empty() ? "-" : ranges(v.used_in);
  return {v.symbol, v.name,    v.group,   v.location.expression,
          v.unit,   causality, equations, description};
}

const std::vector<std::string> variable_headers = {
    "Variable", "Name", "Group", "Position", "Unit", "Causality", "Equations", "Description"};

// keep is asked once per variable, and the rows stay in the order of e.variables. A selection that
// matches nothing still gives a table with headers and no rows.
template <class Keep>
Table variable_table(const std::string& title, const Export& e, Keep keep) {
  Table t{title, variable_headers, {}};
  for (const Variable& v : e.variables) {
    if (keep(v)) t.rows.push_back(variable_row(v));
  }
  return t;
}

Table all_variables(const Export& e) {
  return variable_table("Variables of " + e.name, e, [](const Variable&) { return true; });
}

// ---------------------------------------------------------------------------
// Sections.
// ---------------------------------------------------------------------------

Section overview(const Description& d) {
  Table t{"Exports", {"Export", "Kind", "Arguments", "Index-record entries read", "Summary"}, {}};
  for (const Export& e : d.exports) {
    std::vector<std::string> entries;
    for (const RecordEntry& r : e.index_record) entries.push_back("R(" + str(r.entry) + ")");
    t.rows.push_back({e.name, e.kind == "user_model" ? "user model" : "equation callback",
                      str(static_cast<std::int64_t>(e.arguments.size())),
                      entries.empty() ? "-" : join(entries), e.summary});
  }
  return {"exports", "Overview", {t}};
}

// Serves the two exports whose section needs no table beyond these five.
Section relation(const Export& e, const std::string& id) {
  return {
      id,
      e.name,
      {argument_table(e), record_table(e), request_table(e), equation_table(e), all_variables(e)}};
}

// Splits the variables over two tables: the first drops those located through entry 3, the second
// picks by symbol. The component flows C(j) have a table of their own in slate().
Section reactor(const Export& e) {
  return {"ukingeqn",
          e.name,
          {argument_table(e), record_table(e), request_table(e), equation_table(e),
           variable_table("Block variables, pressure and parameters of " + e.name, e,
                          [](const Variable& v) { return v.location.entry != 3; }),
           variable_table("Flows of extra components", e, [](const Variable& v) {
             return v.symbol == metadata::extra_flow_symbol();
           })}};
}

// A magnitude as "0.01", "100" or "10^5".
std::string magnitude(double v) {
  // log10 has no finite result for 0 or a negative value, so these are printed as they are.
  if (v <= 0.0) return shortest(v);
  const double e = std::round(std::log10(v));
  // The power form is for exact powers of ten above 100 or below 0.01. 100000 gives e = 5 and
  // "10^5"; 30000 gives e = 4, but 10^4 differs from it, so the plain number is printed; 100 has e
  // = 2 and stays "100".
  if (std::abs(e) > 2.0 && std::pow(10.0, e) == v) return "10^" + str(static_cast<std::int64_t>(e));
  return shortest(v);
}

// "> 0", ">= 0", "0 .. 100": the range of a variable.
std::string bounds_text(const Scaling& s) {
  // With an upper bound the strictness of the lower one is not shown: 0 and 100 give "0 .. 100".
  // Without one, a strict 0 gives "> 0".
  if (s.upper) return magnitude(s.lower) + " .. " + magnitude(*s.upper);
  return (s.lower_strict ? "> " : ">= ") + shortest(s.lower);
}

Section scaling(const Description& d) {
  const Export& block = d.at("QW_HCR_UKINGEQN");
  Table t{
      "Scaling and bounds of the block variables of " + block.name,
      {"Variable", "Name", "Unit", "Nominal magnitude", "Scales with the flow", "Bounds", "Why"},
      {}};
  for (const Variable& v : block.variables) {
    // Variables without scaling data get no row.
    if (!v.scaling) continue;
    const Scaling& s = *v.scaling;
    t.rows.push_back({v.symbol, v.name, v.unit, magnitude(s.nominal),
                      s.scales_with_flow ? "yes" : "no", bounds_text(s), s.reason});
  }
  return {"ukingeqn-scaling", "Scaling and bounds of QW_HCR_UKINGEQN", {t}};
}

Section slate(const Description& d) {
  const Export& block = d.at("QW_HCR_UKINGEQN");
  Table t{"Component slate",
          {"j", "MW(j)", "w(j)", "s(j)", "n(j)", "a(j)", "Nitrogen weight", "Cut", "Causality",
           "Equations", "Identity"},
          {}};
  for (const SlateComponent& c : d.slate) {
    // Joins the slate to the block's variables: component 5 is looked up as the symbol "C(5)", so
    // the block must hold a variable under exactly that symbol for each slate number.
    const Variable* flow = block.find("C(" + str(c.number) + ")");
    t.rows.push_back({str(c.number), shortest(c.molecular_weight), shortest(c.aromatic_weight),
                      str(c.sulfur_atoms), str(c.nitrogen_atoms), str(c.aromatic_carbons),
                      c.nitrogen_weight != 0 ? "P(" + str(c.nitrogen_weight) + ")" : "-", c.cut,
                      std::string(to_string(flow->causality)),
                      flow->used_in.empty() ? "-" : ranges(flow->used_in), c.identity});
  }
  return {"ukingeqn-slate", "Component slate of QW_HCR_UKINGEQN", {t}};
}

Section rate(const Description& d) {
  const Export& e = d.at("QW_HCR_UKINRATE");
  Table groups{"Rate groups and the positions of each reaction's group factor and exponent",
               {"Reaction", "Rate group", "Group factor k", "Exponent p", "With the block's record",
                "Reverse term", "Note"},
               {}};
  for (const RateGroup& g : d.rate_groups) {
    // Both ends belong to the group, so reactions 3 to 5 give three rows. The exponent position
    // depends on the reaction, the factor position on the group alone.
    for (std::int64_t l = g.first_reaction; l <= g.last_reaction; ++l) {
      const std::int64_t f = g.factor_offset;
      const std::int64_t p = g.exponent_offset(l);
      // Offsets count from 0 but V and P from 1, hence the + 1: a factor offset of 2 reads "X(R(7)
      // + 2)" and "V(3)". The note is printed on the group's first reaction only.
      groups.rows.push_back(
          {str(l), str(g.group), "X(R(7)" + (f == 0 ? "" : " + " + str(f)) + ")",
           "X(R(8) + " + str(p) + ")", "k = V(" + str(f + 1) + "), p = P(" + str(p + 1) + ")",
           g.reverse_term ? "possible" : "never", l == g.first_reaction ? g.description : ""});
    }
  }
  return {"ukinrate",
          e.name,
          {argument_table(e), record_table(e), request_table(e), equation_table(e),
           all_variables(e), groups}};
}

Section deactivation(const Description& d) {
  const Export& e = d.at("DEACTC");
  Table steps{"Integration steps of DEACTC",
              {"Step", "Ts", "tn", "Sn", "Te", "Next Ts", "Next tn", "Residuals"},
              {}};
  auto x = [](int i) { return "XM(" + str(i) + ")"; };
  for (const IntegrationStep& s : d.integration_steps) {
    // A step has four consecutive residuals: a first residual of 5 prints FM(5)..FM(8).
    steps.rows.push_back(
        {str(s.step), x(s.ts), x(s.tn), x(s.sn), x(s.te), x(s.next_ts), x(s.next_tn),
         "FM(" + str(s.first_residual) + ")..FM(" + str(s.first_residual + 3) + ")"});
  }
  return {"deactc",
          e.name,
          {argument_table(e), request_table(e),
           variable_table("Inputs of DEACTC", e, [](const Variable&) { return true; }),
           equation_table(e), steps}};
}

Section light_ends(const Description& d) {
  const Export& e = d.at("HCRLTEND");
  auto x = [](int i) { return "XM(" + str(i) + ")"; };
  // first 4 and size 3 give FRAC(4)..FRAC(6); a group of one is written without a range.
  auto frac = [](int first, int size) {
    return size == 1 ? "FRAC(" + str(first) + ")"
                     : "FRAC(" + str(first) + ")..FRAC(" + str(first + size - 1) + ")";
  };
  Table groups{"Fraction groups of HCRLTEND",
               {"Fractions", "Terms, in member order", "Slots read", "Slots not read",
                "Depends on weighting inputs"},
               {}};
  namespace tables = models::light_ends;
  for (const FractionGroup& g : d.fraction_groups) {
    // Slots run parallel to the fractions, with fraction 1 in first_slot itself. Were first_slot
    // 11, a group of 3 from fraction 5 would cover XM(15)..XM(17).
    const int first_slot = tables::first_slot - 1 + g.first;
    const int last_slot = first_slot + g.size - 1;
    const std::string slots = x(first_slot) + ".." + x(last_slot);
    std::vector<std::string> weights;
    for (int i = 1; i <= tables::weighting_inputs; ++i) {
      const Variable* w = e.find(x(i));
      // Residual FM(k) belongs to fraction k, so equation numbers in used_in can be compared with
      // fraction numbers. The group's first fraction stands for the whole group.
      if (std::ranges::find(w->used_in, g.first) != w->used_in.end()) weights.push_back(x(i));
    }
    // Source 0 marks a group with terms of its own, whose slots are read. Another value is the
    // first fraction of the group it repeats, taken over the same size, and its own slots move to
    // the "not read" column.
    if (g.source == 0) {
      std::vector<std::string> terms;
      for (const FractionTerm& t : g.terms) {
        // Weight 0 means an unweighted term, printed as the bare slot.
        terms.push_back(t.weight == 0 ? x(t.slot) : x(t.slot) + "·W(" + str(t.weight) + ")");
      }
      groups.rows.push_back({frac(g.first, g.size), join(terms), slots, "-", join(weights)});
    } else {
      groups.rows.push_back({frac(g.first, g.size), "the terms of " + frac(g.source, g.size), "-",
                             slots, join(weights)});
    }
  }
  // The slots and outputs, 196 entries, are listed one by one in the JSON
  // form; here they are summarised by the group table.
  Table inputs = variable_table("Inputs of HCRLTEND", e, [](const Variable& v) {
    // The index is read for each variable of this export, so it has to be set on each of them.
    // Slots and outputs lie at or above first_slot and drop out.
    return *v.location.index < tables::first_slot;
  });
  const std::string fractions = str(tables::fractions);
  const std::string slot_k = "XM(" + str(tables::first_slot - 1) + " + k)";
  const std::string output_k = "XM(" + str(tables::first_output - 1) + " + k)";
  // Two rows written by hand stand for the slots and outputs filtered out above. Their cells
  // follow variable_headers, and the position base is one below the first index because k starts
  // at 1.
  inputs.rows.push_back({x(tables::first_slot) + ".." + x(tables::first_output - 1),
                         "slot_1..slot_" + fractions, "parameter slots", slot_k, "dimensionless",
                         "read or ignored", "see groups",
                         "parameter slot of fraction k; read when its group is an own group, "
                         "ignored when the group repeats another (table of fraction groups)"});
  inputs.rows.push_back({x(tables::first_output) + ".." + x(tables::input_count),
                         "fraction_1..fraction_" + fractions, "output variables", output_k,
                         "dimensionless", "defined by k", "k",
                         "split fraction k, the output variable tied to FRAC(k) by FM(k)"});
  // One row covers the equations, since they share a form in which k alone changes.
  Table equations{"Equations of HCRLTEND",
                  {"Residual", "Defines", "Residual form"},
                  {{"FM(k), k = 1.." + fractions, output_k, output_k + " - FRAC(k)"}}};
  return {"hcrltend", e.name, {argument_table(e), request_table(e), inputs, equations, groups}};
}

// A bare | would end the Markdown cell early, so "a|b" becomes "a\|b". Empty text becomes one
// space.
std::string cell(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out.empty() ? " " : out;
}

// Display width of UTF-8 text: count the bytes that start a character.
std::size_t width(const std::string& text) {
  // UTF-8 continuation bytes have the top bits 10 and are skipped, so the two-byte "·" of a
  // weighted term counts as 1 instead of 2.
  return static_cast<std::size_t>(std::ranges::count_if(
      text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

// Sections come out in this order in both formats. The list is fixed: an export added to the
// description shows up in the overview table by itself but needs a builder call here to get a
// section.
std::vector<Section> sections(const Description& d) {
  return {overview(d),
          relation(d.at("QW_HCR_UKINCEQN"), "ukinceqn"),
          relation(d.at("QW_HCR_UKINREQN"), "ukinreqn"),
          reactor(d.at("QW_HCR_UKINGEQN")),
          slate(d),
          scaling(d),
          rate(d),
          deactivation(d),
          light_ends(d)};
}

std::string begin_marker(const std::string& id) {
  return "<!-- BEGIN GENERATED describe:" + id + " (scripts/gen-docs) -->";
}
std::string end_marker(const std::string& id) {
  return "<!-- END GENERATED describe:" + id + " -->";
}

std::string markdown(const Section& section) {
  std::string out;
  for (std::size_t i = 0; i < section.tables.size(); ++i) {
    const Table& t = section.tables[i];
    if (i != 0) out += "\n";
    out += "**" + t.title + "**\n\n";
    std::vector<std::string> cells;
    for (const std::string& h : t.headers) cells.push_back(cell(h));
    out += "| " + join(cells, " | ") + " |\n|";
    // The delimiter row needs as many cells as the header row, otherwise Markdown does not see a
    // table: two headers give "|---|---|".
    for (std::size_t c = 0; c < t.headers.size(); ++c) out += "---|";
    out += "\n";
    for (const auto& row : t.rows) {
      cells.clear();
      for (const std::string& c : row) cells.push_back(cell(c));
      out += "| " + join(cells, " | ") + " |\n";
    }
  }
  return out;
}

void write_markdown(const Description& d, std::ostream& out) {
  for (const Section& s : sections(d)) {
    out << begin_marker(s.id) << "\n" << markdown(s) << end_marker(s.id) << "\n";
  }
}

void write_text(const Description& d, std::ostream& out) {
  // The number six is fixed text and is not counted from d.exports.
  out << d.library << " " << d.version << ": description of the six exports\n";
  for (const Section& s : sections(d)) {
    out << "\n" << s.heading << "\n" << std::string(width(s.heading), '=') << "\n";
    for (const Table& t : s.tables) {
      out << "\n" << t.title << "\n";
      // First pass: a column gets the width of its widest cell, header included. Rows may not have
      // more cells than there are headers, as widths is indexed by cell.
      std::vector<std::size_t> widths(t.headers.size(), 0);
      auto widen = [&](const std::vector<std::string>& row) {
        for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], width(row[c]));
      };
      widen(t.headers);
      for (const auto& row : t.rows) widen(row);
      auto line = [&](const std::vector<std::string>& row) {
        std::string text;
        for (std::size_t c = 0; c < row.size(); ++c) {
          text += row[c];
          // Pads to the column width plus a gap of two: in a column 6 wide, a cell of 4 gets 4
          // spaces. The unsigned subtraction cannot wrap because widen() has seen the same rows.
          // The last cell gets no padding, which avoids trailing blanks.
          if (c + 1 < row.size()) text += std::string(widths[c] - width(row[c]) + 2, ' ');
        }
        out << "  " << text << "\n";
      };
      line(t.headers);
      std::vector<std::string> rule;
      for (std::size_t w : widths) rule.push_back(std::string(w, '-'));
      line(rule);
      for (const auto& row : t.rows) line(row);
    }
  }
}

}  // namespace hcrkin::describe
