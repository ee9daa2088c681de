// hcrhost as its users run it, as a separate process: the worked example
// converges and writes its picture where asked (only there), `hcrhost check` passes on the built
// library and fails, naming the entry, on one with a wrong Jacobian entry,
// and broken case files get a clear message and a non-zero exit before
// anything runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using hcrkin::test_support::Outcome;
using hcrkin::test_support::slurp;

// The tests share this location, so each uses file names of its own and removes an old file before
// the run; a file found afterwards then comes from that run.
fs::path scratch_dir() { return hcrkin::test_support::process_scratch("hcrhost_cli_"); }

// The arguments leave out the program's name. Tests that need a working directory or a deadline
// call run_program themselves, with options.
Outcome hcrhost(const std::vector<std::string>& args) {
  return hcrkin::test_support::run_program(HCRHOST_PATH, args);
}

// Parsed anew on each call, so an edit made by one test does not reach another.
json example() { return json::parse(slurp(HCRHOST_EXAMPLE)); }

TEST(HcrhostRun, ExampleConvergesAndDrawsTheRun) {
  const fs::path svg = scratch_dir() / "run.svg";
  fs::remove(svg);
  const Outcome o = hcrhost({"run", HCRHOST_EXAMPLE, "--json", "--crude-start", "--svg",
                             svg.string(), "--lib", HCRKIN_LIBRARY_PATH});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  // With --json the whole of standard output has to be one JSON document; any other text printed
  // there would make this parse throw.
  const json r = json::parse(o.out);
  EXPECT_TRUE(r["converged"].get<bool>());

  // Both Newton solves of the block end at rounding of the residuals.
  ASSERT_EQ(r["block"]["newton"].size(), 2u);
  for (const auto& solve : r["block"]["newton"]) {
    EXPECT_TRUE(solve["converged"].get<bool>()) << solve["start"];
    // The last entry is the residual where the iteration stopped. The earlier ones may be large
    // and are not checked.
    EXPECT_LT(solve["iterations"].back()["residual_max"].get<double>(), 1e-6);
  }
  const auto& stream = r["block"]["stream"];
  // The percentage is formed again from the two mass flows reported beside it, which ties the
  // three numbers together without fixing their values.
  EXPECT_NEAR(stream["heavy_wt_pct"]["value"].get<double>(),
              100.0 * stream["heavy_mass_flow"]["value"].get<double>() /
                  stream["liquid_mass_flow"]["value"].get<double>(),
              1e-9);
  EXPECT_GT(stream["sulfur_wt_pct"]["value"].get<double>(), 0.5);
  EXPECT_LT(stream["sulfur_wt_pct"]["value"].get<double>(), 3.0);
  // One rate for each of the six reactions in the worked example.
  EXPECT_EQ(r["rates"].size(), 6u);
  for (const auto& rate : r["rates"]) EXPECT_GT(rate["rate"].get<double>(), 0.0);

  // The deactivation run: from about 645 K the temperature rises at every
  // step to the end-of-run temperature, reached at the end value of t.
  const auto& d = r["deactivation"];
  ASSERT_TRUE(d["converged"].get<bool>()) << d["failure"];
  EXPECT_LT(d["max_residual"].get<double>(), 1e-8);
  const double start = d["start_temperature"].get<double>(),
               end = d["end_temperature"].get<double>();
  EXPECT_GT(start, 640.0);
  EXPECT_LT(end, 680.0);
  // Carries the end temperature from step to step. The first step must begin at the start
  // temperature, each later one exactly where the one before it ended, and the last must end at
  // the end temperature. The equalities are exact because the same number is reported twice.
  double previous = start;
  for (const auto& step : d["steps"]) {
    EXPECT_EQ(step["temperature_start"].get<double>(), previous);
    EXPECT_GT(step["temperature_end"].get<double>(), step["temperature_start"].get<double>());
    previous = step["temperature_end"].get<double>();
  }
  EXPECT_EQ(previous, end);
  EXPECT_NEAR(d["end"]["t"].get<double>(), 13.0, 1e-12);

  // Every light-ends group sums to 1.
  for (const auto& g : r["light_ends"]["groups"]) {
    EXPECT_NEAR(g["sum"].get<double>(), 1.0, 1e-12) << g["first"];
  }

  const std::string picture = slurp(svg);
  EXPECT_EQ(picture.rfind("<svg", 0), 0u);
  std::size_t points = 0;
  // Counts the circles by searching on from one character past the last match. Six steps that join
  // end to end have 6 + 1 = 7 end points.
  for (std::size_t at = picture.find("<circle"); at != std::string::npos;
       at = picture.find("<circle", at + 1)) {
    ++points;
  }
  EXPECT_EQ(points, 7u) << "the start and the end of each of the six steps";
}

TEST(HcrhostRun, PrintsTablesByDefault) {
  const Outcome o = hcrhost({"run", HCRHOST_EXAMPLE, "--no-svg", "--lib", HCRKIN_LIBRARY_PATH});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  // The final entry includes both line breaks, so the verdict must stand on a line of its own; a
  // phrase such as "converged after" would not satisfy it.
  for (const char* part :
       {"Newton from the 'I' point", "sulfur", "Inhibition factors", "start-of-run temperature",
        "FRAC(1..5)", "DEACTC registered as 'DEACT01'", "\nconverged\n"}) {
    EXPECT_NE(o.out.find(part), std::string::npos) << part;
  }
  EXPECT_TRUE(o.err.empty()) << o.err;
}

// A side file only where an option names one: run in an empty working
// directory leaves it empty, with or without the older --no-svg, and --svg
// puts the deactivation run's picture where it says (here a relative path).
TEST(HcrhostRun, DrawsTheRunOnlyWhereAsked) {
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> files;
  };
  const Case cases[] = {{{}, {}}, {{"--no-svg"}, {}}, {{"--svg", "run.svg"}, {"run.svg"}}};
  for (const auto& c : cases) {
    // The rows have 0, 1 and 2 options, so the count gives each a directory of its own.
    const fs::path dir = scratch_dir() / ("where_asked_" + std::to_string(c.options.size()));
    // Emptied first, as the listing below must show only what this run wrote.
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<std::string> args = {"run", HCRHOST_EXAMPLE, "--lib", HCRKIN_LIBRARY_PATH};
    args.insert(args.end(), c.options.begin(), c.options.end());
    hcrkin::test_support::RunOptions options;
    // The program runs in this directory, so the relative run.svg lands here, while the paths of
    // the example and the library must be valid from any directory.
    options.directory = dir;
    const Outcome o = hcrkin::test_support::run_program(HCRHOST_PATH, args, options);
    ASSERT_EQ(o.exit_code, 0) << o.err;
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
      files.push_back(entry.path().filename().string());
    }
    // The order in which directory_iterator lists files is not specified. That does not matter
    // while a row expects one file at most; a row with two would need the names sorted.
    EXPECT_EQ(files, c.files) << "run " << ::testing::PrintToString(c.options);
    // The report mentions a picture exactly when one is expected.
    EXPECT_EQ(o.out.find("picture:") != std::string::npos, !c.files.empty()) << o.out;
    for (const auto& file : c.files) EXPECT_EQ(slurp(dir / file).rfind("<svg", 0), 0u) << file;
  }
}

TEST(HcrhostRun, LogsEveryServiceCallOnRequest) {
  const Outcome o =
      hcrhost({"run", HCRHOST_EXAMPLE, "--no-svg", "--log-services", "--lib", HCRKIN_LIBRARY_PATH});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  for (const char* call :
       {"[host] KSV_EUCINDEX unit=\"kg/cm2\"", "[host] KSV_EUCDEF", "[host] KSV_EUCCONV",
        "[host] KSV_INT key=\"SPAR\"", "[host] KSV_CHAR key=\"MDL\"", "[host] KSV_MODLINIT"}) {
    // The log goes to standard error, apart from the report. Only the presence of each call is
    // tested, not its order or how often it is made.
    EXPECT_NE(o.err.find(call), std::string::npos) << call;
  }
}

TEST(HcrhostRun, NamesALibraryItCannotLoad) {
  const Outcome o = hcrhost({"run", HCRHOST_EXAMPLE, "--lib", "/nonexistent/libhcrkin.so"});
  // The exit codes tell the failures apart: 3 for a library that cannot be loaded, 2 for a refused
  // case file or option, 1 for a run or check that finished with a failure.
  EXPECT_EQ(o.exit_code, 3);
  EXPECT_NE(o.err.find("cannot load /nonexistent/libhcrkin.so"), std::string::npos) << o.err;
}

// A FIFO or a directory given as the library is refused before it is
// opened (a FIFO would hold the loader until the call time limit), by run
// and check alike.
TEST(HcrhostRun, RefusesALibraryThatIsNoFileAtOnce) {
  const fs::path dir = scratch_dir() / "not_a_library";
  fs::create_directories(dir);
  const fs::path fifo = dir / "fifo.so";
  // mkfifo fails if the name already exists, which is why the test removes the directory when it
  // is done.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  hcrkin::test_support::RunOptions options;
  // Shorter than the 30 seconds given to hcrhost below. If the program did open the FIFO and wait,
  // this deadline would pass before its own limit, and finished would be false.
  options.deadline = std::chrono::seconds(20);
  for (const auto& [library, kind] :
       {std::pair{fifo, "a FIFO (named pipe)"}, {dir, "a directory"}}) {
    for (const char* command : {"run", "check"}) {
      std::vector<std::string> args{command};
      // run takes a case file ahead of its options; check takes none.
      if (std::string(command) == "run") args.push_back(HCRHOST_EXAMPLE);
      for (const char* a : {"--lib", library.c_str(), "--timeout", "30"}) args.push_back(a);
      const auto o = hcrkin::test_support::run_program(HCRHOST_PATH, args, options);
      ASSERT_TRUE(o.finished) << command << " waited on " << library;
      EXPECT_EQ(o.exit_code, 3) << command << " " << o.err;
      // The whole of standard error is compared, so the refusal must be this one line with nothing
      // before or after it.
      EXPECT_EQ(o.err, "hcrhost " + std::string(command) + ": cannot load " + library.string() +
                           ": it is " + kind + ", not a library file\n");
    }
  }
  fs::remove_all(dir);
}

TEST(HcrhostCheck, PassesOnTheBuiltLibrary) {
  const Outcome o = hcrhost({"check", "--lib", HCRKIN_LIBRARY_PATH});
  EXPECT_EQ(o.exit_code, 0) << o.out;
  // The leading blank matters: without it, "10 failed" would pass as well.
  EXPECT_NE(o.out.find(" 0 failed"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("FAIL"), std::string::npos) << o.out;
}

TEST(HcrhostCheck, FailsNamingTheWrongJacobianEntry) {
  const Outcome o = hcrhost({"check", "--lib", HCRKIN_WRONG_JACOBIAN});
  // A check that fails is exit code 1, not 3: this library loads and runs, and only its numbers
  // are wrong.
  EXPECT_EQ(o.exit_code, 1);
  std::istringstream lines(o.out);
  std::vector<std::string> failures;
  for (std::string line; std::getline(lines, line);) {
    // The blanks around the word pick out the rows of the report that failed and pass over the
    // summary line.
    if (line.find(" FAIL ") != std::string::npos) failures.push_back(line);
  }
  // One wrong entry must fail one check and leave the others passing. The row is then held to
  // three things: the routine, the comparison that failed and the entry of the Jacobian.
  ASSERT_EQ(failures.size(), 1u) << o.out;
  EXPECT_EQ(failures[0].rfind("QW_HCR_UKINGEQN", 0), 0u) << failures[0];
  EXPECT_NE(failures[0].find("'J' vs central FD of 'R'"), std::string::npos) << failures[0];
  EXPECT_NE(failures[0].find("entry 6 (row 1, V(25))"), std::string::npos) << failures[0];
  EXPECT_NE(o.out.find(" 1 failed"), std::string::npos);
}

// Whatever the host's internal pressure unit, the block gets U right.
class InternalUnit : public ::testing::TestWithParam<const char*> {};

TEST_P(InternalUnit, BlockFormsTheRightRatio) {
  // Only the host's own unit changes from row to row; the library is the same, so the ratio it
  // forms has to make up for the difference.
  const Outcome o = hcrhost({"check", "--lib", HCRKIN_LIBRARY_PATH, "--pressure-unit", GetParam()});
  EXPECT_EQ(o.exit_code, 0) << o.out;
  const auto at = o.out.find("pressure unit ratio U from the host");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(o.out.compare(o.out.find("PASS", at), 4, "PASS"), 0);
}

INSTANTIATE_TEST_SUITE_P(EveryUnit, InternalUnit,
                         ::testing::Values("Pa", "kPa", "bar", "MPa", "atm", "psi", "kg/cm2"),
                         [](const auto& param_info) {
                           std::string name = param_info.param;
                           // googletest allows only letters, digits and underscores in a test
                           // name, so kg/cm2 becomes kg_cm2. The cast is needed because isalnum is
                           // undefined for a negative char.
                           for (auto& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// A broken case file: what is changed in the worked example (or the whole
// text), and a fragment of the message that must name the problem.
struct BrokenCase {
  const char* name;
  // Empty in the rows that give a text, so the text has to be tested first.
  std::function<void(json&)> edit;
  const char* expected;
  const char* text = nullptr;  // replaces the whole file when set
};

// Each row breaks one rule and leaves the rest of the worked example as it is. The numbers in the
// messages follow from that example: taking one of 34 parameters leaves "33 entries", and a
// reactant may be 1 to 99 because two extra components follow the 97 of the slate.
const BrokenCase kBrokenCases[] = {
    {"NotJson", nullptr, "not valid JSON", "{ \"stream\": "},
    {"TopLevelArray", nullptr, "expected a JSON object at the top level", "[1, 2]"},
    {"NoStream", [](json& j) { j.erase("stream"); }, "stream: missing"},
    {"UnknownField", [](json& j) { j["stream"]["temperature"] = 650; },
     "stream.temperature: unknown field (expected one of extra_components, flows, pressure)"},
    {"PressureUnit", [](json& j) { j["stream"]["pressure"]["unit"] = "furlong"; },
     "stream.pressure.unit: expected one of Pa, kPa, bar, MPa, atm, psi, kg/cm2, got \"furlong\""},
    {"NegativePressure", [](json& j) { j["stream"]["pressure"]["value"] = -1.0; },
     "stream.pressure.value: expected a number greater than 0, got -1.0"},
    {"HostUnit", [](json& j) { j["host"]["pressure_unit"] = "torr"; },
     "host.pressure_unit: expected one of Pa, kPa"},
    {"ComponentNumber", [](json& j) { j["stream"]["flows"]["98"] = 1.0; },
     "stream.flows.98: expected a component number from 1 to 97 as the key"},
    {"FlowText", [](json& j) { j["stream"]["flows"]["12"] = "lots"; },
     "stream.flows.12: expected a number, got \"lots\""},
    {"NegativeFlow", [](json& j) { j["stream"]["flows"]["30"] = -0.1; },
     "stream.flows.30: expected a number of at least 0, got -0.1"},
    {"NoHydrogen", [](json& j) { j["stream"]["flows"].erase("4"); },
     "stream.flows.4: expected a hydrogen flow greater than 0"},
    {"ExtraComponentField", [](json& j) { j["stream"]["extra_components"][0].erase("flow"); },
     "stream.extra_components[0].flow: missing"},
    {"ParameterCount", [](json& j) { j["block_parameters"].erase(33); },
     "block_parameters: expected an array of 34 numbers, got \"33 entries\""},
    {"NegativeAdsorption", [](json& j) { j["block_parameters"][0] = -0.5; },
     "block_parameters[0]: expected a number of at least 0 (P(1) is an adsorption coefficient)"},
    {"ReactionNumber", [](json& j) { j["reactions"][0]["number"] = 14; },
     "reactions[0].number: expected an integer from 1 to 13, got 14"},
    {"ReverseOutsideGroupOne", [](json& j) { j["reactions"][2]["reverse"] = true; },
     "reactions[2].reverse: expected false: only reactions 1 to 4 (rate group 1) have a reverse "
     "term"},
    {"ReverseWithoutConstant", [](json& j) { j["reactions"][0].erase("equilibrium_constant"); },
     "reactions[0].equilibrium_constant: missing"},
    {"ComponentBeyondN", [](json& j) { j["reactions"][0]["reactant"] = 120; },
     "reactions[0].reactant: expected an integer from 1 to 99, got 120"},
    {"ExponentComponentWithoutFlow",
     [](json& j) {
       // Component 1 is a valid number, so naming it is not yet a mistake; it becomes one when its
       // flow is taken away. Both edits are needed to reach this message.
       j["reactions"][3]["exponent_component"] = 1;
       j["stream"]["flows"].erase("1");
     },
     "reactions[3].exponent_component: expected a component with a flow greater than 0"},
    {"SparOne", [](json& j) { j["settings"]["SPAR"] = 1; },
     "settings.SPAR: expected an integer other than 1"},
    {"MdirTooLong", [](json& j) { j["settings"]["MDIR"] = std::string(81, 'x'); },
     "settings.MDIR: expected a text of 1 to 80 characters"},
    {"RunEndBeforeStart", [](json& j) { j["deactivation"]["run_end"] = 0.5; },
     "deactivation.run_end: expected a value greater than run_start"},
    {"DeactivationPressureUnit", [](json& j) { j["deactivation"]["pressure"].erase("unit"); },
     "deactivation.pressure.unit: missing"},
    {"FlowTerms", [](json& j) { j["deactivation"]["flow_terms"].push_back(0.1); },
     "deactivation.flow_terms: expected an array of 2 numbers"},
    {"NegativeLogFactor", [](json& j) { j["deactivation"]["log_factor"] = -1.0; },
     "deactivation.log_factor: expected a number greater than 0"},
    {"LightEndsWeights", [](json& j) { j["light_ends"]["weights"].erase(3); },
     "light_ends.weights: expected an array of 4 numbers"},
    {"LightEndsGroupOfZeros",
     [](json& j) {
       // Clears the five slots 73 to 77, the whole group named in the message, which is refused
       // only because none of its slots is left above 0.
       for (int k = 73; k < 78; ++k) j["light_ends"]["slots"][k] = 0.0;
     },
     "light_ends.slots[73..77]: expected slots that are not all 0"},
    // The bed section: each of the bed reader's refusals, the field named.
    {"BedMassNotConserved", [](json& j) { j["bed"]["reactions"][2]["consumes"]["4"] = 1.1; },
     "bed.reactions[2]: expected a stoichiometry that conserves mass"},
    {"BedComponentOutsideTheCase", [](json& j) { j["bed"]["reactions"][0]["forms"]["120"] = 1.0; },
     "bed.reactions[0].forms.120: expected a component of the case, 1 to 99, as the key"},
    {"BedCatalystZero", [](json& j) { j["bed"]["catalyst_amount"]["value"] = 0.0; },
     "bed.catalyst_amount.value: expected a value greater than 0 t"},
    {"BedStagesZero", [](json& j) { j["bed"]["stages"] = 0; },
     "bed.stages: expected an integer from 1 to 100000"},
    {"BedMissingMolecularWeight", [](json& j) { j["bed"]["molecular_weights"].erase("99"); },
     "bed.molecular_weights.99: missing"},
};

// Names the row in googletest's messages; the struct holds a std::function, which has no readable
// form.
void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

class BrokenCaseFile : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenCaseFile, GetsAClearMessageAndNothingRuns) {
  const BrokenCase& c = GetParam();
  const fs::path dir = scratch_dir();
  // The row's name keeps the files of different rows apart, also when the tests run at the same
  // time in one directory.
  const fs::path file = dir / (std::string(c.name) + ".json");
  const fs::path svg = dir / (std::string(c.name) + ".svg");
  fs::remove(svg);
  {
    std::ofstream out(file);
    // Rows with a text have no edit, and calling an empty std::function would throw.
    if (c.text != nullptr) {
      out << c.text;
    } else {
      json j = example();
      c.edit(j);
      out << j.dump(2);
    }
  }
  const Outcome o = hcrhost({"run", file.string(), "--svg", svg.string()});
  // The case file is refused first: no library is named here, and the exit code is still 2, not 3.
  EXPECT_EQ(o.exit_code, 2);
  EXPECT_NE(o.err.find(c.expected), std::string::npos) << o.err;
  EXPECT_NE(o.err.find(file.string() + ": "), std::string::npos) << "names the file: " << o.err;
  EXPECT_TRUE(o.out.empty()) << "nothing half-run: " << o.out;
  // The option asks for a picture, so its absence shows that the run never got as far as drawing.
  EXPECT_FALSE(fs::exists(svg));
}

INSTANTIATE_TEST_SUITE_P(Table, BrokenCaseFile, ::testing::ValuesIn(kBrokenCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(HcrhostRun, NamesAMissingCaseFile) {
  const Outcome o = hcrhost({"run", "/nonexistent/case.json"});
  EXPECT_EQ(o.exit_code, 2);
  // A file that cannot be opened is reported under the same heading as a faulty one, with the
  // reason indented on the next line.
  EXPECT_NE(o.err.find("/nonexistent/case.json: bad case file\n  cannot be read"),
            std::string::npos)
      << o.err;
}

TEST(HcrhostRun, RefusesSparOneFromTheCommandLine) {
  // The worked example itself is valid, so the refusal can come only from the option, which is
  // named in the message as a field of the case file would be.
  const Outcome o = hcrhost({"run", HCRHOST_EXAMPLE, "--spar", "1"});
  EXPECT_EQ(o.exit_code, 2);
  EXPECT_NE(o.err.find("--spar: expected an integer other than 1"), std::string::npos) << o.err;
  EXPECT_TRUE(o.out.empty());
}

}  // namespace

namespace {

// The bed of the worked example as hcrhost run solves it after the block.
TEST(HcrhostRunBed, ConvergesWithClosedMassAndWritesItsProfileWhereAsked) {
  const fs::path dir = scratch_dir();
  const fs::path csv = dir / "bed.csv", svg = dir / "bed.svg";
  fs::remove(csv);
  fs::remove(svg);
  // --no-svg concerns the picture of the deactivation run only, so the bed's picture is still
  // written where --bed-svg says.
  const Outcome o = hcrhost({"run", HCRHOST_EXAMPLE, "--no-svg", "--json", "--scheme",
                             "backward_euler", "--stages", "20", "--profile-csv", csv.string(),
                             "--bed-svg", svg.string(), "--lib", HCRKIN_LIBRARY_PATH});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  const json r = json::parse(o.out);
  EXPECT_EQ(r["format"], "hcrhost-run");
  // A new version of the output format has to be entered here too.
  EXPECT_EQ(r["format_version"], 5);
  const json& bed = r["bed"];
  ASSERT_TRUE(bed["converged"].get<bool>()) << bed["failure"];
  EXPECT_TRUE(r["converged"].get<bool>());
  // --stages overrides the case's default of 100.
  EXPECT_EQ(bed["stages"], 20);
  // The inlet and the ends of the 20 stages, hence 21 points. The CSV adds a header, which makes
  // 22 rows.
  ASSERT_EQ(bed["profile"].size(), 21u);
  const json& out = bed["outlet"];
  // Backward Euler conserves mass stage by stage when the stoichiometry does.
  EXPECT_LT(std::abs(out["mass_closure"].get<double>()), 1e-13);
  const double conversion = out["heavy_conversion"].get<double>();
  EXPECT_GT(conversion, 0.0);
  EXPECT_LT(conversion, 1.0);
  // Exact, because the last point of the profile and the outlet are the same state reported twice.
  EXPECT_EQ(bed["profile"].back()["heavy_conversion"].get<double>(), conversion);
  // Hydrogen consumed is the fall of the hydrogen flow along the bed.
  EXPECT_DOUBLE_EQ(out["hydrogen_consumed"]["value"].get<double>(),
                   bed["profile"].front()["hydrogen"].get<double>() -
                       bed["profile"].back()["hydrogen"].get<double>());
  EXPECT_EQ(bed["profile_csv"], csv.string());
  EXPECT_EQ(bed["svg"], svg.string());

  // The CSV: a header and one line per point, the inlet and 20 stages.
  std::istringstream lines(slurp(csv));
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 22u);
  EXPECT_EQ(rows[0].rfind("stage,point,node,catalyst_fraction,catalyst_t,liquid_mass_flow,", 0),
            0u);
  // By the header this is stage 20, point 1, a node, at catalyst fraction 1 and 20 t of catalyst:
  // the outlet.
  EXPECT_EQ(rows[21].rfind("20,1,1,1,20,", 0), 0u) << rows[21];

  const std::string picture = slurp(svg);
  // The bed's picture opens with an XML declaration, unlike that of the deactivation run, which
  // starts at the svg element.
  EXPECT_EQ(picture.rfind("<?xml", 0), 0u);
  for (const char* label : {"catalyst fraction", "conversion, %", "sulfur, wt%",
                            "nitrogen, ppm by weight", "hydrogen, kmol/h", "NH3, kmol/h"}) {
    EXPECT_NE(picture.find(label), std::string::npos) << label;
  }
}

TEST(HcrhostRunBed, RefusesAStageCountOutOfRangeFromTheCommandLine) {
  // One below and one above the allowed range of 1 to 100000. The limits are those that the case
  // file's bed.stages is held to.
  for (const char* stages : {"0", "100001"}) {
    const Outcome o = hcrhost({"run", HCRHOST_EXAMPLE, "--no-svg", "--stages", stages});
    EXPECT_EQ(o.exit_code, 2) << stages;
    EXPECT_NE(o.err.find("--stages: expected an integer from 1 to 100000"), std::string::npos)
        << o.err;
    EXPECT_TRUE(o.out.empty()) << o.out;
  }
}

// The scheme's options out of their ranges are usage errors naming the option.
TEST(HcrhostRunBed, RefusesSchemeOptionsOutOfRange) {
  const std::vector<std::vector<std::string>> cases = {{"--scheme", "radau9"},
                                                       {"--tolerance", "0"},
                                                       {"--tolerance", "0.5"},
                                                       {"--profile-points", "1"}};
  // Each pair is added to the same valid command line, so the option under test is the only thing
  // that can be refused. Exit code 2 puts a bad option in the same class as a bad case file.
  for (const auto& extra : cases) {
    std::vector<std::string> args = {"run", HCRHOST_EXAMPLE, "--no-svg"};
    args.insert(args.end(), extra.begin(), extra.end());
    const Outcome o = hcrhost(args);
    EXPECT_EQ(o.exit_code, 2) << extra[0] << " " << extra[1];
    EXPECT_NE(o.err.find(extra[0] + ": expected"), std::string::npos) << o.err;
    EXPECT_TRUE(o.out.empty()) << o.out;
  }
}

// The default bed reports its estimate; the profile at points asked for
// comes from the collocation polynomial and says which are nodes: of 4
// points evenly spaced (0, 1/3, 2/3, 1: no stage of (s/12)^2 ends at 1/3
// or 2/3), the inlet and the outlet.
TEST(HcrhostRunBed, ReportsItsErrorEstimateAndAProfileAtThePointsAsked) {
  const fs::path csv = scratch_dir() / "points.csv";
  fs::remove(csv);
  const Outcome o = hcrhost({"run", HCRHOST_EXAMPLE, "--no-svg", "--json", "--profile-points", "4",
                             "--profile-csv", csv.string(), "--lib", HCRKIN_LIBRARY_PATH});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  const json bed = json::parse(o.out)["bed"];
  EXPECT_EQ(bed["scheme"], "radau3");
  // Each stage has three collocation points. The number of stages is read from the result and not
  // fixed here.
  EXPECT_EQ(bed["points"], 3 * bed["stages"].get<int>());
  const double estimate = bed["accuracy"]["estimate"].get<double>();
  // An estimate of exactly 0 would mean that none was made, so both sides are bounded.
  EXPECT_GT(estimate, 0.0);
  EXPECT_LT(estimate, 1e-6);
  ASSERT_EQ(bed["profile"].size(), 4u);
  std::istringstream lines(slurp(csv));
  std::vector<std::string> nodes;
  // Each line's stage, point and node.
  for (std::string line; std::getline(lines, line);) {
    std::size_t end = 0;
    // Each pass moves end to just after the next comma. For a line that starts "7,0,0," it goes to
    // 2, 4 and 6, and the first 6 - 1 = 5 characters are "7,0,0".
    for (int field = 0; field < 3; ++field) end = line.find(',', end) + 1;
    nodes.push_back(line.substr(0, end - 1));
  }
  // The header goes through the same cut and becomes nodes[0], so the four points start at index
  // 1.
  ASSERT_EQ(nodes.size(), 5u);
  // The inlet counts as point 0 of stage 0 and as a node.
  EXPECT_EQ(nodes[1], "0,0,1");
  EXPECT_EQ(nodes[2], "7,0,0");  // 1/3 lies in stage 7, ((6/12)^2, (7/12)^2]
  // 2/3 lies in stage 10, between (9/12)^2 = 0.5625 and (10/12)^2 = 0.694, and is not a node
  // either.
  EXPECT_EQ(nodes[3], "10,0,0");
  // The outlet is the third collocation point of the last stage, which falls on the stage's end
  // and so is a node.
  EXPECT_EQ(nodes[4], std::to_string(bed["stages"].get<int>()) + ",3,1");
}

// A bed that cannot converge: FAILED with the last residual and exit 1, no
// outlet and no profile printed, no side file; the block and the rest of the
// run are unaffected.
struct UnconvergedBed {
  const char* name;
  // An empty function leaves the worked example unedited; the options alone then cause the
  // failure.
  std::function<void(json&)> edit;  // of the worked example, or nothing
  std::vector<std::string> options;
};

// Each row stops the bed in a different way: by the iteration count, by steps that shrink away, or
// by the stage limit. For the last, even 100000 stages leave 0.34 / 100000 = 3.4e-6, far above the
// 1e-10 asked for.
const UnconvergedBed kUnconvergedBeds[] = {
    {"TooFewIterations", nullptr, {"--max-iterations", "2"}},
    // Reaction 11 a hundred and fifty orders too fast: the step that keeps V(25)
    // positive shrinks to nothing.
    {"AbsurdMultiplier", [](json& j) { j["reactions"][4]["multiplier"] = 1e150; }, {}},
    // Backward Euler's 0.34/S cannot reach 1e-10 within the stage limit.
    {"ToleranceBeyondTheStageLimit",
     nullptr,
     {"--scheme", "backward_euler", "--tolerance", "1e-10"}},
};

void PrintTo(const UnconvergedBed& c, std::ostream* os) { *os << c.name; }

class BedNotConverged : public ::testing::TestWithParam<UnconvergedBed> {};

TEST_P(BedNotConverged, SaysFailedAndExitsOne) {
  const UnconvergedBed& c = GetParam();
  const fs::path dir = scratch_dir();
  const fs::path csv = dir / (std::string(c.name) + ".csv");
  fs::remove(csv);
  // Rows without an edit run on the example file itself; the others get a copy under the row's
  // name.
  std::string file = HCRHOST_EXAMPLE;
  if (c.edit) {
    file = (dir / (std::string(c.name) + ".json")).string();
    json j = example();
    c.edit(j);
    // The stream is a temporary, destroyed at the end of the statement, so the file is complete
    // before hcrhost opens it.
    std::ofstream(file) << j.dump(2);
  }
  // No --json here: the checks below read the printed report. The profile is asked for so that its
  // absence can be tested.
  std::vector<std::string> args = {
      "run", file, "--no-svg", "--lib", HCRKIN_LIBRARY_PATH, "--profile-csv", csv.string()};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const Outcome o = hcrhost(args);
  // Not 2: the input was accepted and the run went through to its end, but the bed did not
  // converge.
  EXPECT_EQ(o.exit_code, 1) << o.err;
  EXPECT_EQ(o.out.find("NOT converged"), std::string::npos) << "the block converges";
  const std::size_t at = o.out.find("\nReactor bed: ");
  ASSERT_NE(at, std::string::npos) << o.out;
  // Cut from the bed's heading onward, because the block's part of the report comes earlier and
  // has convergence messages of its own that these searches must not meet.
  const std::string bed = o.out.substr(at);
  EXPECT_NE(bed.find("  FAILED: "), std::string::npos) << bed;
  // The size of the last residual goes with the failure, so that the reader can see how far from a
  // solution the bed stopped.
  EXPECT_NE(bed.find("(last scaled residual "), std::string::npos) << bed;
  EXPECT_EQ(bed.find("Bed outlet stream"), std::string::npos) << bed;
  EXPECT_EQ(bed.find("converged after"), std::string::npos) << bed;
  // The closing verdict for the whole run, on a line of its own, in the place where a good run
  // prints "converged".
  EXPECT_NE(bed.find("\nFAILED\n"), std::string::npos) << bed;
  // The file was asked for and removed before the run, so finding none shows that no unconverged
  // profile was written.
  EXPECT_FALSE(fs::exists(csv));
}

INSTANTIATE_TEST_SUITE_P(Table, BedNotConverged, ::testing::ValuesIn(kUnconvergedBeds),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
