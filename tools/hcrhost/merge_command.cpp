// hcrhost merge [--output OUT] SHARD...: joins the outputs of the shards of
// one sweep (hcrhost sweep --shard K/N) into the table a single run of the
// sweep writes, row for row as the shards wrote them.
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "hostlib/input_file.h"
#include "hostlib/side_file.h"
#include "study/study.h"

namespace hcrhost {

namespace {

struct MergeCommand {
  std::vector<std::string> shards;
  std::string output;  // empty: standard output
};

constexpr const char* kName = "hcrhost merge";
// A shard's output is at most this long (a million rows of a few hundred
// characters).
constexpr std::size_t kMaxShardBytes = std::size_t{1} << 32;

int run_merge(const MergeCommand& command) {
  std::vector<NamedFile> inputs;
  for (const auto& path : command.shards) inputs.push_back({"the shard " + shown_text(path), path});
  if (const auto clash = side_file_clash(inputs, {{"--output", command.output}})) {
    std::cerr << kName << ": " << *clash << "\n";
    return kExitBadInput;
  }
  std::vector<std::pair<std::string, std::string>> texts;
  for (const auto& given : command.shards) {
    const std::string path = shown_text(given);
    InputFile f = read_input_file(given, kMaxShardBytes);
    switch (f.problem) {
      case InputFile::Problem::none:
        break;
      case InputFile::Problem::not_regular:
        std::cerr << kName << ": " << path << ": not a regular file (a shard's output is one)\n";
        return kExitBadInput;
      case InputFile::Problem::too_long:
        std::cerr << kName << ": " << path << ": longer than a shard's output may be\n";
        return kExitBadInput;
      case InputFile::Problem::cannot_open:
      case InputFile::Problem::read_failed:
        std::cerr << kName << ": " << path << ": cannot be read: " << f.reason << "\n";
        return kExitBadInput;
    }
    texts.emplace_back(given, std::move(f.text));
  }
  std::string merged;
  try {
    merged = study::merge_outputs(texts);
  } catch (const study::StudyError& e) {
    std::cerr << kName << ": " << e.what() << "\n";
    return kExitBadInput;
  }
  if (command.output.empty()) {
    std::cout << merged << std::flush;
  } else if (const auto why = write_side_file(command.output, merged)) {
    // The merged table is made: it goes to standard output rather than be lost.
    std::cout << merged << std::flush;
    std::cerr << kName << ": " << shown_text(command.output) << ": not written: " << *why
              << " (the rows are on standard output)\n";
    return kExitSideFileNotWritten;
  }
  return 0;
}

}  // namespace

Subcommand add_merge_command(CLI::App& app) {
  auto command = std::make_shared<MergeCommand>();
  auto* sub = app.add_subcommand("merge", "join the shards of a sweep into one table");
  sub->add_option("shards", command->shards, "the shards' outputs (CSV or JSON Lines)")->required();
  sub->add_option("--output", command->output, "write the table to this file (default: stdout)");
  sub->footer("Example:\n  hcrhost merge --output sweep.csv shard1.csv shard2.csv shard3.csv");
  return {sub, [command] { return run_merge(*command); }};
}

}  // namespace hcrhost
