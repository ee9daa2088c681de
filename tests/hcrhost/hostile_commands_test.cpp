// sweep, merge, fit, sensitivity and run --set against hostile input, as
// separate processes with a deadline: each input of a table gets its exit
// code and one message naming the place, shown escaped and shortened, never
// a signal; and what the user has is never lost: a side file that names an
// input or another side file is refused before any work and the input keeps
// its bytes, computed rows that cannot go to their file go to standard
// output, and results that cannot be written at all are not a success.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "process.h"

namespace {

namespace fs = std::filesystem;
using hcrkin::test_support::Outcome;
using hcrkin::test_support::slurp;

// The exit code expected wherever an argument or an input file is refused, in the tables and in
// the merge tests alike.
constexpr int kBadInput = 2;
// Expected when a file named by an option cannot be written but the rows still reached standard
// output, so a caller can tell it from a refusal, where nothing was computed.
constexpr int kSideFileNotWritten = 4;
// Expected when standard output itself fails, which leaves nowhere for the rows to go.
constexpr int kResultsNotWritten = 6;

// Binary mode puts exactly the given bytes on disk, which the inputs that are not UTF-8 need. The
// stream is a temporary, closed at the end of the statement, so a process started next reads the
// complete file. An existing file is replaced.
void write_text(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// The deadline turns a hang into a failed test. After it the outcome has finished false, which a
// test must check before it reads anything into the exit code.
Outcome run(const std::string& program, const std::vector<std::string>& args) {
  hcrkin::test_support::RunOptions options;
  options.deadline = std::chrono::seconds(60);
  return hcrkin::test_support::run_program(program, args, options);
}
Outcome hcrhost(const std::vector<std::string>& args) { return run(HCRHOST_PATH, args); }

// A message that shows input escaped: no control character but its line
// ends, and not the whole of a long input.
void expect_shown_escaped(const std::string& err) {
  // The cast matters where char is signed: a byte of a UTF-8 sequence such as 0xc3 would be
  // negative there and fail the comparison with 0x20. A raw escape byte is 0x1b, below 0x20, and
  // so fails the test, as does a tab.
  for (const char c : err) {
    EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << err;
  }
  // The inputs of 100000 bytes would break this bound at once if a message repeated them whole.
  EXPECT_LT(err.size(), 2000u) << err.substr(0, 2000);
}

// The directory of one test: a copy of the calibration case (a bed and a
// fit section) and of its test runs.
struct Files {
  // The two texts are the bytes read just after the copy; a test compares the files with them once
  // the command has ended.
  fs::path dir, case_path, data_path;
  std::string case_text, data_text;
};

// Whatever an earlier test left under the same name is removed first. A name must therefore not be
// used by two tests that need their files at the same time: a second fresh("merge") would delete
// the shards that the merge tests share.
Files fresh(const std::string& name) {
  Files f;
  f.dir = hcrkin::test_support::process_scratch("hcrhost_commands_") / name;
  fs::remove_all(f.dir);
  fs::create_directories(f.dir);
  f.case_path = f.dir / "case.json";
  f.data_path = f.dir / "runs.csv";
  fs::copy_file(HCRHOST_CALIBRATION, f.case_path);
  fs::copy_file(HCRHOST_TEST_RUNS, f.data_path);
  f.case_text = slurp(f.case_path);
  f.data_text = slurp(f.data_path);
  return f;
}

// One row of a table. The arguments are a function because they hold paths in a directory that
// exists only once the test runs; the function may also write further files there, such as a link
// or an altered case.
struct Hostile {
  const char* name;
  std::function<std::vector<std::string>(const Files&)> args;
  int exit_code;
  const char* expected;  // a fragment of standard error
};

// Test names and their listed parameters stay the same from build to build.
void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }

// The fixture has no state of its own. The tables below instantiate it under different prefixes,
// so one test body judges all of their rows.
class HostileCommand : public ::testing::TestWithParam<Hostile> {};

// GoogleTest accepts only letters, digits and underscores here and wants the names unique within
// one instantiation, so a row's name has no spaces. The same name also becomes the test's
// directory.
std::string name_of(const ::testing::TestParamInfo<Hostile>& p) { return p.param.name; }

TEST_P(HostileCommand, GetsItsExitCodeAndOneMessageAndLeavesTheInputsAlone) {
  const Hostile& h = GetParam();
  // The directory has to be filled before the arguments are built, since some argument functions
  // copy or link the files in it.
  const Files f = fresh(h.name);
  const Outcome o = hcrhost(h.args(f));
  // Fatal, because the exit code and messages of a killed process say nothing about how it treats
  // the input.
  ASSERT_TRUE(o.finished) << "killed at the deadline";
  EXPECT_EQ(o.signal, 0) << o.err;
  EXPECT_EQ(o.exit_code, h.exit_code) << o.err;
  EXPECT_NE(o.err.find(h.expected), std::string::npos) << o.err.substr(0, 2000);
  expect_shown_escaped(o.err);
  // Compared for all rows, also those that expect success: the bytes must be intact whether the
  // command refused its input or ran.
  EXPECT_EQ(slurp(f.case_path), f.case_text) << "the case file was changed";
  EXPECT_EQ(slurp(f.data_path), f.data_text) << "the data file was changed";
}

std::string str(const fs::path& p) { return p.string(); }
// The same file spelled another way.
std::string respelled(const fs::path& p) {
  // For /t/a/case.json this gives /t/a/../a/./case.json. A comparison of the strings sees two
  // files, so a row that uses it passes only if the command resolves the paths before comparing
  // them.
  return (p.parent_path() / ".." / p.parent_path().filename() / "." / p.filename()).string();
}
// The extra arguments come after a fixed start that already holds --stages 2; a row that tests a
// clash with --stages has only to add the other side.
std::vector<std::string> sweep(const Files& f, std::vector<std::string> more) {
  std::vector<std::string> a{"sweep", str(f.case_path), "--stages", "2", "--quiet"};
  a.insert(a.end(), more.begin(), more.end());
  return a;
}
std::vector<std::string> fit_with(const Files& f, const std::string& header,
                                  const std::string& row) {
  write_text(f.dir / "bad.csv", header + "\n" + row + "\n");
  return {"fit", str(f.case_path), str(f.dir / "bad.csv"), "--stages", "2"};
}
const std::string kOneQuantity = "run,heavy_conversion,heavy_conversion_sd";

// Rows that share a directory prefix or a file name do not disturb one another, because each test
// gets a directory named after its row.
const Hostile kSweep[] = {
    {"OutputNamesTheCase",
     [](const Files& f) {
       return sweep(f, {"--output", respelled(f.case_path)});
     },
     kBadInput, "--output "},
    {"SummaryNamesTheOutput",
     [](const Files& f) {
       // x.csv does not exist when the command starts, so the two names must be found equal
       // without a file to look at.
       return sweep(f, {"--output", str(f.dir / "x.csv"), "--summary", respelled(f.dir / "x.csv")});
     },
     kBadInput, "names the same file as --output"},
    {"SvgLinkedToTheCase",
     [](const Files& f) {
       // The name link.svg has nothing in common with case.json; only following the link shows
       // that writing the picture would overwrite the case.
       fs::create_symlink(f.case_path, f.dir / "link.svg");
       return sweep(f,
                    {"--vary", "stream.pressure.value=140,150", "--svg", str(f.dir / "link.svg")});
     },
     kBadInput, "names the same file as the case file"},
    {"SamePathTwice",
     [](const Files& f) {
       // The two axes differ in their values and in the way they are written, a list and a range.
       // The refusal rests on the path alone.
       return sweep(
           f, {"--vary", "stream.pressure.value=140,150", "--vary", "stream.pressure.value=1:2:3"});
     },
     kBadInput, "--vary stream.pressure.value: the field is varied twice"},
    {"StagesAndAStageAxis",
     [](const Files& f) {
       // The other half of the clash, --stages 2, comes from sweep().
       return sweep(f, {"--vary", "bed.stages=1,2"});
     },
     kBadInput, "--stages and a varied bed.stages"},
    {"AxesOverTheGridBound",
     [](const Files& f) {
       std::vector<std::string> more;
       // The index k % 20 makes the paths repeat from the 21st axis on, yet the expected message
       // is the one about the grid's size, so the size must be refused before the repeat is. With
       // about a million values on an axis, two axes already make 10^12 cases, and the full
       // product of 200 would be far beyond 64 bits.
       for (int k = 0; k < 200; ++k) {
         more.push_back("--vary");
         more.push_back("block_parameters[" + std::to_string(k % 20) + "]=0:1:1000000");
       }
       return sweep(f, more);
     },
     kBadInput, "values make the grid more than 10000000 cases"},
    {"SeedNegative",
     [](const Files& f) {
       // The C library's strtoull takes a minus sign and would turn -1 into 18446744073709551615,
       // a seed in range; the sign has to be refused before such a conversion.
       return sweep(f, {"--samples", "2", "--seed", "-1"});
     },
     kBadInput, "--seed: expected a whole number from 0 to 18446744073709551615, got -1"},
    {"SeedPastTwoToThe64",
     [](const Files& f) {
       // This is 2 to the 64th, one more than the largest seed, so it catches a conversion that
       // wraps to 0 or stops at the maximum.
       return sweep(f, {"--samples", "2", "--seed", "18446744073709551616"});
     },
     kBadInput, "got 18446744073709551616"},
    {"SeedEmpty",
     [](const Files& f) {
       return sweep(f, {"--samples", "2", "--seed", ""});
     },
     kBadInput, "got nothing"},
    {"ShardPastItsCount",
     [](const Files& f) {
       // K counts from 1 to N, as the shards 1/2 and 2/2 of the merge tests show, so 3/2 is the
       // first one past the end.
       return sweep(f, {"--shard", "3/2"});
     },
     kBadInput, "--shard 3/2: expected K/N"},
    {"SetKeyNotUtf8",
     [](const Files& f) {
       // The byte 0xff occurs nowhere in valid UTF-8. The hexadecimal escape ends at the equals
       // sign, which is not a hexadecimal digit, so the key is "title" and that one byte.
       return sweep(f, {"--set", "title\xff=x"});
     },
     kBadInput, "not UTF-8"},
    {"SetValueNotUtf8",
     [](const Files& f) {
       // Here the key is sound and only the value is not, so the message can name the field.
       return sweep(f, {"--set", "title=\xff"});
     },
     kBadInput, "title: the value is not UTF-8"},
    {"SetPathOf100KB",
     [](const Files& f) {
       // The expected fragment has the dots of a shortened text, and the bound on the message's
       // length rules out the full path beside it.
       return sweep(f, {"--set", std::string(100000, 'a') + "=1"});
     },
     kBadInput, "aaa..."},
    {"CaseNameWithAnEscape",
     [](const Files& f) {
       // Escape followed by [2J clears a terminal's screen if printed raw. The file name carries
       // it, and the negative pressure makes the case fail, so that the message has to print that
       // name.
       const fs::path odd = f.dir / "\x1b[2Jc.json";
       fs::copy_file(f.case_path, odd);
       return std::vector<std::string>{"sweep", str(odd), "--set", "stream.pressure.value=-1"};
     },
     kBadInput, "\\u001b[2Jc.json\": bad case file"},
    {"VaryPathWithAnEscape",
     [](const Files& f) {
       return sweep(f, {"--vary", "\x1b[2J=1,2"});
     },
     kBadInput, "\\u001b[2J"},
    {"OutputUnwritable",  // the rows are kept: on standard output
     [](const Files& f) {
       // /dev/full opens normally and fails on writing with "no space left", so the error can
       // appear only after the rows are computed. That is why this row expects a different code
       // from its neighbours.
       return sweep(f, {"--output", "/dev/full"});
     },
     kSideFileNotWritten,
     "/dev/full: not written: No space left on device (the rows are on standard output)"},
};
INSTANTIATE_TEST_SUITE_P(Sweep, HostileCommand, ::testing::ValuesIn(kSweep), name_of);

// Two rows reach the bound on a weighted residual from opposite sides: 0.07 over 1e-300 is 7e298,
// and 1e300 over 1 is 1e300. Both are finite, but their squares would overflow a double. The
// hexadecimal row uses a form that strtod would read as 0.125, so the refusal needs a stricter
// reader. In the row with a bad run name, the two bytes appear as two replacement characters.
const Hostile kFit[] = {
    {"SvgNamesTheData",
     [](const Files& f) {
       return std::vector<std::string>{"fit", str(f.case_path), str(f.data_path), "--svg",
                                       respelled(f.data_path)};
     },
     kBadInput, "names the same file as the data file"},
    {"SvgNamesTheCase",
     [](const Files& f) {
       return std::vector<std::string>{"fit", str(f.case_path), str(f.data_path), "--svg",
                                       str(f.case_path)};
     },
     kBadInput, "names the same file as the case file"},
    {"SdOfTenToTheMinus300",
     [](const Files& f) { return fit_with(f, kOneQuantity, "T1,0.07,1e-300"); }, kBadInput,
     "line 2, column heavy_conversion: the value and its sd make a weighted residual"},
    {"ValueOfTenToThe300", [](const Files& f) { return fit_with(f, kOneQuantity, "T1,1e300,1"); },
     kBadInput, "weighted residual above 1e100"},
    {"Hexadecimal", [](const Files& f) { return fit_with(f, kOneQuantity, "T1,0x1p-3,0.002"); },
     kBadInput, "expected a number, got \"0x1p-3\""},
    {"RunNameNotUtf8", [](const Files& f) { return fit_with(f, kOneQuantity, "\xff\xfe,0.07,1"); },
     kBadInput, "column run: \"\\ufffd\\ufffd\": expected a run name"},
    {"ColumnWithAnEscape", [](const Files& f) { return fit_with(f, "run,\x1b[31mred", "T1,1"); },
     kBadInput, "column \"\\u001b[31mred\": unknown column"},
    {"MoreRunsThanTheBound",
     [](const Files& f) {
       std::string rows;
       // The runs are named T0 to T1000, all different, so it is their number, one above the
       // bound, that is refused and not a repeated name.
       for (int k = 0; k < 1001; ++k) rows += "T" + std::to_string(k) + ",0.07,0.002\n";
       return fit_with(f, kOneQuantity, rows);
     },
     kBadInput, "more than 1000 test runs"},
};
INSTANTIATE_TEST_SUITE_P(Fit, HostileCommand, ::testing::ValuesIn(kFit), name_of);

const Hostile kOthers[] = {
    {"SensitivitySvgNamesTheCase",
     [](const Files& f) {
       return std::vector<std::string>{"sensitivity", str(f.case_path), "--svg",
                                       respelled(f.case_path)};
     },
     kBadInput, "--svg "},
    {"SensitivityParamWithAnEscape",
     [](const Files& f) {
       return std::vector<std::string>{"sensitivity", str(f.case_path), "--param", "\x1b[2J"};
     },
     kBadInput, "--param \"\\u001b[2J\""},
    {"RunSetPathOf100KB",
     [](const Files& f) {
       return std::vector<std::string>{"run", str(f.case_path), "--no-svg", "--set",
                                       std::string(100000, 'b') + "=1"};
     },
     kBadInput, "bbb..."},
    {"JsonOfACasePathNotUtf8",  // written with U+FFFD for the byte, never an abort
     [](const Files& f) {
       // A Linux file name may hold any byte but a slash and NUL, so such a path is legal for the
       // system although JSON text cannot carry it as it stands.
       const fs::path odd = f.dir / "case\xff.json";
       fs::copy_file(f.case_path, odd);
       return std::vector<std::string>{"sensitivity", str(odd), "--json", "--stages", "2"};
     },
     0, ""},
    {"RunSetValueNotUtf8",
     [](const Files& f) {
       // 0xc0 would begin a two-byte sequence but is never valid in UTF-8, and here nothing
       // follows it either.
       return std::vector<std::string>{"run", str(f.case_path), "--no-svg", "--set", "title=\xc0"};
     },
     kBadInput, "the value is not UTF-8"},
    {"RunYieldsSvgWithoutProducts",  // refused before anything is solved or written
     [](const Files& f) {
       return std::vector<std::string>{"run", str(f.case_path), "--yields-svg",
                                       str(f.dir / "yields.svg")};
     },
     kBadInput, "--yields-svg: the case has no products section"},
    {"RunYieldsSvgNamesTheCase",
     [](const Files& f) {
       // This case has no products section either, as the row above shows. The fragment ends in a
       // space where that row's message has a colon, so it asks for the clash of names to be
       // reported first.
       return std::vector<std::string>{"run", str(f.case_path), "--yields-svg",
                                       respelled(f.case_path)};
     },
     kBadInput, "--yields-svg "},
    {"RunPicturesNameOneFile",
     [](const Files& f) {
       // Neither picture exists yet and neither is an input: the options must be compared with one
       // another as well as with the case.
       return std::vector<std::string>{"run",          str(f.case_path),
                                       "--bed-svg",    str(f.dir / "same.svg"),
                                       "--yields-svg", respelled(f.dir / "same.svg")};
     },
     kBadInput, "names the same file as --bed-svg"},
};
INSTANTIATE_TEST_SUITE_P(Others, HostileCommand, ::testing::ValuesIn(kOthers), name_of);

// run --spec/--free and the case's design targets: each refusal is one
// message and exit 2, a singular one naming the quantity and the input.
std::vector<std::string> run_specified(const Files& f, std::vector<std::string> more) {
  std::vector<std::string> a{"run", str(f.case_path), "--stages", "2"};
  a.insert(a.end(), more.begin(), more.end());
  return a;
}
// The case with a "specifications" list in its bed section.
std::vector<std::string> case_specified(const Files& f, const std::string& list) {
  // The list goes in as the first member of the bed object, so the comma after it is right as long
  // as the object has other members. The case must contain the text "bed": { in exactly this
  // spelling; otherwise find returns npos and replace throws std::out_of_range.
  std::string text = f.case_text;
  const std::string bed = "\"bed\": {";
  text.replace(text.find(bed), bed.size(), bed + "\"specifications\": " + list + ",");
  write_text(f.dir / "specified.json", text);
  // The altered case has a file of its own, which keeps case.json as the unchanged reference. The
  // command is the first element, and rows for other commands replace it there.
  return {"run", str(f.dir / "specified.json"), "--stages", "2"};
}
// The rows go from the reading of the options, through the checks of quantity, value and input, to
// specifications that are well formed but cannot be solved. A few that are met expect exit 0, so
// refusing everything would not pass.
const Hostile kRunSpec[] = {
    {"SpecWithoutFree",
     [](const Files& f) {
       return run_specified(f, {"--spec", "heavy_conversion=0.1"});
     },
     kBadInput, "--spec and --free come in pairs"},
    {"SpecUnknownQuantity",
     [](const Files& f) {
       return run_specified(f, {"--spec", "conversion=0.1", "--free", "bed.temperature"});
     },
     kBadInput, "unknown quantity \"conversion\""},
    {"SpecValueNotANumber",
     [](const Files& f) {
       // strtod would read 0.1 and stop at the x; the whole text after the equals sign has to be a
       // number.
       return run_specified(f, {"--spec", "heavy_conversion=0.1x", "--free", "bed.temperature"});
     },
     kBadInput, "expected QUANTITY=VALUE"},
    {"SpecValueNotFinite",
     [](const Files& f) {
       // strtod accepts the word inf as a number, so a value that parses must still be checked for
       // being finite.
       return run_specified(f, {"--spec", "heavy_conversion=inf", "--free", "bed.temperature"});
     },
     kBadInput, "a finite number"},
    {"SpecValueOutOfRange",
     [](const Files& f) {
       // The largest double is about 1.8e308, so 1e999 has the form of a number but no finite
       // value.
       return run_specified(f, {"--spec", "heavy_conversion=1e999", "--free", "bed.temperature"});
     },
     kBadInput, "a finite number"},
    {"SpecConversionAboveOne",
     [](const Files& f) {
       return run_specified(f, {"--spec", "heavy_conversion=1.5", "--free", "bed.temperature"});
     },
     kBadInput, "from 0 to 1"},
    {"SpecFreesAnUnknownPath",
     [](const Files& f) {
       return run_specified(f, {"--spec", "heavy_conversion=0.1", "--free", "bed.pressure"});
     },
     kBadInput, "the input bed.pressure freed for heavy_conversion is refused"},
    {"SpecFreesTheSameInputTwice",
     [](const Files& f) {
       // Two different quantities would have one unknown between them, which cannot meet both
       // targets in general.
       return run_specified(f, {"--spec", "heavy_conversion=0.1", "--free", "bed.temperature",
                                "--spec", "sulfur_removal=0.2", "--free", "bed.temperature"});
     },
     kBadInput, "two specifications free the same input"},
    {"SpecStructurallySingular",
     [](const Files& f) {
       // Structurally singular means that the pattern of what depends on what already rules out a
       // solution, whatever the numbers are; the message must name both the quantity and the freed
       // input.
       return run_specified(f,
                            {"--spec", "heavy_conversion=0.1", "--free", "block_parameters[13]"});
     },
     kBadInput, "heavy_conversion = 0.1 freeing block_parameters[13] is structurally singular"},
    {"SpecNumericallySingular",
     [](const Files& f) {
       // Numerically singular is the other kind: the pattern allows a solution, but the computed
       // values show that the input does not move the quantity.
       return run_specified(f, {"--spec", "sulfur_wt_pct=1", "--free", "reactions[1].multiplier"});
     },
     kBadInput, "sulfur_wt_pct = 1 freeing reactions[1].multiplier is numerically singular"},
    {"SpecRiseOfAnIsothermalBed",
     [](const Files& f) {
       return run_specified(f,
                            {"--spec", "beds[0].temperature_rise=5", "--free", "bed.temperature"});
     },
     kBadInput, "an isothermal bed (no bed.heat_capacity) has no temperature profile"},
    {"SpecOfABedTheReactorHasNot",
     [](const Files& f) {
       // Beds are counted from 0 and this case has one, so beds[1] is the first that does not
       // exist.
       return run_specified(f, {"--spec", "beds[1].wabt=650", "--free", "bed.temperature"});
     },
     kBadInput, "the quantity beds[1].wabt (freeing bed.temperature) is refused"},
    {"SpecFreesAQuenchTheBedHasNot",
     [](const Files& f) {
       return run_specified(f, {"--spec", "wabt=650", "--free", "bed.quench[0].flow"});
     },
     kBadInput, "the input bed.quench[0].flow freed for wabt is refused"},
    {"SpecWabtOfAnIsothermalBedMet",
     [](const Files& f) {
       // The counterpart of the refused temperature rise: on the same isothermal bed this quantity
       // can be specified, and the run must succeed.
       return run_specified(f, {"--spec", "wabt=660", "--free", "bed.temperature"});
     },
     0, ""},
    {"CaseSpecTargetNotANumber",
     [](const Files& f) {
       return case_specified(
           f, R"([{"quantity": "heavy_conversion", "target": "high", "free": "bed.temperature"}])");
     },
     kBadInput, "bed.specifications[0].target: expected a number"},
    {"CaseSpecUnknownField",
     [](const Files& f) {
       // The misspelled field also leaves "free" absent; the message has to name the field that is
       // there and unknown.
       return case_specified(f,
                             R"([{"quantity": "heavy_conversion", "target": 0.1, "frees": "x"}])");
     },
     kBadInput, "bed.specifications[0].frees: unknown field"},
    {"CaseSpecMet",
     [](const Files& f) {
       return case_specified(
           f, R"([{"quantity": "heavy_conversion", "target": 0.08, "free": "bed.temperature"}])");
     },
     0, ""},
    // sweep and sensitivity read the case's list and --spec/--free as run does.
    {"SweepCaseSpecTargetNotANumber",
     [](const Files& f) {
       auto a = case_specified(
           f, R"([{"quantity": "heavy_conversion", "target": "high", "free": "bed.temperature"}])");
       // Only the command's name is swapped; the path and --stages that follow it are valid for a
       // sweep too.
       a[0] = "sweep";
       a.push_back("--quiet");
       return a;
     },
     kBadInput, "bed.specifications[0].target: expected a number"},
    {"SensitivityCaseSpecUnknownField",
     [](const Files& f) {
       auto a =
           case_specified(f, R"([{"quantity": "heavy_conversion", "target": 0.1, "frees": "x"}])");
       a[0] = "sensitivity";
       return a;
     },
     kBadInput, "bed.specifications[0].frees: unknown field"},
    {"SweepSpecNumericallySingular",
     [](const Files& f) {
       return sweep(f, {"--spec", "sulfur_wt_pct=1", "--free", "reactions[1].multiplier"});
     },
     kBadInput, "sulfur_wt_pct = 1 freeing reactions[1].multiplier is numerically singular"},
    {"SweepVariesTheFreedInput",
     [](const Files& f) {
       // The axis is written bed.temperature.value and the freed input bed.temperature. They must
       // be recognised as the same input, or the solver would overwrite the values the sweep sets.
       return sweep(f, {"--vary", "bed.temperature.value=380,390", "--spec",
                        "heavy_conversion=0.08", "--free", "bed.temperature"});
     },
     kBadInput, "bed.temperature.value is varied and freed by the design specification"},
    {"SensitivityOfTheFreedInput",
     [](const Files& f) {
       return std::vector<std::string>{
           "sensitivity", str(f.case_path),        "--stages", "2",
           "--spec",      "heavy_conversion=0.08", "--free",   "bed.temperature",
           "--param",     "bed.temperature"};
     },
     kBadInput, "the input is freed by the design specification heavy_conversion = 0.08"},
};
INSTANTIATE_TEST_SUITE_P(RunSpec, HostileCommand, ::testing::ValuesIn(kRunSpec), name_of);

// ---------------------------------------------------------------------------
// Merge: shards of a genuine two-case sweep, then each made hostile.

class HostileMerge : public ::testing::Test {
 protected:
  // Runs once for the suite, so the sweeps are solved once and the tests share their output. A
  // test must write altered shards under new names and leave these files as they are.
  static void SetUpTestSuite() {
    files_ = new Files(fresh("merge"));
    for (const char* format : {"csv", "jsonl"}) {
      for (int k = 1; k <= 2; ++k) {
        // Two pressures and two shards put one case in each file: case 0 in shard 1 and case 1 in
        // shard 2.
        std::vector<std::string> a = sweep(*files_, {"--vary", "stream.pressure.value=140,150",
                                                     "--shard", std::to_string(k) + "/2"});
        if (std::string(format) == "jsonl") a.push_back("--jsonl");
        const Outcome o = hcrhost(a);
        ASSERT_EQ(o.exit_code, 0) << o.err;
        write_text(shard(format, k), o.out);
      }
    }
  }
  static void TearDownTestSuite() { delete files_; }
  static fs::path shard(const std::string& format, int k) {
    return files_->dir / ("shard" + std::to_string(k) + "." + format);
  }
  // Shard k's text with line `line` (from 0) replaced.
  static fs::path with_line(const std::string& format, int k, std::size_t line,
                            const std::string& text) {
    // Reading the genuine shard anew keeps the changes of separate calls apart. If the line does
    // not exist, at() throws and the test fails instead of going on with an unchanged file.
    auto lines = hcrkin::test_support::lines_of(slurp(shard(format, k)));
    lines.at(line) = text;
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    // Counts over all calls, so no two altered files share a name. The table of cases needs this:
    // its files are all written before the first merge reads one.
    static int made = 0;
    const fs::path p = files_->dir / ("changed" + std::to_string(++made) + "." + format);
    write_text(p, out);
    return p;
  }
  static Outcome merge(const std::vector<std::string>& paths) {
    std::vector<std::string> a{"merge"};
    a.insert(a.end(), paths.begin(), paths.end());
    return hcrhost(a);
  }
  // Static because GoogleTest makes a new fixture object for each test, while the shards must
  // outlive them all.
  static Files* files_;
};
Files* HostileMerge::files_ = nullptr;

TEST_F(HostileMerge, RefusesWhatIsNotTheShardsOfOneSweep) {
  const std::string two = str(shard("csv", 2));
  const struct {
    const char* name;
    std::vector<std::string> paths;
    const char* expected;
  } cases[] = {
      {"format a number",
       {str(with_line("jsonl", 1, 0, R"({"format":1,"cases":2})")), str(shard("jsonl", 2))},
       "line 1: not the header of a sweep's output"},
      {"a row of too few cells",
       {str(with_line("csv", 1, 2, "0,140,true")), two},
       "line 3: not a row of a sweep (3 cells, expected"},
      {"a row that is not JSON",
       {str(with_line("jsonl", 1, 1, "{\"case\":0,")), str(shard("jsonl", 2))},
       "line 2: not a row of a sweep"},
      {"a row of the other shard",
       {str(shard("csv", 1)), str(with_line("csv", 2, 2,
                                            [&] {
                                              // The row is genuine, taken from shard 1 and put in
                                              // place of shard 2's own. Its form is right, and
                                              // only its case number shows that it does not belong
                                              // there.
                                              auto l = hcrkin::test_support::lines_of(
                                                  slurp(shard("csv", 1)));
                                              return l.at(2);
                                            }()))},
       "case 0 is not one of shard 2/2"},
      {"the same shard twice",
       {str(shard("csv", 1)), str(shard("csv", 1))},
       "in another shard too"},
      {"output naming a shard",
       {"--output", respelled(shard("csv", 1)), str(shard("csv", 1)), two},
       "names the same file as the shard"},
  };
  for (const auto& c : cases) {
    // Read again for each case, so a change is blamed on the merge that made it. The case that
    // names this shard as its output is the one that could overwrite it.
    const std::string before = slurp(shard("csv", 1));
    const Outcome o = merge(c.paths);
    EXPECT_EQ(o.signal, 0) << c.name;
    EXPECT_EQ(o.exit_code, kBadInput) << c.name << ": " << o.err;
    EXPECT_NE(o.err.find(c.expected), std::string::npos) << c.name << ": " << o.err;
    EXPECT_EQ(slurp(shard("csv", 1)), before) << c.name;
  }
}

TEST_F(HostileMerge, RefusesShardsSolvedByDifferentBuildsOfThePlugin) {
  // The same library with one byte more: another build to the fingerprint.
  const fs::path other = files_->dir / "libother.so";
  fs::copy_file(HCRKIN_LIBRARY, other, fs::copy_options::overwrite_existing);
  // The loader does not need bytes after the end of a shared library's own contents, so the copy
  // still loads and solves; the assertion on exit 0 below confirms it.
  std::ofstream(other, std::ios::binary | std::ios::app) << '\0';
  // Grid and shard number match those of the genuine second shard, which leaves the library as the
  // only difference for merge to object to.
  const Outcome s = hcrhost(sweep(
      *files_, {"--vary", "stream.pressure.value=140,150", "--shard", "2/2", "--lib", str(other)}));
  ASSERT_EQ(s.exit_code, 0) << s.err;
  write_text(files_->dir / "other2.csv", s.out);
  const Outcome o = merge({str(shard("csv", 1)), str(files_->dir / "other2.csv")});
  EXPECT_EQ(o.exit_code, kBadInput) << o.err;
  EXPECT_NE(o.err.find("from another sweep"), std::string::npos) << o.err;
  // The shards of one build merge.
  EXPECT_EQ(merge({str(shard("csv", 1)), str(shard("csv", 2))}).exit_code, 0);
}

// ---------------------------------------------------------------------------
// Results that cannot be written are not a success.

TEST(ResultsNotWritten, RowsThatCannotGoToTheirFileGoToStandardOutput) {
  const Files f = fresh("rows_kept");
  const std::vector<std::string> grid{"--vary", "stream.pressure.value=140,150"};
  // The reference: the same grid written straight to standard output. The rows rescued below must
  // equal it byte for byte.
  const Outcome whole = hcrhost(sweep(f, grid));
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  std::vector<std::string> to_full = sweep(f, grid);
  to_full.insert(to_full.end(), {"--output", "/dev/full"});
  const Outcome o = hcrhost(to_full);
  EXPECT_EQ(o.exit_code, kSideFileNotWritten) << o.err;
  EXPECT_EQ(o.out, whole.out);  // every computed row, as a run to standard output writes them
  // The same for merge: the merged table goes to standard output.
  write_text(f.dir / "whole.csv", whole.out);
  // A whole sweep's output is accepted as the only input of merge and comes out unchanged, so the
  // same reference serves here.
  const Outcome m = hcrhost({"merge", str(f.dir / "whole.csv"), "--output", "/dev/full"});
  EXPECT_EQ(m.exit_code, kSideFileNotWritten) << m.err;
  EXPECT_EQ(m.out, whole.out);
}

TEST(ResultsNotWritten, StandardOutputFullOrAClosedPipeIsExitSix) {
  const Files f = fresh("not_written");
  // The shell splits this text into words, so the program's path and the scratch directory must
  // hold no spaces or characters special to the shell.
  const std::string base =
      std::string(HCRHOST_PATH) + " sweep " + str(f.case_path) + " --stages 2 --quiet";
  // A pipe whose reader has gone, with SIGPIPE ignored as a caller may.
  int fds[2];
  // pipe() leaves its ends open across exec, so the shell can inherit the write end. With the read
  // end closed, a write to it fails with EPIPE.
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  // POSIX promises only one digit for a descriptor in a redirection, so >&12 might not mean
  // descriptor 12 in every shell.
  ASSERT_LT(fds[1], 10) << "the shell's redirection takes one digit";
  for (const std::string& to : {std::string(">/dev/full"), ">&" + std::to_string(fds[1])}) {
    // A signal ignored by the shell stays ignored after exec. Without the trap, the write to the
    // broken pipe would kill the program with SIGPIPE and there would be no exit code to check.
    // The exec puts the program in the shell's place, so the code seen is its own.
    const Outcome o = run("/bin/sh", {"-c", "trap '' PIPE; exec " + base + " " + to});
    EXPECT_EQ(o.exit_code, kResultsNotWritten) << to << ": " << o.err;
    EXPECT_NE(o.err.find("standard output: the results could not be written"), std::string::npos)
        << o.err;
  }
  ::close(fds[1]);
}

}  // namespace
