/*
 * Turns the JSON of a case into a Case and checks values and the relations between them on the
 * way. read_case_fields passes one Reader through the section readers; problems gather in it, so a
 * single CaseError can list them all at the end. read_stream must come before read_reactions,
 * which takes its component range and flows from the Case filled so far. A section may leave a
 * partly filled Case behind, but once a problem is recorded that Case is never returned. The last
 * two functions check a setting text or a SPAR given as plain text.
 */
#include "hostlib/case.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "hostlib/case_reader.h"
#include "hostlib/deactivation.h"
#include "hostlib/field_path.h"
#include "hostlib/json_reader.h"
#include "hostlib/units.h"
#include "models/hcrltend_groups.h"
#include "rates/rate_groups.h"
#include "reactor/block_rows.h"
#include "reactor/slate.h"

namespace hcrhost {

using nlohmann::json;

// The base class is initialised before the members, so the message is built from problems before
// that vector is moved into problems_.
CaseError::CaseError(const std::string& file, std::vector<CaseProblem> problems)
    : std::runtime_error([&] {
        // The file's name as given may hold anything: shown escaped.
        std::string message = shown_text(file) + ": bad case file";
        for (const auto& p : problems) message += "\n  " + p.text();
        return message;
      }()),
      file_(file),
      problems_(std::move(problems)) {}

// The empty field path marks a problem of the file as a whole rather than of one entry.
CaseError::CaseError(const std::string& file, const std::string& problem)
    : CaseError(file, std::vector<CaseProblem>{{"", problem}}) {}

// The same problem texts as in what(), but without the file heading and the indentation.
std::vector<std::string> CaseError::lines() const {
  std::vector<std::string> out;
  for (const auto& p : problems_) out.push_back(p.text());
  return out;
}

namespace {

namespace light_ends = hcrkin::models::light_ends;
namespace rates = hcrkin::rates;
namespace reactor = hcrkin::reactor;

// The rate group that has the reverse term, numbered from 1.
constexpr std::size_t reverse_group() {
  // The loop has no bound of its own: the table must hold at least one group with reverse_term,
  // and the first one counts. If that is the third element, k stops at 2 and the result is 3.
  std::size_t k = 0;
  while (!rates::rate_groups[k].reverse_term) ++k;
  return k + 1;
}

using case_reading::Reader;

constexpr auto kSparMin = std::numeric_limits<std::int64_t>::min();
constexpr auto kSparMax = std::numeric_limits<std::int64_t>::max();

// Shared by read_settings and spar_from_text so that both word the rule alike. The static string
// is built on first use and stays valid for the references handed out.
const std::string& spar_one() {
  static const std::string text =
      "expected an integer other than 1 (1 selects DEACTC's structural form, which the host "
      "asks for itself when it takes the incidence)";
  return text;
}

const std::string& spar_range() {
  static const std::string text = "expected an integer from " + std::to_string(kSparMin) + " to " +
                                  std::to_string(kSparMax) + " (and other than 1)";
  return text;
}

// A component number as a key: plain decimal digits without sign, blanks or
// leading zeros ("60", not "060", " 60" or "+60"), so that two keys never
// name the same component.
std::optional<int> component_key(const std::string& key) {
  // At most two characters also keeps j below 100, so the sum cannot overflow. "60" runs through 6
  // to 60; "0" is refused here with the leading zeros.
  if (key.empty() || key.size() > 2 || key[0] == '0') return std::nullopt;
  int j = 0;
  for (const char ch : key) {
    if (ch < '0' || ch > '9') return std::nullopt;
    j = 10 * j + (ch - '0');
  }
  if (j < 1 || j > reactor::slate_size) return std::nullopt;
  return j;
}

void read_host(Reader& r, const json& root, Case& c) {
  // Set before anything can return, so the default holds when the section or the entry is absent.
  c.pressure_unit = "kPa";
  const json* host = r.object(root, "", "host", false);
  if (host == nullptr) return;
  r.only(*host, "host", {"pressure_unit"});
  if (auto unit = r.text(*host, "host", "pressure_unit", 16)) {
    // An index of 0 means the name is not a known unit.
    if (pressure_unit_index(*unit) == 0) {
      r.problem("host.pressure_unit", "expected one of " + pressure_unit_names(), json(*unit));
    } else {
      c.pressure_unit = *unit;
    }
  }
}

void read_settings(Reader& r, const json& root, Case& c) {
  const json* s = r.object(root, "", "settings", false);
  if (s == nullptr) return;
  r.only(*s, "settings", {"SPAR", "MDIR", "MDL"});
  if (s->contains("SPAR")) {
    const json& v = s->at("SPAR");
    // The parser stores nonnegative integers as unsigned, so a value above the signed maximum
    // still counts as an integer. 9223372036854775808 would turn negative in the conversion to
    // std::int64_t; it is caught here first.
    if (!v.is_number_integer() ||
        (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(kSparMax))) {
      r.problem("settings.SPAR", spar_range(), v);
    } else if (v.get<std::int64_t>() == 1) {
      r.problem("settings.SPAR", spar_one(), v);
    } else {
      c.spar = v.get<std::int64_t>();
    }
  }
  c.mdir = r.text(*s, "settings", "MDIR", kMaxSettingText);
  if (const json* mdl = r.object(*s, "settings", "MDL", false)) {
    // The permitted keys come from kUserModels, the same list the loop below walks, so the two
    // cannot drift apart.
    r.only(*mdl, "settings.MDL", {kUserModels.begin(), kUserModels.end()});
    for (const char* model : kUserModels) {
      // Only models named in the case get a pair in model_names.
      if (auto name = r.text(*mdl, "settings.MDL", model, kMaxSettingText))
        c.model_names.emplace_back(model, *name);
    }
  }
}

// Reads pressure, slate flows and extra components. The readers that follow rely on c.flows and
// c.extras, above all for the number of components.
void read_stream(Reader& r, const json& root, Case& c) {
  const json* s = r.object(root, "", "stream", true);
  if (s == nullptr) return;
  r.only(*s, "stream", {"pressure", "flows", "extra_components"});
  double value = 0.0;
  std::string unit;
  // Keeps the pressure twice: in pascals for the calculation, and as the value and unit that were
  // given.
  if (auto pa = r.pressure(*s, "stream", "pressure", &unit, &value)) {
    c.pressure_pa = *pa;
    c.pressure_value = value;
    c.pressure_given_unit = unit;
  }
  if (const json* flows = r.object(*s, "stream", "flows", true)) {
    for (auto it = flows->begin(); it != flows->end(); ++it) {
      const std::string field = json_path("stream.flows", it.key());
      const std::optional<int> j = component_key(it.key());
      if (!j) {
        r.problem(field, "expected a component number from 1 to " +
                             std::to_string(reactor::slate_size) +
                             " as the key, in plain decimal digits (no sign, blank or leading "
                             "zero)");
        continue;
      }
      // The key is 1-based and the array 0-based: key "60" fills flows[59].
      if (auto f = r.number(it.value(), field, InputRule::nonnegative)) {
        c.flows[static_cast<std::size_t>(*j - 1)] = *f;
      }
    }
    const std::string hydrogen = std::to_string(reactor::hydrogen);
    // Written as a negated comparison so that a NaN would fail as well. It runs after the loop and
    // so also catches a case that leaves hydrogen out.
    if (!(c.flows[static_cast<std::size_t>(reactor::hydrogen - 1)] > 0.0)) {
      r.problem("stream.flows." + hydrogen, "expected a hydrogen flow greater than 0 (component " +
                                                hydrogen +
                                                " is the reference of the inhibition factors)");
    }
    // The flows read above are nonnegative, so the sum is 0 only when every liquid component is 0;
    // one positive flow is enough.
    double liquid = 0.0;
    for (int j : reactor::liquid_range) liquid += c.flows[static_cast<std::size_t>(j - 1)];
    if (!(liquid > 0.0)) {
      r.problem("stream.flows", "expected some liquid flow in components " +
                                    std::to_string(reactor::liquid_range.first) + " to " +
                                    std::to_string(reactor::liquid_range.last) +
                                    " (the stream properties are fractions of the liquid mass "
                                    "flow)");
    }
  }
  if (const json* extras = r.member(*s, "stream", "extra_components", false)) {
    if (!extras->is_array()) {
      r.problem("stream.extra_components", "expected an array of objects", *extras);
      return;
    }
    for (std::size_t y = 0; y < extras->size(); ++y) {
      const std::string field = "stream.extra_components[" + std::to_string(y) + "]";
      const json& e = (*extras)[y];
      if (!e.is_object()) {
        r.problem(field, "expected an object", e);
        continue;
      }
      r.only(e, field, {"flow", "aromatic_weight", "nitrogen_weight"});
      auto flow = r.number(e, field, "flow", InputRule::nonnegative);
      auto aromatic = r.number(e, field, "aromatic_weight", InputRule::nonnegative);
      auto nitrogen = r.number(e, field, "nitrogen_weight", InputRule::nonnegative);
      // An entry is stored only when all three values were read. Its place in c.extras decides its
      // component number, counted on after the slate.
      if (flow && aromatic && nitrogen) c.extras.push_back({*flow, *aromatic, *nitrogen});
    }
  }
}

void read_parameters(Reader& r, const json& root, Case& c) {
  std::array<double, kBlockParameters> p{};
  // On failure c.parameters keeps what it had, and the sign checks below are skipped because p may
  // be incomplete.
  if (!r.numbers(root, "", "block_parameters", p, InputRule::any)) return;
  for (std::size_t j = 0; j < p.size(); ++j) {
    // Adsorption coefficients and nitrogen weights: negative ones make
    // inhibition sums that can vanish. The rate exponents may be any number.
    const int i = static_cast<int>(j + 1);  // P(i)
    // Looks P(i) up in the table of adsorption terms, so a change to that table moves this check
    // along with it.
    const bool adsorption =
        std::any_of(reactor::adsorption_terms.begin(), reactor::adsorption_terms.end(),
                    [i](const auto& t) { return t.coefficient == i; });
    const bool nitrogen_weight = i >= reactor::first_nitrogen_weight;
    // No early exit: each negative coefficient or weight gets its own problem, with the 0-based
    // index in the path and the 1-based P(i) in the text.
    if ((adsorption || nitrogen_weight) && p[j] < 0.0) {
      r.problem(json_path("block_parameters", j),
                "expected a number of at least 0 (P(" + std::to_string(i) + ") is " +
                    (adsorption ? "an adsorption coefficient" : "a nitrogen weight") + ")",
                json(p[j]));
    }
  }
  c.parameters = p;
}

void read_reactions(Reader& r, const json& root, Case& c) {
  const json* list = r.member(root, "", "reactions", false);
  if (list == nullptr) return;
  if (!list->is_array()) {
    r.problem("reactions", "expected an array of objects", *list);
    return;
  }
  // Includes the extra components, so reactions may refer to them; this is why read_stream has to
  // run first.
  const std::int64_t n = c.component_count();
  for (std::size_t i = 0; i < list->size(); ++i) {
    const std::string field = "reactions[" + std::to_string(i) + "]";
    const json& e = (*list)[i];
    if (!e.is_object()) {
      r.problem(field, "expected an object", e);
      continue;
    }
    r.only(e, field,
           {"number", "reactant", "exponent_component", "product", "q", "multiplier",
            "equilibrium_constant", "reverse", "reverse_residual"});
    Reaction x;
    auto number = r.integer(e, field, "number", rates::first_reaction, rates::last_reaction);
    auto reactant = r.integer(e, field, "reactant", 1, n);
    auto exponent = r.integer(e, field, "exponent_component", 1, n);
    auto multiplier = r.number(e, field, "multiplier", InputRule::any);
    x.reverse = r.boolean(e, field, "reverse").value_or(false);
    // Follows reverse when absent: "reverse": true alone switches both on, and leaving out both
    // switches both off.
    x.reverse_residual = r.boolean(e, field, "reverse_residual").value_or(x.reverse);
    // ok collects the outcome instead of leaving at the first failure, so that further problems of
    // the same reaction are still reported.
    bool ok = number && reactant && exponent && multiplier;
    // number is tested first because it is dereferenced here. The integer check has already held
    // it between first_reaction and last_reaction, and find_group must know each number in that
    // range, since its result is followed directly.
    if (x.reverse && number && !rates::find_group(*number)->reverse_term) {
      const rates::RateGroup& g = rates::rate_groups[reverse_group() - 1];
      r.problem(Reader::join(field, "reverse"),
                "expected false: only reactions " + std::to_string(g.first_reaction) + " to " +
                    std::to_string(g.last_reaction) + " (rate group " +
                    std::to_string(reverse_group()) + ") have a reverse term");
      ok = false;
    }
    if (x.reverse_residual && !x.reverse) {
      r.problem(Reader::join(field, "reverse_residual"),
                "expected false or no entry when \"reverse\" is false (the reverse term is "
                "only evaluated in the reversible form)");
      ok = false;
    }
    // These three are read even if ok is already false, so that their own problems show up, but
    // they are copied into x only when everything passed.
    if (x.reverse) {
      auto product = r.integer(e, field, "product", 1, n);
      auto q = r.number(e, field, "q", InputRule::any);
      auto k = r.number(e, field, "equilibrium_constant", InputRule::positive);
      ok = ok && product && q && k;
      if (ok) {
        x.product = *product;
        x.q = *q;
        x.equilibrium_constant = *k;
      }
    } else {
      // Entries that would have no effect are refused rather than ignored.
      for (const char* unused : {"product", "q", "equilibrium_constant"}) {
        if (e.contains(unused)) {
          r.problem(Reader::join(field, unused), "only used with \"reverse\": true");
          ok = false;
        }
      }
    }
    // Must come before the flow test: exponent holds a value within 1 to n only if ok is still
    // true, and flow() uses it as an index without a check.
    if (!ok) continue;
    // Looks in the slate for j up to slate_size and in the extras above that; j =
    // extra_component(0) gives extras[0].
    auto flow = [&](std::int64_t j) {
      return j <= reactor::slate_size
                 ? c.flows[static_cast<std::size_t>(j - 1)]
                 : c.extras[static_cast<std::size_t>(j - reactor::extra_component(0))].flow;
    };
    if (!(flow(*exponent) > 0.0)) {
      r.problem(Reader::join(field, "exponent_component"),
                "expected a component with a flow greater than 0 (the rate raises its flow to "
                "a power and takes its logarithm)",
                json(*exponent));
      continue;
    }
    // The reverse fields of x were set above; these are the ones that had to wait for the checks.
    x.number = *number;
    x.reactant = *reactant;
    x.exponent_component = *exponent;
    x.multiplier = *multiplier;
    c.reactions.push_back(x);
  }
}

// Fills the XM values of a local Deactivation, partly from the table kDeactivationInputs and
// partly by hand, and hands it to the Case only if all required ones are there.
void read_deactivation(Reader& r, const json& root, Case& c) {
  const json* d = r.object(root, "", "deactivation", false);
  if (d == nullptr) return;
  const std::string path = "deactivation";
  std::set<std::string> allowed = {"pressure", "flow_terms", "temperature_guess"};
  // Taking the names from the table means that a new row is accepted as a key and read by the loop
  // below without further change.
  for (const auto& input : kDeactivationInputs) allowed.insert(std::string(input.field));
  r.only(*d, path, allowed);
  Deactivation out;
  bool ok = true;
  for (const auto& input : kDeactivationInputs) {
    auto v = r.number(*d, path, std::string(input.field), input.rule);
    if (v)
      out.xm[static_cast<std::size_t>(input.xm)] = *v;
    else
      ok = false;
  }
  // Read apart from the table because it comes with a unit; xm[9] receives pascals.
  if (auto pa = r.pressure(*d, path, "pressure"))
    out.xm[9] = *pa;
  else
    ok = false;
  std::array<double, 2> flows{};
  // One array of two entries fills xm[10] and xm[11], in that order; both must be positive.
  if (r.numbers(*d, path, "flow_terms", flows, InputRule::positive)) {
    out.xm[10] = flows[0];
    out.xm[11] = flows[1];
  } else {
    ok = false;
  }
  // Slots 7 and 18 hold run_start and run_end, which the table loop has filled by now.
  const double start = out.xm[7], end = out.xm[18];
  // Compared only while ok holds; otherwise a missing value would bring a second, misleading
  // message about the order of the two.
  if (ok && !(end > start)) {
    r.problem("deactivation.run_end",
              "expected a value greater than run_start (" + std::to_string(start) + ")", json(end));
    ok = false;
  }
  // The last argument makes the entry optional. xm[12] serves as the guess without it, so this has
  // to follow the table loop.
  out.temperature_guess =
      r.number(*d, path, "temperature_guess", InputRule::positive, false).value_or(out.xm[12]);
  if (ok) c.deactivation = out;
}

void read_light_ends(Reader& r, const json& root, Case& c) {
  const json* l = r.object(root, "", "light_ends", false);
  if (l == nullptr) return;
  r.only(*l, "light_ends", {"weights", "slots"});
  LightEnds out;
  const bool weights = r.numbers(*l, "light_ends", "weights", out.weights, InputRule::any);
  // Both reads finish before either result is tested, so a mistake in weights does not hide one in
  // slots.
  const bool slots = r.numbers(*l, "light_ends", "slots", out.slots, InputRule::nonnegative);
  if (!weights || !slots) return;
  // Each group divides by the sum of its terms: the slots its terms use
  // must not all be zero.
  for (const auto& g : light_ends::groups) {
    // Only groups that use their own slots as the source are checked here.
    if (g.source != light_ends::own) continue;
    const int first = g.first;
    // first and last are 1-based and inclusive. With first = 3 and size = 2, last is 4, the sum
    // covers slots[2] and slots[3], and the message names slots[2..3] and FRAC(3) to FRAC(4).
    const int last = g.first + g.size - 1;
    double sum = 0.0;
    for (int k = first; k <= last; ++k) sum += out.slots[static_cast<std::size_t>(k - 1)];
    // The slots were read as nonnegative, so they cannot cancel: a sum of 0 means that all of them
    // are 0.
    if (!(sum > 0.0)) {
      r.problem(
          "light_ends.slots[" + std::to_string(first - 1) + ".." + std::to_string(last - 1) + "]",
          "expected slots that are not all 0 (they share the fractions FRAC(" +
              std::to_string(first) + ") to FRAC(" + std::to_string(last) + "))");
      // Stops at the first such group and leaves c.light_ends unset.
      return;
    }
  }
  c.light_ends = out;
}

}  // namespace

Case read_case_fields(const json& root, const std::string& name) {
  // Thrown at once, since without an object there are no sections to look for.
  if (!root.is_object()) throw CaseError(name, "expected a JSON object at the top level");
  Reader r;
  Case c;
  c.source = name;
  // The list must also name the sections that are not interpreted here, or a case that uses them
  // would be refused as having unknown keys.
  r.only(root, "",
         {"title", "notes", "host", "settings", "stream", "block_parameters", "reactions",
          "deactivation", "light_ends", "bed", "products", "fit", "study", "run_length"});
  // Without a title the case goes by the name it was read under.
  c.title = r.text(root, "", "title", 200).value_or(name);
  r.text(root, "", "notes", 2000);
  read_host(r, root, c);
  read_settings(r, root, c);
  read_stream(r, root, c);
  read_parameters(r, root, c);
  read_reactions(r, root, c);
  read_deactivation(r, root, c);
  read_light_ends(r, root, c);
  // The section is copied into shared ownership, so it stays valid after root is gone and copies
  // of the Case share it.
  if (const json* bed = r.object(root, "", "bed", false))
    c.bed = std::make_shared<const json>(*bed);
  // What hcrhost fit estimates and what hcrhost sweep samples; each reads
  // its section itself, so that the same case runs, sweeps and fits.
  r.object(root, "", "fit", false);
  // Called for its check alone: the result is dropped, but a section that is not an object still
  // leaves a problem in r.
  r.object(root, "", "study", false);
  // The run over a catalyst cycle, which hcrhost cycle reads (tools/cycle).
  r.object(root, "", "run_length", false);
  // Tested only after every section has been read, so one run shows all the problems found.
  if (!r.problems.empty()) throw CaseError(name, r.all());
  return c;
}

// Returns the complaint, or nothing when the text is acceptable. The length is counted in bytes,
// so a letter outside ASCII can count more than once.
std::optional<std::string> setting_text_problem(const std::string& value) {
  if (value.empty() || value.size() > kMaxSettingText) {
    return "expected a text of 1 to " + std::to_string(kMaxSettingText) + " characters, got " +
           std::to_string(value.size()) + " characters";
  }
  return std::nullopt;
}

// Returns the number, or nothing with the rule that was broken in expected; on success expected is
// left as it was.
std::optional<std::int64_t> spar_from_text(const std::string& text, std::string& expected) {
  // JSON's integer syntax, as in the case file: an optional minus, then 0 or
  // digits without a leading zero.
  const std::size_t digits = text.size() > 0 && text[0] == '-' ? 1 : 0;
  // Needs at least one character after the minus, so "" and "-" fail. A 0 is accepted only as the
  // last character: "-0" passes, "007" does not.
  bool syntax = text.size() > digits && (text[digits] != '0' || text.size() == digits + 1);
  for (std::size_t k = digits; syntax && k < text.size(); ++k) {
    syntax = text[k] >= '0' && text[k] <= '9';
  }
  std::int64_t value = 0;
  // from_chars stops at the first character it cannot use and would accept "12x" as 12, hence the
  // syntax check before it. What can still fail is the range, as with 9223372036854775808.
  if (!syntax || std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc()) {
    expected = spar_range();
    return std::nullopt;
  }
  // Reached by "1" only, since "01" and "+1" have already failed the syntax check; it gets its own
  // message.
  if (value == 1) {
    expected = spar_one();
    return std::nullopt;
  }
  return value;
}

}  // namespace hcrhost
