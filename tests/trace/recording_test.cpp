// The recording library against the real one, and hcrhost replay and
// trace-info on what it records: run as a user runs them, in processes of
// their own, since the recording library reads HCRKIN_TRACE once per process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>

#include "hostkit/services.h"
#include "trace_files.h"

namespace hcrkin::trace::test {
namespace {

namespace fs = std::filesystem;

const std::string hcrhost = HCRHOST_PATH;
const std::string real_library = HCRKIN_LIBRARY_PATH;
const std::string trace_library = HCRKIN_TRACE_LIBRARY_PATH;
const std::string wrong_jacobian = HCRKIN_WRONG_JACOBIAN;
const std::string driver = HCRKIN_TRACE_DRIVER;
const std::string example = HCRHOST_EXAMPLE;

std::string summary_line(const std::string& out) {
  const auto lines = lines_with(out, "summary:");
  return lines.empty() ? std::string() : lines.back();
}

std::size_t count_calls(const std::vector<Call>& calls, Export e, char request) {
  return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [&](const Call& c) {
    return c.export_id == e && c.request == static_cast<std::uint8_t>(request);
  }));
}

// Records the driver's session through the recording library.
fs::path record_session(const fs::path& dir, Result* result = nullptr) {
  const fs::path trace = dir / "session.trace";
  Result r = run(driver + " " + trace_library, {{"HCRKIN_TRACE", trace.string()}});
  EXPECT_EQ(r.status, 0) << r.err;
  if (result != nullptr) *result = r;
  return trace;
}

TEST(Recording, SameAnswersAndHostServiceCallsAsTheLibrary) {
  const fs::path dir = scratch();
  const Result real = run(driver + " " + real_library);
  ASSERT_EQ(real.status, 0) << real.err;
  Result recorded;
  const fs::path trace = record_session(dir, &recorded);
  const Result forwarding = run(driver + " " + trace_library);
  ASSERT_EQ(forwarding.status, 0) << forwarding.err;

  // Every array after every call, and every host-service call with its
  // arguments, are the same, recording or not.
  EXPECT_GT(real.out.size(), 10000u);
  EXPECT_EQ(recorded.out, real.out);
  EXPECT_EQ(forwarding.out, real.out);
  EXPECT_TRUE(recorded.err.empty()) << recorded.err;
  EXPECT_TRUE(fs::exists(trace));
}

TEST(Recording, HostServicesStayUndefinedAsInThePlugin) {
  // Resolved by name against the host process when a host loads it, like
  // libhcrkin.so; nothing of the recorder's own is left for the loader.
  const Result undefined = run("nm -D --undefined-only " + trace_library);
  ASSERT_EQ(undefined.status, 0) << undefined.err;
  for (std::string_view service : hostkit::service_names) {
    EXPECT_EQ(lines_with(undefined.out, " U " + std::string(service)).size(), 1u) << service;
  }
  EXPECT_TRUE(lines_with(undefined.out, "hcrkin").empty()) << undefined.out;
  const Result defined = run("nm -D --defined-only " + trace_library);
  EXPECT_TRUE(lines_with(defined.out, "KSV_").empty()) << defined.out;
  EXPECT_TRUE(lines_with(defined.out, "hcrkin").empty()) << defined.out;
}

TEST(Recording, NothingIsWrittenWithoutTheSetting) {
  const fs::path dir = scratch();
  const Result r =
      run("/bin/sh -c 'cd " + dir.string() + " && " + driver + " " + trace_library + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST(Recording, OneRecordPerCallWithWhatTheCallRead) {
  const fs::path dir = scratch();
  Header header;
  const std::vector<Call> calls = read_trace(record_session(dir), &header);
  EXPECT_EQ(header.version, format_version);
  EXPECT_EQ(header.library.rfind("hcrkin ", 0), 0u) << header.library;
  // The session's calls: 12 of the block, 16 of the relations, the rate
  // equation's reactions and flags, 2 x 15 + 3 of the user models, and the
  // re-entered block with the relation called from its unit service.
  EXPECT_EQ(count_calls(calls, Export::ukingeqn, 'S'), 2u);
  EXPECT_EQ(count_calls(calls, Export::ukingeqn, 'r'), 2u);
  EXPECT_EQ(count_calls(calls, Export::ukinceqn, 'R'), 2u);

  // The block's 'S' for N = 99: R(2), R(3), R(7), R(8) read, 461 entries, no
  // value of X read; its 'I' reads the flows, parameters and pressure (not
  // the block variables it writes) and writes the 25 block variables.
  const auto s = std::find_if(calls.begin(), calls.end(), [](const Call& c) {
    return c.export_id == Export::ukingeqn && c.request == 'S';
  });
  ASSERT_NE(s, calls.end());
  ASSERT_EQ(s->index_entries.size(), 4u);
  EXPECT_EQ(s->index_entries[0].entry, 2);
  EXPECT_EQ(s->index_entries[3].value, 135);
  EXPECT_EQ(s->nz, 461);
  EXPECT_EQ(s->irow.size(), 461u);
  EXPECT_EQ(s->reads.size(), 0u);
  ASSERT_EQ(s->services.size(), 4u);
  EXPECT_EQ(s->services[0].service, Service::eucindex);
  EXPECT_EQ(s->services[0].text_in, "kg/cm2");
  EXPECT_EQ(s->services[2].pointers[0], Pointer::host12);
  EXPECT_EQ(s->services[3].reals_out[0], 1000.0);
  const Call& init = *(s + 1);
  ASSERT_EQ(init.request, 'I');
  ASSERT_EQ(init.writes.size(), 25u);
  EXPECT_EQ(init.writes.positions.front(), 110);
  EXPECT_EQ(init.writes.positions.back(), 134);
  for (std::int64_t p : init.reads.positions) EXPECT_TRUE(p < 110 || p > 134) << p;

  // A refused initialise request: IFLAG -1 and the initial registration call
  // with NINIT 11, no per-call one.
  const auto refused = std::find_if(calls.begin(), calls.end(), [](const Call& c) {
    return c.export_id == Export::deactc && c.has(output_iflag) && c.iflag == -1;
  });
  ASSERT_NE(refused, calls.end());
  const auto modlinit =
      std::count_if(refused->services.begin(), refused->services.end(),
                    [](const ServiceRecord& sc) { return sc.service == Service::modlinit; });
  EXPECT_EQ(modlinit, 1);
  EXPECT_EQ(refused->services.back().ints_in[1], 11);

  // The relation called from inside the block's unit service is a record of
  // its own, marked nested, before the block's.
  const auto nested = std::find_if(calls.begin(), calls.end(),
                                   [](const Call& c) { return (c.flags & flag_nested) != 0; });
  ASSERT_NE(nested, calls.end());
  EXPECT_EQ(nested->export_id, Export::ukinceqn);
  EXPECT_EQ(nested->depth, 1);
  ASSERT_NE(nested + 1, calls.end());
  EXPECT_EQ((nested + 1)->export_id, Export::ukingeqn);
  EXPECT_EQ((nested + 1)->services.size(), 4u);
}

TEST(Replay, TheRecordingLibrarysOwnTraceReplaysWithoutDifference) {
  const fs::path dir = scratch();
  const fs::path trace = record_session(dir);
  const std::size_t records = read_trace(trace).size();
  for (const std::string& library : {real_library, trace_library}) {
    const Result r = run(hcrhost + " replay " + trace.string() + " --lib " + library);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string n = std::to_string(records);
    EXPECT_EQ(summary_line(r.out), "summary: " + n + " calls recorded, " + n + " replayed: " + n +
                                       " identical, 0 with differing outputs (0 entries), 0 with "
                                       "diverging host-service calls")
        << r.out;
  }
}

TEST(Replay, ExampleRunRecordedAndReplayed) {
  const fs::path dir = scratch();
  const fs::path trace = dir / "example.trace";
  const std::string run_case = hcrhost + " run " + example + " --no-svg --lib ";
  const Result real = run(run_case + real_library);
  const Result recorded = run(run_case + trace_library, {{"HCRKIN_TRACE", trace.string()}});
  ASSERT_EQ(real.status, 0) << real.err;
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  // The same results, apart from the line that names the library.
  auto without_library = [](const std::string& out) {
    std::string kept;
    for (const auto& line : lines_with(out, "")) {
      if (line.rfind("library", 0) != 0) kept += line + "\n";
    }
    return kept;
  };
  EXPECT_EQ(without_library(recorded.out), without_library(real.out));

  const std::vector<Call> calls = read_trace(trace);
  const std::size_t jacobians = count_calls(calls, Export::ukingeqn, 'J');
  ASSERT_GT(jacobians, 0u);
  EXPECT_GT(count_calls(calls, Export::ukinrate, 'R'), 0u);
  EXPECT_GT(calls.size(), 20u);

  const Result clean = run(hcrhost + " replay " + trace.string());
  EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
  EXPECT_NE(summary_line(clean.out).find(" 0 with differing outputs (0 entries), 0 with diverging"),
            std::string::npos)
      << clean.out;

  // One changed Jacobian entry (entry 6 of the block's 'J', 1% too large):
  // exactly that entry is reported, in every 'J' record of the block, and
  // nothing else.
  const Result wrong = run(hcrhost + " replay " + trace.string() + " --lib " + wrong_jacobian);
  EXPECT_EQ(wrong.status, 1) << wrong.out << wrong.err;
  const auto records = lines_with(wrong.out, "record ");
  EXPECT_EQ(records.size(), jacobians) << wrong.out;
  for (const auto& line : records) {
    EXPECT_NE(line.find(": QW_HCR_UKINGEQN 'J': 1 entry differs"), std::string::npos) << line;
  }
  const auto entries = lines_with(wrong.out, "    ");
  EXPECT_EQ(entries.size(), jacobians) << wrong.out;
  for (const auto& line : entries) {
    EXPECT_EQ(line.rfind("    JVAL(6) (row 1, X(", 0), 0u) << line;
    EXPECT_NE(line.find("): recorded "), std::string::npos) << line;
  }
  EXPECT_NE(summary_line(wrong.out).find(std::to_string(jacobians) + " with differing outputs (" +
                                         std::to_string(jacobians)),
            std::string::npos)
      << wrong.out;
}

TEST(Replay, ConformanceChecksPassThroughTheRecordingLibraryAndReplay) {
  // hcrhost check drives every export with its edge cases (unrecognised
  // requests, IEEE inputs, all flag settings, the registration protocol to
  // its limit) and checks the host-service sequences: all of it passes
  // through the recording build, and replays bit for bit. The checks run in
  // child processes, several at a time, each recording a trace of its own.
  const fs::path dir = scratch();
  const Result check = run(hcrhost + " check --lib " + trace_library,
                           {{"HCRKIN_TRACE", (dir / "check-%p.trace").string()}});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(lines_with(check.out, " 0 failed").size(), 1u) << check.out;
  std::vector<fs::path> traces;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind("check-", 0) == 0) traces.push_back(entry.path());
  }
  EXPECT_GE(traces.size(), 6u) << "a checking process per export at least";
  for (const auto& trace : traces) {
    const Result replay = run(hcrhost + " replay " + trace.string());
    EXPECT_EQ(replay.status, 0) << trace << summary_line(replay.out) << replay.err;
    EXPECT_NE(
        summary_line(replay.out).find(" 0 with differing outputs (0 entries), 0 with diverging"),
        std::string::npos)
        << trace << summary_line(replay.out);
  }
}

TEST(Replay, ConcurrentCallsRecordedWhole) {
  const fs::path dir = scratch();
  const fs::path trace = dir / "threads.trace";
  const Result r =
      run(driver + " " + trace_library + " threads", {{"HCRKIN_TRACE", trace.string()}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "threads 4 calls 800 wrong structure counts 0\n");
  const std::vector<Call> calls = read_trace(trace);
  EXPECT_EQ(calls.size(), 800u);
  std::vector<std::uint64_t> threads;
  for (const Call& c : calls) threads.push_back(c.thread);
  std::sort(threads.begin(), threads.end());
  threads.erase(std::unique(threads.begin(), threads.end()), threads.end());
  EXPECT_EQ(threads.size(), 4u);
  const Result replay = run(hcrhost + " replay " + trace.string());
  EXPECT_EQ(replay.status, 0) << replay.out << replay.err;
}

// The calls a recorder once got wrong: the reactor block with NULL host
// data, and layouts whose block variables lie on flows or parameters, where
// 'I' writes positions it has read (one changed by the host inside a unit
// service). They answer as without the recorder, record NULL as NULL and the
// values the block read, and replay without a difference.
TEST(Recording, NullHostDataAndOverlappingLayoutsReplayClean) {
  const fs::path dir = scratch();
  const fs::path trace = dir / "faults.trace";
  const Result real = run(driver + " " + real_library + " faults");
  const Result recorded =
      run(driver + " " + trace_library + " faults", {{"HCRKIN_TRACE", trace.string()}});
  ASSERT_EQ(real.status, 0) << real.err;
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  EXPECT_EQ(recorded.out, real.out);
  EXPECT_TRUE(recorded.err.empty()) << recorded.err;

  const std::vector<Call> calls = read_trace(trace);
  ASSERT_EQ(calls.size(), 13u);
  for (std::size_t i = 0; i < 4; ++i) {
    const ArgumentValue* null = calls[i].argument(Argument::host_null);
    ASSERT_NE(null, nullptr) << i;
    EXPECT_EQ(null->value, 7) << i;
    EXPECT_EQ(calls[i].services.at(2).pointers[0], Pointer::null);
  }
  EXPECT_EQ(calls[4].argument(Argument::host_null), nullptr);
  // 'I' with V(1..25) on the flows C(51..75), X(57..81): it read X(57) as
  // the stream held it (C(51) = 0.5 + 0.013 * 51) and wrote V(1) there.
  const Call& init = calls[4];
  ASSERT_EQ(init.request, 'I');
  const auto read_at = [](const Call& c, std::int64_t p) {
    const auto it = std::find(c.reads.positions.begin(), c.reads.positions.end(), p);
    return it == c.reads.positions.end()
               ? std::numeric_limits<double>::quiet_NaN()
               : c.reads.values[static_cast<std::size_t>(it - c.reads.positions.begin())];
  };
  EXPECT_EQ(read_at(init, 57), 0.5 + 0.013 * 51);
  ASSERT_EQ(init.writes.positions.front(), 57);
  EXPECT_NE(init.writes.values.front(), read_at(init, 57));
  // The flow the host changed inside the unit service: the block read 0.75.
  EXPECT_EQ(read_at(calls.back(), 61), 0.75);

  const Result replay = run(hcrhost + " replay " + trace.string() + " --lib " + real_library);
  EXPECT_EQ(replay.status, 0) << replay.out << replay.err;
  EXPECT_EQ(summary_line(replay.out),
            "summary: 13 calls recorded, 13 replayed: 13 identical, 0 with differing outputs (0 "
            "entries), 0 with diverging host-service calls")
      << replay.out;
}

// HCRKIN_TRACE naming a file that is neither empty nor a trace (the case
// file, the very library being loaded) or that is not a regular file leaves
// it as it is: one line on stderr says so, and the computation goes on,
// unrecorded, with the same results.
struct Destination {
  std::string name;
  // Makes the file in `dir` and gives its path; `library` is the copy of the
  // recording library the run loads.
  std::function<fs::path(const fs::path& dir, const fs::path& library)> make;
  std::string message;
};

void PrintTo(const Destination& d, std::ostream* os) { *os << d.name; }

class TraceDestination : public ::testing::TestWithParam<Destination> {};

TEST_P(TraceDestination, LeftAsItIsAndTheRunSucceeds) {
  const fs::path dir = scratch();
  const fs::path library = dir / "libhcrkin-trace.so";
  fs::copy_file(trace_library, library);
  const fs::path target = GetParam().make(dir, library);
  const bool regular = fs::is_regular_file(target);
  const std::vector<std::uint8_t> before =
      regular ? read_bytes(target) : std::vector<std::uint8_t>{};

  const std::string command = hcrhost + " run " + example + " --no-svg --lib ";
  const Result plain = run(command + real_library);
  const Result r = run(command + library.string(), {{"HCRKIN_TRACE", target.string()}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_with(r.out, "library").size(), lines_with(plain.out, "library").size());
  EXPECT_EQ(r.out.size() - lines_with(r.out, "library").at(0).size(),
            plain.out.size() - lines_with(plain.out, "library").at(0).size());
  const auto said = lines_with(r.err, "libhcrkin-trace:");
  ASSERT_EQ(said.size(), 1u) << r.err;
  EXPECT_NE(said[0].find(GetParam().message), std::string::npos) << said[0];
  EXPECT_NE(said[0].find("not recording"), std::string::npos) << said[0];
  if (regular) {
    EXPECT_TRUE(read_bytes(target) == before) << target;
  }
}

const Destination destinations[] = {
    {"the_case_file",
     [](const fs::path& dir, const fs::path&) {
       fs::copy_file(example, dir / "case.json");
       return dir / "case.json";
     },
     "a file that is not empty and not a trace (it does not start with \"HCRKTRAC\"): left as "
     "it is"},
    {"the_library_being_loaded", [](const fs::path&, const fs::path& library) { return library; },
     "a file that is not empty and not a trace"},
    {"a_fifo",
     [](const fs::path& dir, const fs::path&) {
       const fs::path fifo = dir / "fifo";
       EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
       return fifo;
     },
     "which is not a regular file: left as it is"},
    {"a_directory", [](const fs::path& dir, const fs::path&) { return dir; }, "Is a directory"},
};

INSTANTIATE_TEST_SUITE_P(Table, TraceDestination, ::testing::ValuesIn(destinations),
                         [](const auto& param) { return param.param.name; });

// An empty file and an earlier trace are recorded into; the trace is closed
// when the host unloads the library.
TEST(Recording, EmptyFileAndEarlierTraceAreRecordedInto) {
  const fs::path dir = scratch();
  const fs::path trace = dir / "run.trace";
  write_bytes(trace, {});
  for (int round = 0; round < 2; ++round) {
    const Result r = run(driver + " " + trace_library, {{"HCRKIN_TRACE", trace.string()}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    const Result info = run(hcrhost + " trace-info " + trace.string());
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(lines_with(info.out, "end      closed by the recording library when it was unloaded")
                  .size(),
              1u)
        << info.out;
  }
}

// A file that stops growing (here the process's file-size limit, as a full
// disk would): the computation goes on with the same results, stderr names
// the failure, and the trace is cut back to its last whole record, so that
// it reads to its end.
TEST(Recording, AFileThatCannotGrowEndsTheRecordingNotTheRun) {
  const fs::path dir = scratch();
  const fs::path trace = dir / "small.trace";
  const std::string command = hcrhost + " run " + example + " --no-svg --lib ";
  const Result plain = run(command + real_library);
  // 8 blocks of 512 bytes; SIGXFSZ ignored, so that the write fails with
  // EFBIG. The output goes through a pipe, outside the limit.
  const Result r =
      run("/bin/sh -c \"(trap '' XFSZ; ulimit -f 8; exec " + command + trace_library + ") | cat\"",
          {{"HCRKIN_TRACE", trace.string()}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size() - lines_with(r.out, "library").at(0).size(),
            plain.out.size() - lines_with(plain.out, "library").at(0).size());
  const auto said = lines_with(r.err, "libhcrkin-trace:");
  ASSERT_EQ(said.size(), 1u) << r.err;
  EXPECT_NE(said[0].find("cannot write the trace file " + trace.string() + ": File too large"),
            std::string::npos)
      << said[0];
  EXPECT_LE(fs::file_size(trace), 4096u);
  const Result info = run(hcrhost + " trace-info " + trace.string());
  EXPECT_EQ(info.status, 0) << info.out << info.err;
  const auto end = lines_with(info.out, "end      ");
  ASSERT_EQ(end.size(), 1u) << info.out;
  EXPECT_TRUE(end[0].find("closed early: the recording library stopped recording after ") !=
                  std::string::npos ||
              end[0].find("not closed: the file ends at byte ") != std::string::npos)
      << end[0];
  EXPECT_EQ(end[0].find("stopped while writing"), std::string::npos) << end[0];
}

TEST(TraceInfo, CountsSpanAndFirstRecords) {
  const fs::path dir = scratch();
  const fs::path trace = record_session(dir);
  const std::vector<Call> calls = read_trace(trace);
  const Result r = run(hcrhost + " trace-info " + trace.string() + " --records 2");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("records  " + std::to_string(calls.size()) + " calls"), std::string::npos)
      << r.out;
  EXPECT_EQ(lines_with(r.out, "span     first call at +").size(), 1u) << r.out;
  // The block: 'S', 'I', 'R', 'J', 'r', 'i' for two N, and the re-entered 'R'.
  EXPECT_EQ(lines_with(r.out,
                       "  QW_HCR_UKINGEQN        13  ('S': 2, 'I': 2, 'R': 3, 'J': 2, 'r': 2, "
                       "'i': 2)")
                .size(),
            1u)
      << r.out;
  EXPECT_EQ(lines_with(r.out, "  #1  QW_HCR_UKINGEQN 'S'").size(), 1u) << r.out;
  EXPECT_EQ(lines_with(r.out, "  #2  QW_HCR_UKINGEQN 'I'").size(), 1u) << r.out;
  EXPECT_TRUE(lines_with(r.out, "  #3 ").empty()) << r.out;
  EXPECT_EQ(lines_with(r.out, "KSV_EUCINDEX(\"kg/cm2\", length 6, host14 host argument 14)").size(),
            2u)
      << r.out;
}

}  // namespace
}  // namespace hcrkin::trace::test
