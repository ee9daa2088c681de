// The recording library against the real one, and hcrhost replay and
// trace-info on what it records: run as a user runs them, in processes of
// their own, since the recording library reads HCRKIN_TRACE once per process.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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
  // through the recording build, and replays bit for bit.
  const fs::path dir = scratch();
  const fs::path trace = dir / "check.trace";
  const Result check =
      run(hcrhost + " check --lib " + trace_library, {{"HCRKIN_TRACE", trace.string()}});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(lines_with(check.out, " 0 failed").size(), 1u) << check.out;
  const Result replay = run(hcrhost + " replay " + trace.string());
  EXPECT_EQ(replay.status, 0) << summary_line(replay.out) << replay.err;
  EXPECT_NE(
      summary_line(replay.out).find(" 0 with differing outputs (0 entries), 0 with diverging"),
      std::string::npos)
      << summary_line(replay.out);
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
