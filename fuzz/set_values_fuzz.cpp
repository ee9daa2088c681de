// The option values of --set and --vary (hcrhost run, sweep; the Python
// package's field paths) on arbitrary bytes: the input's first line is a
// --set item applied to a small case document, the rest a --vary text read
// with a budget of 1000 values. Each is applied or refused with
// FieldPathError or StudyError, a message of bounded length; a document
// that took a setting can still be written as JSON (no text that is not
// UTF-8 got in). Anything else (another exception, a crash, a sanitizer
// report, memory beyond the budget) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "hostlib/field_path.h"
#include "study/study.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

const nlohmann::json& document() {
  static const nlohmann::json d = nlohmann::json::parse(R"({
    "title": "t", "stream": {"pressure": {"value": 150.0, "unit": "bar"}, "flows": {"4": 1.0}},
    "block_parameters": [0.1, 0.2], "reactions": [{"number": 1, "multiplier": 1.0}],
    "bed": {"stages": 3}})");
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = text.find('\n');
  const std::string item = text.substr(0, nl);
  const std::string vary = nl == std::string::npos ? std::string() : text.substr(nl + 1);
  nlohmann::json root = document();
  try {
    hcrhost::apply_setting(root, item);
    (void)root.dump();  // throws for text that is not UTF-8
  } catch (const hcrhost::FieldPathError& e) {
    require(std::string(e.what()).size() < 2000);
  }
  try {
    const hcrhost::study::Axis axis = hcrhost::study::parse_vary(vary, 1000);
    require(!axis.values.empty() && axis.values.size() <= 1000);
    (void)nlohmann::json(axis.path).dump();
  } catch (const hcrhost::study::StudyError& e) {
    require(std::string(e.what()).size() < 2000);
  } catch (const hcrhost::FieldPathError& e) {
    require(std::string(e.what()).size() < 2000);
  }
  return 0;
}
