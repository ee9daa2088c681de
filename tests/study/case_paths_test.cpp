// One case, whichever front end reads it: the case-field paths that every
// front end takes (run --set, sweep --vary, the fit's parameter names; the
// Python package's Case.with_changes in python/tests/test_field_paths.py)
// from one table, accepted or refused alike; the case in memory the same
// for every entry path; a refused stage override as a typed problem; and
// the host settings a sweep applies, which are run's.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bed/sensitivity.h"
#include "fit/bed_case.h"
#include "fit/fit.h"
#include "hostlib/case_load.h"
#include "hostlib/field_path.h"
#include "process.h"
#include "study/study.h"

namespace hcrhost {
namespace {

using hcrkin::test_support::slurp;
using nlohmann::json;

struct Outcome {
  int status = -1;
  std::string out, err;
};

Outcome hcrhost(const std::vector<std::string>& args) {
  const auto o = hcrkin::test_support::run_program(HCRHOST_PATH, args);
  return {o.exit_code, o.out, o.err};
}

struct PathRow {
  std::string path;
  std::optional<std::string> refused;  // what was expected, after "<path>: "
};

std::vector<PathRow> path_table() {
  std::vector<PathRow> rows;
  const json table = json::parse(slurp(HCRHOST_FIELD_PATHS));
  for (const json& r : table.at("paths")) {
    PathRow row{r.at("path").get<std::string>(), std::nullopt};
    if (!r.at("refused").is_null()) row.refused = r.at("refused").get<std::string>();
    rows.push_back(row);
  }
  return rows;
}

const LoadedCase& example() {
  static const LoadedCase c = load_case(HCRHOST_EXAMPLE);
  return c;
}

// The value a row sets: the field's own, so that an accepted path leaves a
// case that solves.
// A path that names no field, or is no path at all, sets 1.
std::string value_text(const PathRow& row) {
  try {
    const json* v = find_field(example().document, row.path);
    return v != nullptr ? v->dump() : "1";
  } catch (const FieldPathError&) {
    return "1";
  }
}

TEST(CaseFieldPaths, RunSetAndSweepVaryAcceptOrRefuseAPathAlike) {
  for (const PathRow& row : path_table()) {
    SCOPED_TRACE(row.path);
    const std::string setting = row.path + "=" + value_text(row);
    const Outcome run =
        hcrhost({"run", HCRHOST_EXAMPLE, "--no-svg", "--stages", "5", "--set", setting});
    const Outcome sweep =
        hcrhost({"sweep", HCRHOST_EXAMPLE, "--stages", "5", "--quiet", "--vary", setting});
    if (row.refused) {
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.err, "hcrhost run: " HCRHOST_EXAMPLE ": bad case file\n  --set " + row.path +
                             ": " + *row.refused + "\n");
      EXPECT_EQ(sweep.status, 2);
      EXPECT_EQ(sweep.err, "hcrhost sweep: " + row.path + ": " + *row.refused + "\n");
    } else {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(sweep.status, 0) << sweep.err;
      // The header, the columns and the one case, solved.
      const std::vector<std::string> out = hcrkin::test_support::lines_of(sweep.out);
      ASSERT_EQ(out.size(), 3u) << sweep.out;
      EXPECT_EQ(out[1].rfind("case," + row.path + ",converged,", 0), 0u) << out[1];
      std::stringstream cells(out[2]);
      std::string index, value, converged;
      std::getline(cells, index, ',');
      std::getline(cells, value, ',');
      std::getline(cells, converged, ',');
      EXPECT_EQ(index, "0");
      EXPECT_EQ(std::stod(value), json::parse(value_text(row)).get<double>());
      EXPECT_EQ(converged, "true");
    }
  }
}

TEST(CaseFieldPaths, TheFitResolvesAPathAsTheCaseFileNamesIt) {
  const bed::BedInput& bed_input = *example().bed;
  for (const PathRow& row : path_table()) {
    SCOPED_TRACE(row.path);
    std::string why;
    const auto p = bed::parse_parameter(row.path, bed_input, why);
    json section = {{"parameters", {{{"name", row.path}, {"start", 1.0}}}}};
    if (row.refused) {
      EXPECT_FALSE(p.has_value());
      EXPECT_EQ(why, *row.refused);
      try {
        fit::parse_fit_section(section, bed_input);
        ADD_FAILURE() << "accepted";
      } catch (const fit::FitInputError& e) {
        EXPECT_EQ(std::string(e.what()), "fit.parameters[0].name: unknown parameter \"" + row.path +
                                             "\": " + *row.refused);
      }
    } else {
      ASSERT_TRUE(p.has_value()) << why;
      // The parameter is the field the path names in the case file.
      EXPECT_EQ(bed::parameter_value(bed_input, *p),
                find_field(example().document, row.path)->get<double>());
      EXPECT_EQ(p->name, row.path);  // reported as it was given
      EXPECT_NO_THROW(fit::parse_fit_section(section, bed_input));
    }
  }
}

// The setter's rules on a document of each kind of node: a key of digits
// is an element of an array and a key of an object; a key an object leaves
// out may be given (the case reader decides whether it is one), a missing
// object on the way may not; a value keeps its field's kind.
TEST(FieldPath, SetsAFieldByTheRulesOfTheCaseFile) {
  json doc = json::parse(R"({"a": [10, 20], "flows": {"57": 1.5}, "o": {"x": "t"}})");
  set_field(doc, "a.1", 21);
  set_field(doc, "a[0]", 11);
  set_field(doc, "flows.57", 2.5);
  set_field(doc, "o.y", true);
  EXPECT_EQ(doc,
            json::parse(R"({"a": [11, 21], "flows": {"57": 2.5}, "o": {"x": "t", "y": true}})"));
  struct Refused {
    const char* path;
    json value;
    const char* message;
  };
  const Refused refused[] = {
      {"a[2]", 1, "a[2]: names no field of the case (the array has 2 elements)"},
      {"a.x", 1, "a.x: names no field of the case"},
      {"flows[0]", 1, "flows[0]: names no field of the case (not an array there)"},
      {"p.q", 1, "p.q: names no field of the case"},
      {"o.x", 1, "o.x: expected a text, got 1"},
      {"a[0]", "ten", "a[0]: expected a number, got \"ten\""},
      {"", 1, ": not a case-field path (empty)"},
  };
  for (const Refused& r : refused) {
    json copy = doc;
    try {
      set_field(copy, r.path, r.value);
      ADD_FAILURE() << r.path << " accepted";
    } catch (const FieldPathError& e) {
      EXPECT_EQ(std::string(e.what()), r.message);
      EXPECT_EQ(copy, doc) << "a refused setting changed the document";
    }
  }
  EXPECT_EQ(setting_value("150"), json(150));
  EXPECT_EQ(setting_value("bar"), json("bar"));
  EXPECT_EQ(setting_value("\"kPa\""), json("kPa"));
}

// The fit's short name of an activation energy sets the bed's field: run
// gives what the full path gives, to the bit.
TEST(CaseFieldPaths, TheShortNameOfAnActivationEnergySetsTheBedsField) {
  const Outcome full = hcrhost({"run", HCRHOST_EXAMPLE, "--no-svg", "--json", "--stages", "5",
                                "--set", "bed.reactions[2].activation_energy=90000"});
  const Outcome short_name = hcrhost({"run", HCRHOST_EXAMPLE, "--no-svg", "--json", "--stages", "5",
                                      "--set", "reactions[2].activation_energy=90000"});
  const Outcome plain = hcrhost({"run", HCRHOST_EXAMPLE, "--no-svg", "--json", "--stages", "5"});
  ASSERT_EQ(full.status, 0) << full.err;
  ASSERT_EQ(short_name.status, 0) << short_name.err;
  EXPECT_EQ(full.out, short_name.out);
  EXPECT_NE(full.out, plain.out);  // the setting took effect
}

void expect_same_case(const Case& a, const Case& b) {
  EXPECT_EQ(a.title, b.title);
  EXPECT_EQ(a.source, b.source);
  EXPECT_EQ(a.pressure_unit, b.pressure_unit);
  EXPECT_EQ(a.spar, b.spar);
  EXPECT_EQ(a.mdir, b.mdir);
  EXPECT_EQ(a.model_names, b.model_names);
  EXPECT_EQ(a.pressure_pa, b.pressure_pa);
  EXPECT_EQ(a.flows, b.flows);
  EXPECT_EQ(a.extras.size(), b.extras.size());
  EXPECT_EQ(a.parameters, b.parameters);
  EXPECT_EQ(a.reactions, b.reactions);
  ASSERT_EQ(a.deactivation.has_value(), b.deactivation.has_value());
  if (a.deactivation) {
    EXPECT_EQ(a.deactivation->xm, b.deactivation->xm);
  }
  ASSERT_EQ(a.light_ends.has_value(), b.light_ends.has_value());
  if (a.light_ends) {
    EXPECT_EQ(a.light_ends->slots, b.light_ends->slots);
    EXPECT_EQ(a.light_ends->weights, b.light_ends->weights);
  }
  ASSERT_TRUE(a.bed && b.bed);
  EXPECT_EQ(*a.bed, *b.bed);
}

// run (and sensitivity, and the package's Case.load) read by load_case, the
// fit by read_bed_case, a sweep's case by prepare_case from the document,
// the package's Case.from_dict from the text: one case.
TEST(CaseLoader, TheCaseInMemoryIsTheSameWhicheverEntryPathReadIt) {
  const LoadedCase& run = example();
  ASSERT_TRUE(run.bed.has_value());
  const fit::BedCase fit_case = fit::read_bed_case(HCRHOST_EXAMPLE);
  study::Study s;
  s.base = read_case_document(HCRHOST_EXAMPLE);
  s.source = HCRHOST_EXAMPLE;
  Case study_case;
  const bed::BedInput study_bed = study::prepare_case(s, {}, &study_case);
  const LoadedCase text = parse_case_text(slurp(HCRHOST_EXAMPLE), HCRHOST_EXAMPLE);

  EXPECT_EQ(fit_case.bed_input, *run.bed);
  EXPECT_EQ(study_bed, *run.bed);
  EXPECT_EQ(*text.bed, *run.bed);
  expect_same_case(fit_case.c, run.c);
  expect_same_case(study_case, run.c);
  expect_same_case(text.c, run.c);
  EXPECT_EQ(fit_case.document, run.document);
  EXPECT_EQ(text.document, s.base);
  // At another stage count the bed differs by its stages alone.
  bed::BedInput at_seven = *load_case(HCRHOST_EXAMPLE, {7, {}}).bed;
  EXPECT_EQ(at_seven.stages, 7);
  at_seven.stages = run.bed->stages;
  at_seven.stages_given = run.bed->stages_given;
  EXPECT_EQ(at_seven, *run.bed);
}

// A stage count given in place of the bed section's is the caller's: its
// problem says so by its kind, the file's own "stages" by its field.
TEST(CaseLoader, ARefusedStageOverrideIsATypedProblem) {
  try {
    load_case(HCRHOST_EXAMPLE, {0, {}});
    FAIL() << "stages 0 accepted";
  } catch (const BedError& e) {
    ASSERT_EQ(e.problems().size(), 1u) << e.what();
    EXPECT_EQ(e.problems()[0], (CaseProblem{"stages", "expected an integer from 1 to 100000, got 0",
                                            CaseProblem::Kind::stage_override}));
  }
  json j = example().document;
  j["bed"]["stages"] = 0;
  try {
    case_from_document(j, "stages.json");
    FAIL() << "bed.stages 0 accepted";
  } catch (const BedError& e) {
    ASSERT_EQ(e.problems().size(), 1u) << e.what();
    EXPECT_EQ(e.problems()[0].field, "bed.stages");
    EXPECT_EQ(e.problems()[0].kind, CaseProblem::Kind::file);
  }
  // The command line's option is named as such.
  const Outcome run = hcrhost({"run", HCRHOST_EXAMPLE, "--no-svg", "--stages", "0"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(
      run.err.rfind("hcrhost run: --stages: expected an integer from 1 to 100000, got 0\n", 0), 0u)
      << run.err;
}

// The texts the user models ask the host for ("MDIR", the "MDL" names),
// as the services' log shows them.
std::set<std::string> text_settings(const std::string& log) {
  std::set<std::string> out;
  for (const std::string& line : hcrkin::test_support::lines_of(log)) {
    if (line.rfind("[host] KSV_CHAR", 0) == 0) out.insert(line);
  }
  return out;
}

// A sweep applies the case's host settings as run does: its user models
// see the case's "MDIR" and "MDL" names, not the host's defaults.
TEST(HostSettings, ASweepAppliesTheCasesSettingsAsRunDoes) {
  const Outcome run =
      hcrhost({"run", HCRHOST_EXAMPLE, "--no-svg", "--stages", "5", "--log-services"});
  const Outcome sweep =
      hcrhost({"sweep", HCRHOST_EXAMPLE, "--stages", "5", "--quiet", "--log-services"});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(sweep.status, 0) << sweep.err;
  const std::set<std::string> settings = text_settings(sweep.err);
  EXPECT_EQ(settings, text_settings(run.err));
  // The example's own names and directory (examples/vgo_hydrocracker.json).
  for (const char* answer : {"-> \"DEACT01\"", "-> \"LTEND01\"", "-> \"examples\""}) {
    EXPECT_TRUE(std::any_of(settings.begin(), settings.end(), [&](const std::string& l) {
      return l.find(answer) != std::string::npos;
    })) << answer;
  }
}

}  // namespace
}  // namespace hcrhost
