// Case-field paths: the one way every front end names a field of a case
// file (hcrhost run --set, hcrhost sweep --set and --vary, a study's
// distributions, the fit's and the sensitivities' parameter names, the
// Python package's Case.with_changes).
//
//   "stream.pressure.value", "reactions[2].multiplier", "block_parameters[5]":
//   object keys joined by dots, array elements by [index] from 0. An element
//   may also be written as a key of digits ("block_parameters.5", as the
//   Python package's tuples give it); on an object such a key is a key
//   ("stream.flows.57").
//
// The canonical path of a field is its path in the case file. The fit has
// always named a reaction's activation energy as the reaction's,
// "reactions[i].activation_energy"; the field is the bed section's,
// "bed.reactions[i].activation_energy", and the short name is accepted
// everywhere as that field (canonical_path), so that a name one of them
// accepts all accept, and a path none of the case's fields has is refused
// by all with the same message (docs/studies.md).
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace hcrhost {

// A text from outside as a message may show it: as it is when it is short
// printable ASCII, else quoted as JSON with every other character escaped
// (ASCII only, so that it cannot send control sequences to a terminal; bytes
// that are not UTF-8 as U+FFFD) and cut to about `limit` characters. The
// case file's messages show their values the same way (json_reader.h, shown).
std::string shown_text(const std::string& text, std::size_t limit = 200);

// Whether `text` is UTF-8 (JSON can hold no other text).
bool is_utf8(std::string_view text);

// A path that names no field, or a value of another kind than the field's:
// what() is "<path>: <what was expected>", the path as shown_text shows it.
class FieldPathError : public std::runtime_error {
 public:
  FieldPathError(const std::string& path, const std::string& expected)
      : std::runtime_error(shown_text(path) + ": " + expected),
        path_(shown_text(path)),
        expected_(expected) {}
  const std::string& path() const { return path_; }  // as shown
  const std::string& expected() const { return expected_; }

 private:
  std::string path_;
  std::string expected_;
};

struct PathStep {
  bool is_index = false;  // written [i]
  std::string key;        // for a key
  std::size_t index = 0;  // for [i]
};

// The steps of a path; throws FieldPathError for one that is not a path
// (empty, malformed, or not UTF-8).
std::vector<PathStep> parse_path(const std::string& path);
// The case-file path a path names, short names resolved; throws
// FieldPathError for one that is not a path.
std::string canonical_path(const std::string& path);
// The canonical path with every key of digits written as an index: for a
// name whose digits all index arrays (a fit parameter's), so that
// "reactions.2.multiplier" reads as "reactions[2].multiplier".
std::string indexed_path(const std::string& path);
// What was expected of an index into an array of `size` elements.
std::string no_element(std::size_t size);

// The value of a setting's text: a JSON value when the text is one
// ("150", "true", "[1,2]", "\"kPa\""), else the text as a string ("bar").
nlohmann::json setting_value(const std::string& text);

// The field `path` of `root`, or nullptr.
const nlohmann::json* find_field(const nlohmann::json& root, const std::string& path);

// Sets the field `path` of `root` to `value`. The field must exist (or its
// parent object, for a key the case file's reader knows but the file leaves
// out: the case reader then decides whether it is one) and hold a value of
// the same kind (numbers for numbers, texts for texts, ...); throws
// FieldPathError naming the path as given.
void set_field(nlohmann::json& root, const std::string& path, const nlohmann::json& value);

// "path=value" split and applied; throws FieldPathError (a value that is
// not UTF-8 included).
void apply_setting(nlohmann::json& root, const std::string& item);

}  // namespace hcrhost
