/*
 * Turns the case's "run_length" section into a RunLength. Problems are gathered in the Reader and
 * thrown together as one CaseError, so a user sees several mistakes at once; only a section that
 * is absent or not an object stops the reading early. The design target is built last within
 * read_target, once the section, the bed and the target's own fields have passed their checks.
 */
#include "cycle/run_length.h"

#include <algorithm>
#include <vector>

#include "hostlib/field_path.h"
#include "hostlib/section_reader.h"

namespace hcrhost::cycle {

namespace {

using bed::section::Reader;
using nlohmann::json;

constexpr const char* kSection = "run_length";

// Reads "free" and "target" into out. ok works both ways: false on entry means an earlier problem,
// in which case the fields are still checked but no target is built, and it is set to false on
// each failure here.
void read_target(Reader& r, const json& section, const LoadedCase& loaded, RunLength& out,
                 bool& ok) {
  const std::string path = std::string(kSection) + ".target";
  const json* target = r.member(section, kSection, "target", true);
  std::string freed = kDefaultFreed;
  // Checked before the target, so a bad "free" is reported even when the target is missing too.
  if (const json* f = r.member(section, kSection, "free", false)) {
    if (f->is_string() && !f->get<std::string>().empty()) {
      freed = f->get<std::string>();
    } else {
      r.problem(std::string(kSection) + ".free",
                "expected a field path such as \"bed.temperature\"", *f);
      ok = false;
    }
  }
  if (target == nullptr) {
    ok = false;
    return;
  }
  if (!target->is_object()) {
    r.problem(path, "expected an object { \"quantity\", \"value\" }", *target);
    ok = false;
    return;
  }
  r.only(*target, path, {"quantity", "value"});
  const json* quantity = r.member(*target, path, "quantity", true);
  const json* value = r.member(*target, path, "value", true);
  if (quantity != nullptr && !quantity->is_string()) {
    r.problem(path + ".quantity", "expected the key of an outlet quantity, a text", *quantity);
    // Dropping the pointer instead of returning lets the value be checked as well; the test below
    // then stops the build.
    quantity = nullptr;
  }
  std::optional<double> v;
  if (value != nullptr) v = r.number(*value, path + ".value", false);
  if (quantity == nullptr || !v || !ok || !loaded.bed) {
    ok = false;
    return;
  }
  try {
    // make_target needs a bed and a field path already known to be text, hence the gate above.
    // What it rejects is reported under the target's path.
    out.target = bed::make_target(quantity->get<std::string>(), *v, freed, *loaded.bed);
  } catch (const bed::TargetError& e) {
    r.problem(path, e.what());
    ok = false;
    return;
  }
  // DEACTC's T is the freed input: it must be a temperature.
  if (bed::freed_unit(out.target.freed) != "K") {
    r.problem(std::string(kSection) + ".free",
              "expected a temperature of the reactor (bed.temperature or "
              "bed.quench[i].temperature), since DEACTC's temperature is the freed input",
              json(freed));
    ok = false;
    return;
  }
  out.freed = freed;
}

}  // namespace

RunLength read_run_length(const LoadedCase& loaded) {
  Reader r;
  RunLength out;
  const auto it = loaded.document.find(kSection);
  // An explicit null counts as a missing section.
  if (it == loaded.document.end() || it->is_null()) {
    r.problem(kSection, "missing (hcrhost cycle needs the run's target; docs/run-length.md)");
    throw CaseError(loaded.c.source, r.problems);
  }
  // Neither absence throws at once, so the fields of the section are still checked. The later
  // steps test for the two sections themselves.
  if (!loaded.c.deactivation)
    r.problem("deactivation", "missing (the run's temperature programme)");
  if (!loaded.bed) r.problem("bed", "missing (the reactor solved over the run)");
  const json& section = *it;
  if (!section.is_object()) {
    r.problem(kSection, "expected an object", section);
    throw CaseError(loaded.c.source, r.problems);
  }
  r.only(section, kSection,
         {"target", "free", "end_of_run_temperature", "run_end_max", "run_unit"});
  // Any problem so far, an unknown key included, keeps the target from being built.
  bool ok = r.problems.empty();
  read_target(r, section, loaded, out, ok);
  out.end_of_run_temperature = r.quantity(section, kSection, "end_of_run_temperature",
                                          bed::section::kTemperatureUnits, false);
  if (loaded.c.deactivation) {
    const auto& xm = loaded.c.deactivation->xm;
    // xm counts from zero, while DEACTC's inputs are numbered from one: xm[7] is XM(8), the run's
    // start, and xm[18] is XM(19), its end.
    const double start = xm[7], end = xm[18];
    // A run from 6 to 18 gives 6 + 4 * 12 = 54. A valid run_end_max in the case replaces this.
    out.run_end_max = start + kDefaultRunSpans * (end - start);
    if (const json* m = r.member(section, kSection, "run_end_max", false)) {
      const auto v = r.number(*m, std::string(kSection) + ".run_end_max", false);
      // Written as a negated comparison so that a NaN is refused too.
      if (v && !(*v >= end)) {
        r.problem(std::string(kSection) + ".run_end_max",
                  "expected a value at or above deactivation.run_end (" +
                      bed::section::number_text(end) + ")",
                  *m);
      } else if (v) {
        out.run_end_max = *v;
      }
    }
  }
  if (const json* u = r.member(section, kSection, "run_unit", false)) {
    // Refuses control bytes. The cast matters: where char is signed, the bytes of a non-ASCII
    // UTF-8 character are negative and would count as below 0x20.
    const auto printable = [](const std::string& text) {
      return std::none_of(text.begin(), text.end(), [](char ch) {
        return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f;
      });
    };
    if (u->is_string() && !u->get<std::string>().empty() && u->get<std::string>().size() <= 40 &&
        is_utf8(u->get<std::string>()) && printable(u->get<std::string>())) {
      out.run_unit = u->get<std::string>();
    } else {
      r.problem(std::string(kSection) + ".run_unit",
                "expected a text of 1 to 40 printable characters", *u);
    }
  }
  if (!r.problems.empty()) throw CaseError(loaded.c.source, r.problems);
  return out;
}

}  // namespace hcrhost::cycle
