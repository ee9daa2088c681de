// hcrhost run against hostile input, as a separate process with a deadline:
// case files it cannot represent exactly or should not read at all, option
// values that break the case file's rules, and pictures that cannot be
// written. Every one gets one message naming the place and its documented
// exit code, within a second or so, never a crash, a hang or a false success;
// a picture that cannot be written keeps the results and leaves no file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Expected both of a refused case file and of a refused option value; in either case the tests
// also want standard output empty.
constexpr int kBadInput = 2;
// Expected when the results were complete but a picture or CSV file could not be written, so that
// a calling script can tell this from success (0) and from refused input (2).
constexpr int kSideFileNotWritten = 4;

using hcrkin::test_support::slurp;

// Replaces what the file held. The stream is a temporary, so it is flushed and closed when the
// statement ends, before a test starts hcrhost on the file. Binary mode keeps line ends and byte
// counts as given.
void write_text(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// The effective user is the one whose rights decide whether a file may be opened, so this asks for
// that and not for the real user.
bool running_as_root() { return ::geteuid() == 0; }

// A fresh directory per test, so that what a run leaves behind can be listed.
fs::path fresh_dir(const std::string& name) {
  // The name must differ between tests, since a second call with the same name deletes what the
  // first one made. A directory that does not exist yet is no error for remove_all.
  const fs::path dir = hcrkin::test_support::process_scratch("hcrhost_hostile_") / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Everything under `dir`, by relative path.
std::vector<std::string> listing(const fs::path& dir) {
  // Directories and FIFOs are listed as well as regular files, so an entry of another kind left
  // behind shows up too.
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    names.push_back(fs::relative(entry.path(), dir).string());
  }
  // Directory iteration has no defined order; sorted, two listings can be compared with ==.
  std::sort(names.begin(), names.end());
  return names;
}

using hcrkin::test_support::Outcome;

// Runs hcrhost with standard input from `input` (a path), and kills it when
// it has not finished after `deadline`.
Outcome hcrhost(const std::vector<std::string>& args, const std::string& input = "/dev/null",
                std::chrono::seconds deadline = std::chrono::seconds(20)) {
  // The default input, /dev/null, is at its end at once, so a run that reads standard input
  // unasked does not wait for a terminal. Callers look at `finished` to learn whether the deadline
  // struck.
  hcrkin::test_support::RunOptions options;
  options.input = input;
  options.deadline = deadline;
  return hcrkin::test_support::run_program(HCRHOST_PATH, args, options);
}

// Parsed anew on each call, so a test may change its copy without touching another's.
json example() { return json::parse(slurp(HCRHOST_EXAMPLE)); }

// The worked example with flow key `from` renamed `to`, as text.
std::string example_with_flow_key(const std::string& from, const std::string& to) {
  // `from` must be a key of the example and `to` a different one: indexing with a missing key
  // would insert a null, and with equal names the erase would drop the flow altogether. The value
  // is copied before the old key goes, so the two files differ in the key alone.
  json j = example();
  json& flows = j["stream"]["flows"];
  flows[to] = flows[from];
  flows.erase(from);
  return j.dump(2);
}

// ---------------------------------------------------------------------------
// Case files. Each is made by the test in its own directory; `make` returns
// the case path to give (or "-" with `input` set to what standard input is).

struct Made {
  std::string case_path;
  std::string input = "/dev/null";
};

// One row of the table. The name serves as the test's name and as its scratch directory, so it
// must be unique and made of letters, digits and underscores, as GoogleTest demands.
struct HostileCase {
  const char* name;
  std::function<Made(const fs::path& dir)> make;
  const char* expected;            // a fragment of the message
  bool needs_permissions = false;  // root reads any file
};

// For the rows whose point is the content: an ordinary, readable file, so that a refusal comes
// from the text and not from the kind of file.
Made file_with(const fs::path& dir, const std::string& text) {
  const fs::path p = dir / "case.json";
  write_text(p, text);
  return {p.string()};
}

const HostileCase kHostileCases[] = {
    {"Fifo",
     [](const fs::path& dir) {
       const fs::path p = dir / "case.json";
       ::mkfifo(p.c_str(), 0644);  // no writer: reading it would wait forever
       return Made{p.string()};
     },
     "case.json: bad case file\n  is a FIFO (named pipe), not a regular file"},
    {"DevZero", [](const fs::path&) { return Made{"/dev/zero"}; },
     "/dev/zero: bad case file\n  is a character device, not a regular file"},
    {"Directory", [](const fs::path& dir) { return Made{dir.string()}; },
     "bad case file\n  is a directory"},
    {"Missing", [](const fs::path& dir) { return Made{(dir / "none.json").string()}; },
     "none.json: bad case file\n  cannot be read: No such file or directory"},
    {"Unreadable",
     [](const fs::path& dir) {
       // The content is valid and the mode is taken away after writing, which leaves the missing
       // permission as the sole reason to refuse.
       Made m = file_with(dir, example().dump());
       ::chmod(m.case_path.c_str(), 0);
       return m;
     },
     "case.json: bad case file\n  cannot be read: Permission denied", true},
    {"OverOneMebibyte",
     // Valid JSON but for its length: the worked example and trailing blanks.
     [](const fs::path& dir) {
       std::string text = example().dump();
       // 2^20 + 1 = 1048577 bytes, one past the limit. The example has to be shorter than that,
       // because resize would otherwise cut it instead of padding it.
       text.resize((std::size_t{1} << 20) + 1, ' ');
       return file_with(dir, text);
     },
     "case.json: bad case file\n  is 1048577 bytes long, more than the 1048576 bytes (1 MiB)"},
    {"EndlessStandardInput",
     [](const fs::path&) {
       // The input has no end and no size to ask for, so the host has to stop by counting what it
       // has read. That is why the message says "longer than" and gives no total.
       return Made{"-", "/dev/zero"};
     },
     "standard input: bad case file\n  is longer than the 1048576 bytes (1 MiB)"},
    {"DuplicateKey",
     [](const fs::path& dir) {
       return file_with(dir,
                        "{\n  \"stream\": {\n    \"flows\": {\n      \"4\": 4500.0,\n"
                        "      \"4\": 1.0\n    }\n  }\n}\n");
     },
     "stream.flows.4: given twice in its object (on line 4 and again on line 5)"},
    {"DuplicateKeyOnStandardInput",
     [](const fs::path& dir) {
       const fs::path p = dir / "piped.json";
       write_text(p, "{\"title\": \"a\", \"title\": \"b\"}");
       return Made{"-", p.string()};
     },
     "standard input: bad case file\n  title: given twice in its object (on line 1"},
    {"ComponentWithLeadingZero",
     [](const fs::path& dir) { return file_with(dir, example_with_flow_key("60", "060")); },
     "stream.flows.060: expected a component number from 1 to 97 as the key, in plain decimal "
     "digits"},
    {"ComponentWithBlank",
     [](const fs::path& dir) { return file_with(dir, example_with_flow_key("60", " 60")); },
     "stream.flows.\" 60\": expected a component number from 1 to 97 as the key"},
    {"ComponentWithPlus",
     [](const fs::path& dir) { return file_with(dir, example_with_flow_key("60", "+60")); },
     "stream.flows.\"+60\": expected a component number from 1 to 97 as the key"},
    {"NumberBeyondDouble",
     [](const fs::path& dir) {
       return file_with(dir, "{\n  \"block_parameters\": [0.5,\n    1e999]\n}");
     },
     "block_parameters[1]: 1e999 is out of the range of a double (line 3)"},
    {"NumberBelowDouble",
     [](const fs::path& dir) {
       // The smallest positive double is about 4.9e-324, so a plain conversion would turn this
       // flow into zero without a word.
       return file_with(dir, "{\"stream\": {\"flows\": {\"4\": 1e-999}}}");
     },
     "stream.flows.4: 1e-999 is too small for a double: it would read as 0 (line 1)"},
    {"HundredThousandDigits",
     [](const fs::path& dir) {
       // The message shows the first 20 digits and the count. Quoting the number in full would
       // break the size limit that the test sets on standard error.
       return file_with(dir, "{\"title\": " + std::string(100000, '7') + "}");
     },
     "title: a number of 100000 characters (77777777777777777777...), more than the 100 a "
     "number may have (line 1)"},
    {"IntegerBeyondInt64",
     [](const fs::path& dir) {
       json j = example();
       // The value is 2^64 - 1. The unsigned literal makes the library store it as an unsigned
       // integer, so the dump writes all its digits and the file really holds a number above the
       // int64 range.
       j["settings"]["SPAR"] = 18446744073709551615u;  // would wrap to -1
       return file_with(dir, j.dump());
     },
     "settings.SPAR: expected an integer from -9223372036854775808 to 9223372036854775807"},
    {"DeepNesting",
     [](const fs::path& dir) {
       // The brackets balance, so depth is the one thing wrong. The object is level 1 and the
       // arrays start at level 2, so the 32nd array is level 33, the first too many; its path has
       // 31 indices.
       return file_with(dir,
                        "{\"notes\": " + std::string(100000, '[') + std::string(100000, ']') + "}");
     },
     "notes[0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0]"
     "[0][0][0]: nested more than 32 levels deep (line 1)"},
    {"DeepButWithinTheLimit",
     // 31 arrays in the top-level object: read, then refused by its field,
     // whose message quotes only the start of it.
     [](const fs::path& dir) {
       // One object and 31 arrays make exactly 32 levels. The quoted value is 31 opening and 6
       // closing brackets, 37 characters, and three dots: 40 in all.
       return file_with(dir, "{\"notes\": " + std::string(31, '[') + std::string(31, ']') + "}");
     },
     "notes: expected a text of 1 to 2000 characters, got "
     "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]..."},
    {"TerminalControlInAKey",
     [](const fs::path& dir) { return file_with(dir, "{\"\\u001b[2J\": 1}"); },
     "\"\\u001b[2J\": unknown field"},
    {"LongBrokenText",
     // A text that breaks JSON after half a megabyte on one line: the
     // parser's message quotes only a little of it.
     [](const fs::path& dir) {
       return file_with(dir, "{\"title\": \"" + std::string(500000, 'x') + "\n\"}");
     },
     "not valid JSON: parse error at line 2, column 0: syntax error while parsing value - "
     "invalid string: control character U+000A (LF) must be escaped"},
    {"Empty", [](const fs::path& dir) { return file_with(dir, ""); },
     "not valid JSON: parse error at line 1, column 1"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failure would print the struct's raw bytes.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileCaseFile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileCaseFile, GetsOneClearMessageAndExitTwoAtOnce) {
  const HostileCase& c = GetParam();
  if (c.needs_permissions && running_as_root()) {
    GTEST_SKIP() << "running as root, which reads a file without read permission";
  }
  const fs::path dir = fresh_dir(c.name);
  const Made made = c.make(dir);
  // Asking for a picture inside the scratch directory lets the test see that a refused case leaves
  // none.
  const fs::path svg = dir / "picture.svg";
  const Outcome o = hcrhost({"run", made.case_path, "--svg", svg.string()}, made.input);
  // Fatal, because the exit code and the output of a killed run say nothing about how the input
  // was handled.
  ASSERT_TRUE(o.finished) << "still running after 5 s";
  EXPECT_EQ(o.exit_code, kBadInput) << o.err;
  EXPECT_NE(o.err.find(c.expected), std::string::npos) << o.err.substr(0, 2000);
  // Rows with texts of 100000 characters and more would pass this limit at once if a message
  // quoted its input in full.
  EXPECT_LT(o.err.size(), 1000u) << "one short message";
  EXPECT_EQ(o.err.find('\x1b'), std::string::npos) << "no control sequence reaches the terminal";
  EXPECT_TRUE(o.out.empty()) << o.out;
  EXPECT_FALSE(fs::exists(svg));
}

// The row's name becomes the last part of the test's name, so one row can be run alone with a
// filter.
INSTANTIATE_TEST_SUITE_P(Table, HostileCaseFile, ::testing::ValuesIn(kHostileCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(HcrhostRun, ReadsTheCaseFromStandardInput) {
  // --no-svg keeps this run from adding a picture line to its report. The piped run does without
  // the option, since it has no file name to derive a picture's from.
  const Outcome file = hcrhost({"run", HCRHOST_EXAMPLE, "--no-svg", "--lib", HCRKIN_LIBRARY_PATH});
  const Outcome piped = hcrhost({"run", "-", "--lib", HCRKIN_LIBRARY_PATH}, HCRHOST_EXAMPLE);
  ASSERT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_TRUE(piped.err.empty()) << piped.err;
  // The same report but for the line that names where the case came from.
  const auto without_file_line = [](const std::string& text) {
    std::istringstream in(text);
    std::string kept;
    for (std::string line; std::getline(in, line);) {
      // rfind with position 0 tests for a prefix. The blanks are part of it, so a change in the
      // report's column width must be followed here.
      if (line.rfind("file      ", 0) != 0) kept += line + "\n";
    }
    return kept;
  };
  EXPECT_EQ(without_file_line(piped.out), without_file_line(file.out));
  // The newlines on both sides make this a match of the whole line: the case is named by the "-"
  // that was given.
  EXPECT_NE(piped.out.find("\nfile      -\n"), std::string::npos);
  EXPECT_EQ(piped.out.find("picture:"), std::string::npos) << "no name to give a picture";
}

// ---------------------------------------------------------------------------
// Command-line values, under the rules of the case file's settings.

struct BadOption {
  const char* name;
  std::vector<std::string> options;
  const char* expected;
};

// Several rows sit just outside a limit: -9223372036854775809 is one below the smallest int64, and
// 81 characters are one more than the 80 allowed. 05, +5 and 5.0 have a whole value but not the
// plain spelling that is asked for.
const BadOption kBadOptions[] = {
    {"SparBeyondInt64",
     {"--spar", "99999999999999999999"},
     "--spar: expected an integer from -9223372036854775808 to 9223372036854775807 (and other "
     "than 1), got \"99999999999999999999\""},
    {"SparBelowInt64", {"--spar=-9223372036854775809"}, "--spar: expected an integer from"},
    {"SparLeadingZero", {"--spar", "05"}, "--spar: expected an integer from"},
    {"SparPlus", {"--spar", "+5"}, "--spar: expected an integer from"},
    {"SparFraction", {"--spar", "5.0"}, "--spar: expected an integer from"},
    {"SparOne", {"--spar", "1"}, "--spar: expected an integer other than 1"},
    {"MdirEmpty", {"--mdir", ""}, "--mdir: expected a text of 1 to 80 characters, got 0"},
    {"MdirTooLong",
     {"--mdir", std::string(81, 'd')},
     "--mdir: expected a text of 1 to 80 characters, got 81"},
    {"MdlNameEmpty",
     {"--mdl", "DEACTC="},
     "--mdl DEACTC=NAME: expected a text of 1 to 80 characters, got 0"},
    {"MdlNameTooLong",
     {"--mdl", "HCRLTEND=" + std::string(81, 'n')},
     "--mdl HCRLTEND=NAME: expected a text of 1 to 80 characters, got 81"},
    {"MdlUnknownModel",
     {"--mdl", "DEACTX=A"},
     "--mdl: expected DEACTC=NAME or HCRLTEND=NAME, got model \"DEACTX\""},
    {"NoSvgWithSvg", {"--no-svg", "--svg", "x.svg"}, "--no-svg and --svg conflict"},
    {"SvgEmpty", {"--svg", ""}, "--svg: expected the path of the picture"},
};

void PrintTo(const BadOption& c, std::ostream* os) { *os << c.name; }

class BadRunOption : public ::testing::TestWithParam<BadOption> {};

TEST_P(BadRunOption, IsRefusedBeforeAnythingRuns) {
  const BadOption& c = GetParam();
  const fs::path dir = fresh_dir(c.name);
  // These arguments are a complete, valid run, so the refusal must come from the row's options,
  // which are appended to them.
  std::vector<std::string> args = {"run", HCRHOST_EXAMPLE, "--lib", HCRKIN_LIBRARY_PATH};
  args.insert(args.end(), c.options.begin(), c.options.end());
  // This moves the whole test process, and later tests in it start from there. The paths built
  // into the test must therefore be absolute.
  fs::current_path(dir);  // where a default or relative picture would go
  const Outcome o = hcrhost(args);
  ASSERT_TRUE(o.finished);
  EXPECT_EQ(o.exit_code, kBadInput) << o.err;
  EXPECT_NE(o.err.find(c.expected), std::string::npos) << o.err;
  EXPECT_TRUE(o.out.empty()) << o.out;
  EXPECT_TRUE(listing(dir).empty()) << "no picture";
}

INSTANTIATE_TEST_SUITE_P(Table, BadRunOption, ::testing::ValuesIn(kBadOptions),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---------------------------------------------------------------------------
// Pictures that cannot be written: the results are all printed, the reason
// follows on stderr, exit 4, and nothing is left where the picture was to go.

struct UnwritablePicture {
  const char* name;
  std::function<std::string(const fs::path& dir)> path;  // the --svg path
  const char* reason;
  bool needs_permissions = false;
};

const UnwritablePicture kUnwritablePictures[] = {
    {"NoSpace", [](const fs::path&) { return std::string("/dev/full"); },
     "cannot write /dev/full: No space left on device"},
    {"MissingDirectory", [](const fs::path& dir) { return (dir / "none" / "run.svg").string(); },
     "run.svg: No such file or directory"},
    {"DirectoryUnderAFile",
     [](const fs::path& dir) {
       // The parent of the path is a regular file, which is a different error from a parent that
       // does not exist.
       write_text(dir / "file", "kept\n");
       return (dir / "file" / "run.svg").string();
     },
     "run.svg: Not a directory"},
    {"PathIsADirectory",
     [](const fs::path& dir) {
       fs::create_directory(dir / "run.svg");
       return (dir / "run.svg").string();
     },
     "run.svg: Is a directory"},
    {"FifoWithoutReader",
     [](const fs::path& dir) {
       ::mkfifo((dir / "run.svg").c_str(), 0644);
       // Opening a FIFO for writing waits for a reader unless the open is non-blocking; then it
       // fails at once with the error expected here.
       return (dir / "run.svg").string();
     },
     "run.svg: No such device or address"},
    {"ReadOnlyDirectory",
     [](const fs::path& dir) {
       fs::create_directory(dir / "locked");
       // Read and search permission stay, so that listing() can still walk the directory; without
       // write permission no file can be created in it.
       fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
       return (dir / "locked" / "run.svg").string();
     },
     "run.svg: Permission denied", true},
};

void PrintTo(const UnwritablePicture& c, std::ostream* os) { *os << c.name; }

class PictureNotWritten : public ::testing::TestWithParam<UnwritablePicture> {};

TEST_P(PictureNotWritten, KeepsTheResultsAndLeavesNoFile) {
  const UnwritablePicture& c = GetParam();
  if (c.needs_permissions && running_as_root()) {
    GTEST_SKIP() << "running as root, which writes into a read-only directory";
  }
  const fs::path dir = fresh_dir(c.name);
  const std::string svg = c.path(dir);
  // Taken after the path was prepared, so that what the row itself made does not count as left
  // behind.
  const std::vector<std::string> before = listing(dir);
  // The deactivation run's picture and the reactor's yields chart alike.
  for (const bool yields : {false, true}) {
    for (const bool as_json : {false, true}) {
      std::vector<std::string> args = {"run",
                                       yields ? HCRHOST_REACTOR_EXAMPLE : HCRHOST_EXAMPLE,
                                       yields ? "--yields-svg" : "--svg",
                                       svg,
                                       "--lib",
                                       HCRKIN_LIBRARY_PATH};
      if (as_json) args.push_back("--json");
      const Outcome o = hcrhost(args);
      ASSERT_TRUE(o.finished);
      EXPECT_EQ(o.exit_code, kSideFileNotWritten) << o.err;
      EXPECT_NE(o.err.find(c.reason), std::string::npos) << o.err;
      if (as_json) {
        // The parse throws on stray text, so it also shows that the reason for the failure was
        // kept off standard output.
        const json r = json::parse(o.out);
        EXPECT_TRUE(r["converged"].get<bool>());
        if (yields) {
          // The 5 cuts here and the 6 steps below are those of the two example files; a change to
          // an example has to be matched here.
          EXPECT_EQ(r["yields"]["reactor"]["cuts"].size(), 5u);
          EXPECT_EQ(r["yields"]["svg"], "") << "the results name no picture";
        } else {
          EXPECT_EQ(r["deactivation"]["steps"].size(), 6u);
          EXPECT_EQ(r["deactivation"]["svg"], "") << "the results name no picture";
        }
      } else {
        EXPECT_NE(o.out.find(yields ? "Yields by cut" : "end-of-run temperature"),
                  std::string::npos)
            << o.out;
        // Matched as a whole line, so that a longer line which merely contains the word does not
        // pass.
        EXPECT_NE(o.out.find("\nconverged\n"), std::string::npos) << o.out;
        EXPECT_EQ(o.out.find("picture:"), std::string::npos) << o.out;
      }
    }
  }
  // Gives the owner write permission back, so that the directory's content can be removed later.
  if (c.needs_permissions) fs::permissions(dir / "locked", fs::perms::owner_all);
  EXPECT_EQ(listing(dir), before) << "no empty, partial or temporary file left";
}

INSTANTIATE_TEST_SUITE_P(Table, PictureNotWritten, ::testing::ValuesIn(kUnwritablePictures),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The bed's side files go the same way: every one that cannot be written
// is named after the complete results, exit 4, and the results name none.
TEST(HcrhostRun, ReportsTheBedsSideFilesItCannotWrite) {
  const fs::path dir = fresh_dir("BedSideFiles");
  const std::string svg = (dir / "none" / "bed.svg").string();
  // Two outputs fail in one run for different reasons, which shows that the second is still tried
  // and reported after the first has failed. --no-svg leaves the run's own picture out of it.
  const Outcome o = hcrhost({"run", HCRHOST_EXAMPLE, "--no-svg", "--json", "--profile-csv",
                             "/dev/full", "--bed-svg", svg, "--lib", HCRKIN_LIBRARY_PATH});
  ASSERT_TRUE(o.finished);
  EXPECT_EQ(o.exit_code, kSideFileNotWritten) << o.err;
  EXPECT_NE(o.err.find("cannot write /dev/full: No space left on device"), std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("bed.svg: No such file or directory"), std::string::npos) << o.err;
  const json r = json::parse(o.out);
  EXPECT_TRUE(r["bed"]["converged"].get<bool>());
  EXPECT_EQ(r["bed"]["profile_csv"], "");
  EXPECT_EQ(r["bed"]["svg"], "");
  // The missing directory "none" must not have been created on the way either.
  EXPECT_TRUE(listing(dir).empty());
}

TEST(HcrhostRun, ReplacesAnExistingPictureWhole) {
  const fs::path dir = fresh_dir("Replace");
  const fs::path svg = dir / "run.svg";
  write_text(svg, "an older picture\n");
  const Outcome o =
      hcrhost({"run", HCRHOST_EXAMPLE, "--svg", svg.string(), "--lib", HCRKIN_LIBRARY_PATH});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  // The old text begins otherwise, so a file that was kept or appended to fails here.
  EXPECT_EQ(slurp(svg).rfind("<svg", 0), 0u);
  EXPECT_NE(o.out.find("picture: " + svg.string()), std::string::npos);
  // One entry and no more: neither a temporary file nor a copy of the old picture stays beside the
  // new one.
  EXPECT_EQ(listing(dir), std::vector<std::string>{"run.svg"});
}

}  // namespace
