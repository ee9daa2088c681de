// hcrhost against plug-ins that misbehave in one request of one export
// (misbehaving_shim.cpp): crash, hang, counts no array holds, positions
// outside X. `check` turns each into a FAIL line naming the export and the
// request and goes on with the other checks; `run` on the worked example
// stops with one message and exit 5 (crash, hang) or reports the broken
// answer as the block's or model's failure with exit 1. A host service
// handed a text length it does not believe reads and writes none of the
// text: check fails the struck check, run stops with exit 5. A library
// whose loading crashes, aborts, hangs or ends the process ends check and
// run with one message and exit 5. Each case ends in a second or so: the
// hangs run with a short --timeout.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

namespace {

namespace fs = std::filesystem;

using hcrkin::test_support::lines_of;
using hcrkin::test_support::Outcome;

Outcome hcrhost(const std::map<std::string, std::string>& environment,
                const std::vector<std::string>& args) {
  hcrkin::test_support::RunOptions options;
  options.environment = environment;
  return hcrkin::test_support::run_program(HCRHOST_PATH, args, options);
}

// The report lines (PASS or FAIL) of check's text output.
std::vector<std::string> report_lines(const std::string& out) {
  std::vector<std::string> lines;
  for (const auto& line : lines_of(out)) {
    if (line.find(" PASS  ") != std::string::npos || line.find(" FAIL  ") != std::string::npos) {
      lines.push_back(line);
    }
  }
  return lines;
}

const std::string kCrash = HCRKIN_CRASH_SHIM;
const std::string kHang = HCRKIN_HANG_SHIM;
const std::string kCounts = HCRKIN_COUNTS_SHIM;
const std::string kPositions = HCRKIN_POSITIONS_SHIM;
const std::string kTexts = HCRKIN_TEXTS_SHIM;
const std::string kLoadFault = HCRKIN_LOAD_FAULT_PLUGIN;

// One misbehaviour and what hcrhost must make of it. `fail_line` is a
// fragment of the one FAIL line check must print (or of run's message);
// `stays` a fragment of a line that must still PASS (check) after it.
struct Misbehaviour {
  const char* name;
  std::string shim;
  std::map<std::string, std::string> where;  // HCRKIN_SHIM_* settings
  std::vector<std::string> options;          // further options of the command
  std::string fail_line;                     // check: every fragment on one FAIL line
  std::vector<std::string> fragments;
  std::string stays;
  std::string err = {};  // the host's one message on stderr ("": none asked for)
};

void PrintTo(const Misbehaviour& m, std::ostream* os) { *os << m.name; }

std::map<std::string, std::string> at(const std::string& export_name, const std::string& request,
                                      std::map<std::string, std::string> more = {}) {
  more["HCRKIN_SHIM_EXPORT"] = export_name;
  more["HCRKIN_SHIM_REQUEST"] = request;
  return more;
}

// The texts shim striking in `request` of `export_name`: `service` handed a
// text of `length` characters (`field` picks the length of services with
// two).
std::map<std::string, std::string> text_length(const std::string& export_name,
                                               const std::string& request,
                                               const std::string& service,
                                               const std::string& length,
                                               const std::string& field = "") {
  return at(export_name, request,
            {{"HCRKIN_SHIM_SERVICE", service},
             {"HCRKIN_SHIM_VALUE", length},
             {"HCRKIN_SHIM_FIELD", field}});
}

// ---------------------------------------------------------------------------
// check
// ---------------------------------------------------------------------------

const Misbehaviour kCheckCases[] = {
    {"CrashInBlockJacobian",
     kCrash,
     at("QW_HCR_UKINGEQN", "J"),
     {},
     "QW_HCR_UKINGEQN  'S'/'J' count agreement",
     {"crashed with SIGSEGV (segmentation fault) in QW_HCR_UKINGEQN request 'J'"},
     "QW_HCR_UKINGEQN  'S' structure"},
    {"HangInBlockResidual",
     kHang,
     at("QW_HCR_UKINGEQN", "R"),
     {"--timeout", "1.5"},
     "QW_HCR_UKINGEQN  'J' vs central FD of 'R'",
     {"QW_HCR_UKINGEQN request 'R' did not return within 1.5 s"},
     "QW_HCR_UKINRATE  'J' vs central FD of 'R'"},
    {"CrashInEqualityStructure",
     kCrash,
     at("QW_HCR_UKINCEQN", "S"),
     {},
     "QW_HCR_UKINCEQN  'S' structure",
     {"SIGSEGV", "in QW_HCR_UKINCEQN request 'S'"},
     "QW_HCR_UKINREQN  'S' structure"},
    {"HangInRateJacobian",
     kHang,
     at("QW_HCR_UKINRATE", "J"),
     {"--timeout", "1.5"},
     "QW_HCR_UKINRATE  'S'/'J' count agreement",
     {"QW_HCR_UKINRATE request 'J' did not return within 1.5 s"},
     // The rate equation's later checks are not tried (hanging_plugin_test.cpp).
     "DEACTC           evaluate: per-call registration, SPAR, FM"},
    {"CrashInDeactivationEvaluate",
     kCrash,
     at("DEACTC", "2"),
     {},
     "DEACTC           evaluate: per-call registration, SPAR, FM",
     {"crashed with SIGSEGV (segmentation fault) in DEACTC request IFLAG 2 (evaluate)"},
     "HCRLTEND         fractions of each group sum to 1"},
    {"HangInLightEndsInitialise",
     kHang,
     at("HCRLTEND", "1"),
     {"--timeout", "1.5"},
     "HCRLTEND         initialise: MDIR query, both registration calls",
     {"HCRLTEND request IFLAG 1 (initialise) did not return within 1.5 s"},
     "DEACTC           limit of ten initialise requests"},
    {"NegativeStructureCount",
     kCounts,
     at("QW_HCR_UKINGEQN", "S", {{"HCRKIN_SHIM_VALUE", "-5"}}),
     {},
     "QW_HCR_UKINGEQN  'S' structure",
     {"NZ -5, expected 453"},
     "QW_HCR_UKINGEQN  pressure unit ratio U from the host"},
    {"HugeStructureCount",
     kCounts,
     at("QW_HCR_UKINGEQN", "S", {{"HCRKIN_SHIM_VALUE", "1000000000000"}}),
     {},
     "QW_HCR_UKINGEQN  'I' then 'R' gives zero",
     {"'S' reported NZ = 1000000000000, outside the host's arrays of"},
     "QW_HCR_UKINGEQN  host-service calls"},
    {"HugeJacobianCount",
     kCounts,
     at("QW_HCR_UKINREQN", "J", {{"HCRKIN_SHIM_VALUE", "1000000000000"}}),
     {},
     "QW_HCR_UKINREQN  'S'/'J' count agreement",
     {"'S' NZ 3, 'J' NZ 1000000000000"},
     "QW_HCR_UKINREQN  'S' structure"},
    {"ColumnZero",
     kPositions,
     at("QW_HCR_UKINGEQN", "S", {{"HCRKIN_SHIM_VALUE", "0"}}),
     {},
     "QW_HCR_UKINGEQN  'J' vs central FD of 'R'",
     {"no comparable 'S' listing: entry 1 has JCOL 0, outside X(1.."},
     "QW_HCR_UKINRATE"},
    {"ColumnBeyondX",
     kPositions,
     at("QW_HCR_UKINRATE", "S", {{"HCRKIN_SHIM_VALUE", "1000000000000"}}),
     {},
     "QW_HCR_UKINRATE  'S' structure",
     {"entry 1 has column 1000000000000, not one of the callback's variables"},
     "QW_HCR_UKINGEQN  'S' structure"},
    {"RowOutsideTheBlock",
     kPositions,
     at("QW_HCR_UKINGEQN", "S",
        {{"HCRKIN_SHIM_FIELD", "IROW"}, {"HCRKIN_SHIM_ENTRY", "7"}, {"HCRKIN_SHIM_VALUE", "26"}}),
     {},
     "QW_HCR_UKINGEQN  'S' structure",
     {"entry 7 has row 26"},
     "DEACTC"},
    {"ModelFlagRewritten",
     kCounts,
     at("DEACTC", "2", {{"HCRKIN_SHIM_VALUE", "-5"}}),
     {},
     "DEACTC           evaluate: per-call registration, SPAR, FM",
     {"IFLAG changed to -5"},
     "HCRLTEND         evaluate: per-call registration, SPAR, FM"},
    // A text length no service believes: the service answers as for an
    // empty text, the call's record keeps the length, the struck check fails
    // on the calls it sees, and the host says once what the plug-in did.
    {"SettingResultLengthHuge",
     kTexts,
     text_length("DEACTC", "1", "KSV_CHAR", "1000000000000"),
     {},
     "DEACTC           initialise: MDIR query, both registration calls",
     {"initialise request made CHAR(MDIR) CHAR(MDIR) MODLINIT MODLINIT"},
     "HCRLTEND         initialise: MDIR query, both registration calls",
     "hcrhost: the plug-in misused a host service: KSV_CHAR was handed a result length of "
     "1000000000000, where the host takes texts of 0 to 4096 characters (it read and wrote none "
     "of that text)"},
    // A model that calls a service of its own before the registration calls:
    // every check that reads the registration calls by place fails on what it
    // sees, without the checks themselves stumbling over the extra call.
    {"ServiceCallBeforeTheRegistration",
     kTexts,
     text_length("DEACTC", "1", "KSV_INT", "4"),
     {},
     "DEACTC           registration service rewrites IFLAG",
     {"initial call setting IFLAG to 0: INT(SPAR) CHAR(MDIR) MODLINIT MODLINIT"},
     "HCRLTEND         registration service rewrites IFLAG"},
    {"UnitLengthNegative",
     kTexts,
     text_length("QW_HCR_UKINGEQN", "R", "KSV_EUCINDEX", "-1"),
     {},
     "QW_HCR_UKINGEQN  host-service calls",
     {"'R': 5 calls (KSV_EUCINDEX KSV_EUCINDEX KSV_EUCDEF KSV_EUCCONV KSV_EUCCONV)"},
     "QW_HCR_UKINGEQN  'S' structure",
     "hcrhost: the plug-in misused a host service: KSV_EUCINDEX was handed a unit length of -1"},
};

class CheckAgainst : public ::testing::TestWithParam<Misbehaviour> {};

TEST_P(CheckAgainst, NamesTheFaultAndGoesOn) {
  const Misbehaviour& m = GetParam();
  std::vector<std::string> args = {"check", "--lib", m.shim};
  args.insert(args.end(), m.options.begin(), m.options.end());
  const Outcome o = hcrhost(m.where, args);
  EXPECT_EQ(o.exit_code, 1) << o.out << o.err;

  const auto lines = report_lines(o.out);
  std::vector<std::string> failed;
  for (const auto& line : lines) {
    if (line.find(" FAIL  ") != std::string::npos) failed.push_back(line);
  }
  // The misbehaving check fails, named, with the export and request.
  const std::string* named = nullptr;
  for (const auto& line : failed) {
    if (line.rfind(m.fail_line, 0) == 0) named = &line;
  }
  ASSERT_NE(named, nullptr) << m.fail_line << " not among the failures:\n" << o.out;
  for (const auto& fragment : m.fragments) {
    EXPECT_NE(named->find(fragment), std::string::npos) << fragment << " in\n" << *named;
  }
  // The report went on: a check after the fault, or of another export,
  // still passes, and the summary counts every line.
  bool stays = false;
  for (const auto& line : lines) {
    if (line.rfind(m.stays, 0) == 0 && line.find(" PASS  ") != std::string::npos) stays = true;
  }
  EXPECT_TRUE(stays) << m.stays << " does not pass:\n" << o.out;
  if (!m.err.empty()) {
    // Said once per checking process, and only that.
    const auto said = lines_of(o.err);
    ASSERT_FALSE(said.empty());
    for (const auto& line : said) EXPECT_EQ(line.rfind(m.err, 0), 0u) << line;
    EXPECT_LT(said.size(), lines.size()) << "not once per call";
  }
  EXPECT_NE(o.out.find(std::to_string(lines.size() - failed.size()) + " passed, " +
                       std::to_string(failed.size()) + " failed"),
            std::string::npos)
      << o.out;
}

INSTANTIATE_TEST_SUITE_P(Table, CheckAgainst, ::testing::ValuesIn(kCheckCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A fault in one part leaves every other part's lines as they are on the
// real library: the same names in the same order, only the struck check
// replaced by its FAIL line.
TEST(CheckAgainstACrash, KeepsEveryOtherLineOfTheReport) {
  const Outcome clean = hcrhost({}, {"check", "--lib", HCRKIN_LIBRARY_PATH});
  const Outcome crashed = hcrhost(at("QW_HCR_UKINGEQN", "J"), {"check", "--lib", kCrash});
  auto head = [](const std::string& line) { return line.substr(0, 65); };
  const auto a = report_lines(clean.out), b = report_lines(crashed.out);
  ASSERT_EQ(a.size(), b.size()) << crashed.out;
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(head(a[i]), head(b[i])) << i;
    const bool struck =
        b[i].rfind("QW_HCR_UKINGEQN", 0) == 0 && b[i].find(" FAIL  ") != std::string::npos;
    if (!struck) {
      EXPECT_EQ(a[i], b[i]);
    }
  }
}

// ---------------------------------------------------------------------------
// run, on the worked example
// ---------------------------------------------------------------------------

struct RunCase {
  const char* name;
  std::string shim;
  std::map<std::string, std::string> where;
  std::vector<std::string> options;
  int exit_code;
  std::string message;      // on stderr, the one line there
  std::string result = {};  // exit 1: the failure as the results show it ("": none shown)
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

const RunCase kRunCases[] = {
    // The bed calls the relations, which the block solve does not.
    {"CrashInTheBedsEqualityRelation",
     kCrash,
     at("QW_HCR_UKINCEQN", "J"),
     {},
     5,
     "hcrhost: the plug-in crashed with SIGSEGV (segmentation fault) in QW_HCR_UKINCEQN request "
     "'J'; no results"},
    {"HangInTheBedsProductRelation",
     kHang,
     at("QW_HCR_UKINREQN", "S"),
     {"--timeout", "1.5"},
     5,
     "hcrhost: QW_HCR_UKINREQN request 'S' did not return within 1.5 s"},
    {"CrashInBlockJacobian",
     kCrash,
     at("QW_HCR_UKINGEQN", "J"),
     {},
     5,
     "hcrhost: the plug-in crashed with SIGSEGV (segmentation fault) in QW_HCR_UKINGEQN request "
     "'J'; no results"},
    {"HangInBlockResidual",
     kHang,
     at("QW_HCR_UKINGEQN", "R"),
     {"--timeout", "1.5"},
     5,
     "hcrhost: QW_HCR_UKINGEQN request 'R' did not return within 1.5 s (the time limit of a call "
     "into the plug-in, --timeout)"},
    {"CrashInRate",
     kCrash,
     at("QW_HCR_UKINRATE", "R"),
     {},
     5,
     "crashed with SIGSEGV (segmentation fault) in QW_HCR_UKINRATE request 'R'"},
    {"CrashInDeactivationEvaluate",
     kCrash,
     at("DEACTC", "2"),
     {},
     5,
     "crashed with SIGSEGV (segmentation fault) in DEACTC request IFLAG 2 (evaluate)"},
    {"HangInLightEndsName",
     kHang,
     at("HCRLTEND", "5"),
     {"--timeout", "1.5"},
     5,
     "HCRLTEND request IFLAG 5 (name) did not return within 1.5 s"},
    {"NegativeStructureCount",
     kCounts,
     at("QW_HCR_UKINGEQN", "S", {{"HCRKIN_SHIM_VALUE", "-5"}}),
     {},
     1,
     "hcrhost: QW_HCR_UKINGEQN 'S' reported NZ = -5, outside the host's arrays of 461 entries (the "
     "listing for N = 99)",
     "NOT converged: QW_HCR_UKINGEQN 'S' reported NZ = -5"},
    {"HugeStructureCount",
     kCounts,
     at("QW_HCR_UKINGEQN", "S", {{"HCRKIN_SHIM_VALUE", "1000000000000"}}),
     {},
     1,
     "QW_HCR_UKINGEQN 'S' reported NZ = 1000000000000, outside the host's arrays",
     "NOT converged: QW_HCR_UKINGEQN 'S' reported NZ = 1000000000000"},
    {"JacobianCountOtherThanStructure",
     kCounts,
     at("QW_HCR_UKINGEQN", "J", {{"HCRKIN_SHIM_VALUE", "460"}}),
     {},
     1,
     "QW_HCR_UKINGEQN 'J' reported NZ = 460 where 'S' reported 461",
     "NOT converged: QW_HCR_UKINGEQN 'J' reported NZ = 460"},
    {"HugeJacobianCount",
     kCounts,
     at("QW_HCR_UKINGEQN", "J", {{"HCRKIN_SHIM_VALUE", "-1000000000000"}}),
     {},
     1,
     "QW_HCR_UKINGEQN 'J' reported NZ = -1000000000000, outside the host's arrays",
     "NOT converged: QW_HCR_UKINGEQN 'J' reported NZ = -1000000000000"},
    {"ColumnZero",
     kPositions,
     at("QW_HCR_UKINGEQN", "S", {{"HCRKIN_SHIM_VALUE", "0"}}),
     {},
     1,
     "QW_HCR_UKINGEQN 'S' entry 1: JCOL = 0, not a position of X(1..186)",
     "NOT converged: QW_HCR_UKINGEQN 'S' entry 1: JCOL = 0"},
    {"ColumnBeyondX",
     kPositions,
     at("QW_HCR_UKINGEQN", "S", {{"HCRKIN_SHIM_ENTRY", "461"}, {"HCRKIN_SHIM_VALUE", "187"}}),
     {},
     1,
     "QW_HCR_UKINGEQN 'S' entry 461: JCOL = 187, not a position of X(1..186)",
     "NOT converged: QW_HCR_UKINGEQN 'S' entry 461: JCOL = 187"},
    {"RowOutsideTheBlock",
     kPositions,
     at("QW_HCR_UKINGEQN", "S", {{"HCRKIN_SHIM_FIELD", "IROW"}, {"HCRKIN_SHIM_VALUE", "26"}}),
     {},
     1,
     "QW_HCR_UKINGEQN 'S' entry 1: IROW = 26, not one of the 25 equations",
     "NOT converged: QW_HCR_UKINGEQN 'S' entry 1: IROW = 26"},
    {"DeactivationFlagRewritten",
     kCounts,
     at("DEACTC", "2", {{"HCRKIN_SHIM_VALUE", "7"}}),
     {},
     1,
     "DEACTC request IFLAG 2 (evaluate) came back with IFLAG 7",
     "NOT converged: DEACTC request IFLAG 2 (evaluate) came back with IFLAG 7"},
    // The light-ends part of the results has no place for a failure: stderr
    // and the last line say it.
    {"LightEndsFlagRewritten",
     kCounts,
     at("HCRLTEND", "2", {{"HCRKIN_SHIM_VALUE", "5"}}),
     {},
     1,
     "HCRLTEND request IFLAG 2 (evaluate) came back with IFLAG 5",
     ""},
    // A text length no host service believes (0 to 4096 characters): the
    // service reads and writes none of it (the shim's texts end at an
    // inaccessible page), and the run stops naming the call and the service.
    {"UnitLengthNegative",
     kTexts,
     text_length("QW_HCR_UKINGEQN", "R", "KSV_EUCINDEX", "-1"),
     {},
     5,
     "hcrhost: the plug-in misused a host service in QW_HCR_UKINGEQN request 'R': KSV_EUCINDEX "
     "was handed a unit length of -1, where the host takes texts of 0 to 4096 characters"},
    {"DefinitionBufferJustPastTheCap",
     kTexts,
     text_length("QW_HCR_UKINGEQN", "J", "KSV_EUCDEF", "4097", "buffer"),
     {},
     5,
     "in QW_HCR_UKINGEQN request 'J': KSV_EUCDEF was handed a buffer length of 4097"},
    {"SettingKeyHuge",
     kTexts,
     text_length("DEACTC", "2", "KSV_INT", "1000000000000"),
     {},
     5,
     "in DEACTC request IFLAG 2 (evaluate): KSV_INT was handed a key length of 1000000000000"},
    {"SettingResultHuge",
     kTexts,
     text_length("HCRLTEND", "1", "KSV_CHAR", "1000000000000"),
     {},
     5,
     "in HCRLTEND request IFLAG 1 (initialise): KSV_CHAR was handed a result length of "
     "1000000000000"},
    {"ModelNameMostNegative",
     kTexts,
     text_length("DEACTC", "1", "KSV_MODLINIT", "-9223372036854775808"),
     {},
     5,
     "KSV_MODLINIT was handed a name length of -9223372036854775808"},
};

class RunAgainst : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunAgainst, StopsWithAClearMessage) {
  const RunCase& c = GetParam();
  std::vector<std::string> args = {"run", HCRHOST_EXAMPLE, "--no-svg", "--lib", c.shim};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const Outcome o = hcrhost(c.where, args);
  EXPECT_EQ(o.exit_code, c.exit_code) << o.out << o.err;
  EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  EXPECT_EQ(lines_of(o.err).size(), 1u) << o.err;
  if (c.exit_code == 5) {
    // No results half-printed.
    EXPECT_TRUE(o.out.empty()) << o.out;
  } else {
    // The results say which answer the host refused, and the run failed.
    EXPECT_NE(o.out.find(c.result), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("\nFAILED\n"), std::string::npos) << o.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RunAgainst, ::testing::ValuesIn(kRunCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---------------------------------------------------------------------------
// A library that misbehaves while it is being loaded
// ---------------------------------------------------------------------------

struct LoadCase {
  const char* name;
  std::string fault;  // HCRKIN_LOAD_FAULT
  std::string message;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

const LoadCase kLoadCases[] = {
    {"Crash", "crash", "crashed with SIGSEGV (segmentation fault) while being loaded"},
    {"Abort", "abort", "crashed with SIGABRT (abort) while being loaded"},
    {"Hang", "hang",
     "did not finish loading within 1 s (the time limit of a call into the plug-in, --timeout)"},
    {"EndsTheProcess", "exit", "ended the process (exit status 0) while being loaded"},
};

class LoadingFaultOf : public ::testing::TestWithParam<LoadCase> {};

// Every command that loads the plug-in ends with one message naming the
// library and what its loading did, exit code 5 and nothing on standard
// output, never with the library's signal or its exit status.
TEST_P(LoadingFaultOf, EndsEveryCommandWithOneMessage) {
  const LoadCase& c = GetParam();
  const std::map<std::string, std::string> fault = {{"HCRKIN_LOAD_FAULT", c.fault}};
  const std::vector<std::vector<std::string>> commands = {
      {"check", "--lib", kLoadFault, "--timeout", "1"},
      {"run", HCRHOST_EXAMPLE, "--no-svg", "--lib", kLoadFault, "--timeout", "1"},
      {"sweep", HCRHOST_EXAMPLE, "--vary", "stream.pressure.value=120,150", "--quiet", "--lib",
       kLoadFault, "--timeout", "1"},
      {"sensitivity", HCRHOST_EXAMPLE, "--lib", kLoadFault, "--timeout", "1"},
      {"fit", HCRHOST_CALIBRATION, HCRHOST_TEST_RUNS, "--lib", kLoadFault, "--timeout", "1"}};
  for (const auto& args : commands) {
    const Outcome o = hcrhost(fault, args);
    EXPECT_EQ(o.exit_code, 5) << args[0] << "\n" << o.out << o.err;
    EXPECT_EQ(o.signal, 0) << args[0];
    EXPECT_TRUE(o.out.empty()) << args[0] << "\n" << o.out;
    ASSERT_EQ(lines_of(o.err).size(), 1u) << args[0] << "\n" << o.err;
    EXPECT_EQ(o.err.rfind("hcrhost " + args[0] + ": the plug-in " + kLoadFault + " ", 0), 0u)
        << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LoadingFaultOf, ::testing::ValuesIn(kLoadCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Loaded without a fault, the same library is one that lacks the exports:
// the probe in a child does not stand in the way of the usual message.
TEST(LoadingWithoutAFault, LeavesTheUsualMessageOfAMissingExport) {
  const Outcome o = hcrhost({}, {"run", HCRHOST_EXAMPLE, "--no-svg", "--lib", kLoadFault});
  EXPECT_EQ(o.exit_code, 3) << o.out << o.err;
  EXPECT_NE(o.err.find("lacks the exports QW_HCR_UKINCEQN"), std::string::npos) << o.err;
}

// The shims forward everything else: where they do not strike, the run is
// the real library's.
TEST(RunAgainstAShim, ThatDoesNotStrikeConverges) {
  const Outcome o =
      hcrhost(at("QW_HCR_UKINRATE", "I"), {"run", HCRHOST_EXAMPLE, "--no-svg", "--lib", kCrash});
  EXPECT_EQ(o.exit_code, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("\nconverged\n"), std::string::npos);
}

}  // namespace
