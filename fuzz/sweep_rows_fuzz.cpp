// The merge of sweep shards (hcrhost merge) on arbitrary bytes: the input,
// cut at its first NUL byte into two shards' texts, either merges into a
// table no longer than both or is refused with a StudyError whose message
// is of bounded length. Anything else (another exception, a crash, a
// sanitizer report) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "study/study.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = text.find('\0');
  std::vector<std::pair<std::string, std::string>> shards{{"shard1.csv", text.substr(0, cut)}};
  if (cut != std::string::npos) shards.emplace_back("shard2.csv", text.substr(cut + 1));
  try {
    const std::string merged = hcrhost::study::merge_outputs(shards);
    require(merged.size() <= text.size() + 1);
  } catch (const hcrhost::study::StudyError& e) {
    require(std::string(e.what()).size() < 2000);
  }
  return 0;
}
