// Reading JSON that comes from outside (case files, standard input) into a
// value only when the value says exactly what the text says: a number the
// text gives must fit a double (1e999 does not, nor 1e-999, which would read
// as 0), a key may appear once in its object, and nesting and number length
// stay within limits far above what a case needs, so that a hostile text
// cannot exhaust the stack or the memory of whatever walks the value later.
// A text that breaks a rule stops the reading with one message naming the
// place: the JSON path and the line.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace hcrhost {

struct JsonLimits {
  // Levels of objects and arrays, the outermost being 1. A case file uses 4.
  std::size_t max_depth = 32;
  // Characters of one number as written. printf's "%.17g" of any double
  // takes at most 24.
  std::size_t max_number_length = 100;
};

// The one problem that stopped the reading, as "place: what (line N)"; the
// place is the JSON path ("stream.flows.4", "reactions[2]", "(top level)"),
// or "not valid JSON: ..." with the parser's line and column.
class JsonReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The value of `text`; throws JsonReadError.
nlohmann::json read_json(std::string_view text, const JsonLimits& limits = {});

// `path` followed by `key` as the messages write a JSON path: a key of
// letters, digits and underscores as it is ("stream.flows.4"), any other
// quoted and escaped ("stream.flows.\"060\""), and a long one cut.
std::string json_path(const std::string& path, const std::string& key);
// `path` followed by an array index: "reactions[3]".
std::string json_path(const std::string& path, std::size_t index);

// At most about `limit` characters of `value` as JSON, ASCII only (so that a
// text from the file cannot send control sequences to a terminal), cut with
// "..." where longer. Walks only as much of the value as it shows, so that a
// deep or huge value costs no more than a small one.
std::string shown(const nlohmann::json& value, std::size_t limit = 40);

}  // namespace hcrhost
