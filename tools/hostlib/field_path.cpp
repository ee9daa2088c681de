/*
 * Reads a field's path as a list of steps and walks a JSON tree by them to find, replace or add
 * one value. Lookups and writes both start from canonical_steps, so a short name means the same
 * field to each; apply_setting splits "path=value" and hands the halves to set_field. A malformed
 * path throws before the tree is touched. A well-formed path that cannot be followed gives nullptr
 * from find_field and, except for a new last key of an object, an exception from set_field.
 */
#include "hostlib/field_path.h"

#include <array>

#include "hostlib/json_reader.h"

namespace hcrhost {

using nlohmann::json;

namespace {

// The short names: an array of the case whose entries the bed section
// extends, entry for entry, and the bed's field of an entry that is named
// as the entry's own.
struct ShortName {
  const char* array;    // "reactions"
  const char* section;  // "bed": the field is <section>.<array>[i].<field>
  const char* field;    // "activation_energy"
};
constexpr std::array<ShortName, 1> kShortNames{{{"reactions", "bed", "activation_energy"}}};

// Nine digits at most, so that std::stoul cannot overflow on an accepted text (999999999 fits 32
// bits); a longer run of digits stays an ordinary key.
bool digits(const std::string& s) {
  if (s.empty() || s.size() > 9) return false;
  for (const char ch : s)
    if (ch < '0' || ch > '9') return false;
  return true;
}

// An index step, or a key of digits, which names an element of an array.
bool element(const PathStep& step, const json& node, std::size_t& index) {
  // False also for an [i] step on something that is not an array, so a caller has to test
  // step.is_index before treating the step as a key.
  if (!node.is_array()) return false;
  if (step.is_index) {
    index = step.index;
    return true;
  }
  if (!digits(step.key)) return false;
  index = std::stoul(step.key);
  return true;
}

std::string path_text(const std::vector<PathStep>& steps) {
  std::string out;
  for (const PathStep& s : steps) {
    if (s.is_index) {
      out += "[" + std::to_string(s.index) + "]";
    } else {
      out += (out.empty() ? "" : ".") + s.key;
    }
  }
  return out;
}

std::vector<PathStep> canonical_steps(const std::string& path) {
  std::vector<PathStep> steps = parse_path(path);
  // "reactions[2].activation_energy" and "reactions.2.activation_energy" have three steps and gain
  // "bed" in front; the full path has four and passes through unchanged.
  for (const ShortName& n : kShortNames) {
    const bool entry = steps.size() == 3 && !steps[0].is_index && steps[0].key == n.array &&
                       (steps[1].is_index || digits(steps[1].key)) && !steps[2].is_index &&
                       steps[2].key == n.field;
    if (entry) steps.insert(steps.begin(), PathStep{false, n.section, 0});
  }
  return steps;
}

const char* kind(const json& v) {
  if (v.is_number()) return "a number";
  if (v.is_string()) return "a text";
  if (v.is_boolean()) return "true or false";
  if (v.is_array()) return "an array";
  if (v.is_object()) return "an object";
  return "null";
}

}  // namespace

std::string shown_text(const std::string& text, std::size_t limit) {
  bool plain = text.size() <= limit;
  for (const char c : text) plain = plain && c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
  if (plain) return text;
  // One byte past the limit is kept, so that an overlong text is still longer than the limit when
  // shown receives it.
  return shown(json(text.substr(0, limit + 1)), limit);
}

bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = 0;
    char32_t cp = 0;
    // C0 and C1 could only start overlong forms and F5 to FF only values past U+10FFFF, so they
    // fail here along with stray continuation bytes.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= text.size()) return false;
      const auto t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    // No overlong form, no surrogate, nothing past U+10FFFF.
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

std::vector<PathStep> parse_path(const std::string& path) {
  std::vector<PathStep> steps;
  std::size_t i = 0;
  // Does not return, which the checks below rely on: the code after each one assumes that its
  // condition was false.
  auto bad = [&](const std::string& what) {
    throw FieldPathError(path, "not a case-field path (" + what + ")");
  };
  if (path.empty()) bad("empty");
  if (!is_utf8(path)) bad("not UTF-8");
  while (i < path.size()) {
    if (path[i] == '[') {
      const std::size_t close = path.find(']', i);
      if (close == std::string::npos || close == i + 1) bad("an index needs digits in [ ]");
      std::size_t index = 0;
      for (std::size_t k = i + 1; k < close; ++k) {
        if (path[k] < '0' || path[k] > '9' || close - i - 1 > 9) bad("an index is a number");
        index = index * 10 + static_cast<std::size_t>(path[k] - '0');
      }
      steps.push_back({true, {}, index});
      i = close + 1;
    } else {
      std::size_t end = i;
      while (end < path.size() && path[end] != '.' && path[end] != '[') ++end;
      if (end == i) bad("an empty key");
      steps.push_back({false, path.substr(i, end - i), 0});
      i = end;
    }
    // The dot is consumed after a step, so the second dot of "a..b" meets the empty-key check. A
    // trailing dot has to be caught here, because the loop would end without noticing it.
    if (i < path.size() && path[i] == '.') {
      ++i;
      if (i == path.size()) bad("ends with a dot");
    }
  }
  return steps;
}

std::string canonical_path(const std::string& path) { return path_text(canonical_steps(path)); }

// Works on the text alone, with no case to consult: "stream.flows.57" becomes "stream.flows[57]"
// too, which find_field does not follow into an object.
std::string indexed_path(const std::string& path) {
  std::vector<PathStep> steps = canonical_steps(path);
  for (PathStep& s : steps) {
    if (!s.is_index && digits(s.key)) s = {true, {}, std::stoul(s.key)};
  }
  return path_text(steps);
}

std::string no_element(std::size_t size) {
  return "names no field of the case (the array has " + std::to_string(size) + " elements)";
}

json setting_value(const std::string& text) {
  try {
    return read_json(text);
  } catch (const JsonReadError&) {
    return json(text);
  }
}

// The pointer leads into `root` and holds only while that part of the tree is left alone. A
// malformed path still throws.
const json* find_field(const json& root, const std::string& path) {
  const json* node = &root;
  for (const PathStep& step : canonical_steps(path)) {
    std::size_t index = 0;
    if (element(step, *node, index)) {
      if (index >= node->size()) return nullptr;
      node = &(*node)[index];
    } else {
      if (step.is_index || !node->is_object()) return nullptr;
      const auto it = node->find(step.key);
      if (it == node->end()) return nullptr;
      node = &*it;
    }
  }
  return node;
}

void set_field(json& root, const std::string& path, const json& value) {
  const std::vector<PathStep> steps = canonical_steps(path);
  json* node = &root;
  for (std::size_t s = 0; s < steps.size(); ++s) {
    const PathStep& step = steps[s];
    const bool last = s + 1 == steps.size();
    std::size_t index = 0;
    // An [i] step enters this branch even when the node is not an array, to reach the message that
    // says so; element is then skipped, hence the index is taken from the step below.
    if (step.is_index || element(step, *node, index)) {
      if (step.is_index) index = step.index;
      if (!node->is_array() || index >= node->size()) {
        throw FieldPathError(path, node->is_array() ? no_element(node->size())
                                                    : "names no field of the case (not an "
                                                      "array there)");
      }
      node = &(*node)[index];
    } else {
      if (!node->is_object()) throw FieldPathError(path, "names no field of the case");
      auto it = node->find(step.key);
      if (it == node->end()) {
        // A field the file leaves out may be given when its parent exists;
        // the case reader then decides whether it is one.
        if (!last) throw FieldPathError(path, "names no field of the case");
        (*node)[step.key] = value;
        return;
      }
      node = &*it;
    }
  }
  // Integers and reals count as one kind, so 150 may replace 1.5. A field holding null matches
  // nothing here and refuses every value. The tree is still unchanged when this throws.
  const bool same =
      (node->is_number() && value.is_number()) || (node->is_string() && value.is_string()) ||
      (node->is_boolean() && value.is_boolean()) || (node->is_array() && value.is_array()) ||
      (node->is_object() && value.is_object());
  if (!same)
    throw FieldPathError(path, std::string("expected ") + kind(*node) + ", got " + shown(value));
  *node = value;
}

void apply_setting(json& root, const std::string& item) {
  // The first '=' splits, so a value may contain further ones but a path cannot contain any.
  const std::size_t eq = item.find('=');
  if (eq == std::string::npos) throw FieldPathError(item, "expected path=value");
  const std::string value = item.substr(eq + 1);
  if (!is_utf8(value)) throw FieldPathError(item.substr(0, eq), "the value is not UTF-8");
  set_field(root, item.substr(0, eq), setting_value(value));
}

}  // namespace hcrhost
