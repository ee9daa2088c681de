#include "hostlib/json_reader.h"

#include <cstdio>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

namespace hcrhost {

using nlohmann::json;

namespace {

// An input iterator over the text that records, in one place shared by all
// its copies, the farthest character the parser has read: the parser hands
// its events over without a position, and this is where the line of a
// problem comes from.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator(const char* at, const char** farthest) : at_(at), farthest_(farthest) {}
  reference operator*() const { return *at_; }
  TrackingIterator& operator++() {
    ++at_;
    if (at_ > *farthest_) *farthest_ = at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  const char** farthest_;
};

// Line numbers of positions that only move forward, counted once.
class LineCounter {
 public:
  explicit LineCounter(const char* begin) : counted_(begin) {}
  // The line of the character at `at`.
  std::size_t line_of(const char* at) {
    for (; counted_ < at; ++counted_) {
      if (*counted_ == '\n') ++line_;
    }
    return line_;
  }

 private:
  const char* counted_;
  std::size_t line_ = 1;
};

bool plain_key(const std::string& key) {
  if (key.empty() || key.size() > 40) return false;
  for (const char c : key) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

// Printable ASCII only: the parser's messages quote the text they stopped at.
std::string printable(std::string_view text, std::size_t limit) {
  std::string out;
  for (const char c : text) {
    if (out.size() >= limit) {
      out += "...";
      break;
    }
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) {
      out += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
      out += escaped;
    }
  }
  return out;
}

void show_string(const std::string& s, std::string& out, std::size_t limit) {
  // Only as much of a long text as can be shown; a cut through a UTF-8
  // sequence is written as U+FFFD.
  const json part = s.substr(0, limit + 1);
  out += part.dump(-1, ' ', true, json::error_handler_t::replace);
}

void show(const json& v, std::string& out, std::size_t limit) {
  if (out.size() > limit) return;
  if (v.is_object()) {
    out += '{';
    for (auto it = v.begin(); it != v.end() && out.size() <= limit; ++it) {
      if (it != v.begin()) out += ',';
      show_string(it.key(), out, limit);
      out += ':';
      show(it.value(), out, limit);
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    for (auto it = v.begin(); it != v.end() && out.size() <= limit; ++it) {
      if (it != v.begin()) out += ',';
      show(*it, out, limit);
    }
    out += ']';
  } else if (v.is_string()) {
    show_string(v.get_ref<const std::string&>(), out, limit);
  } else {
    out += v.dump();
  }
}

// Builds the value from the parser's events (nlohmann's SAX interface) and
// stops at the first event that breaks a rule. The containers being filled
// are held by pointer: a container's own place in its parent does not move
// while it is open, as the parent grows only after it is closed.
class Builder {
 public:
  Builder(const char* begin, const char** farthest, const JsonLimits& limits)
      : farthest_(farthest), lines_(begin), begin_(begin), limits_(limits) {}

  json root;
  std::string error;  // the rule that stopped the reading

  bool null() { return value(nullptr); }
  bool boolean(bool b) { return value(b); }
  bool number_integer(json::number_integer_t i) { return value(i); }
  bool number_unsigned(json::number_unsigned_t u) { return value(u); }
  bool number_float(json::number_float_t d, const json::string_t& token) {
    if (token.size() > limits_.max_number_length) return too_long(token);
    if (d == 0.0 && nonzero_mantissa(token)) {
      return stop(next_place(), token + " is too small for a double: it would read as 0");
    }
    return value(d);
  }
  bool string(json::string_t& s) { return value(std::move(s)); }
  bool binary(json::binary_t&) { return stop(next_place(), "binary values are not JSON"); }

  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool key(json::string_t& k) {
    Frame& f = frames_.back();
    const std::size_t line = line_now();
    const auto [first, inserted] = f.key_lines.emplace(k, line);
    if (!inserted) {
      error = json_path(f.path, k) + ": given twice in its object (on line " +
              std::to_string(first->second) + " and again on line " + std::to_string(line) + ")";
      return false;
    }
    f.key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(json::value_t::array); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string& last_token,
                   const nlohmann::detail::exception& e) {
    if (e.id == 406) {  // a number beyond the range of a double
      if (last_token.size() > limits_.max_number_length) return too_long(last_token);
      return stop(next_place(), last_token + " is out of the range of a double");
    }
    // The parser's own message has the line and column; it is cut where it
    // quotes a long stretch of the text.
    std::string message = e.what();
    if (const auto at = message.find("] "); at != std::string::npos) message.erase(0, at + 2);
    error = "not valid JSON: " + printable(message, 200);
    if (!frames_.empty() && !frames_.back().path.empty()) {
      error += " (in " + frames_.back().path + ")";
    }
    return false;
  }

 private:
  struct Frame {
    json* container;
    std::string path;  // of the container
    std::string key;   // of the member being read, in an object
    std::map<std::string, std::size_t> key_lines;
  };

  static std::string place(const std::string& path) { return path.empty() ? "(top level)" : path; }

  // The path of the value the next event gives.
  std::string next_place() const {
    if (frames_.empty()) return "(top level)";
    const Frame& f = frames_.back();
    return f.container->is_array() ? json_path(f.path, f.container->size())
                                   : json_path(f.path, f.key);
  }

  // The line of the last character the parser has read (a number's end is
  // known only from the character after it, so that one is not counted).
  std::size_t line_now() {
    const char* last = *farthest_ > begin_ ? *farthest_ - 1 : begin_;
    return lines_.line_of(last);
  }

  bool stop(const std::string& where, const std::string& what) {
    error = place(where) + ": " + what + " (line " + std::to_string(line_now()) + ")";
    return false;
  }

  bool too_long(const std::string& token) {
    return stop(next_place(), "a number of " + std::to_string(token.size()) + " characters (" +
                                  token.substr(0, 20) + "...), more than the " +
                                  std::to_string(limits_.max_number_length) + " a number may have");
  }

  static bool nonzero_mantissa(const std::string& token) {
    for (const char c : token) {
      if (c == 'e' || c == 'E') break;
      if (c >= '1' && c <= '9') return true;
    }
    return false;
  }

  // Puts `v` where the next value goes and returns where it is.
  json* put(json&& v) {
    if (frames_.empty()) {
      root = std::move(v);
      return &root;
    }
    Frame& f = frames_.back();
    if (f.container->is_array()) {
      f.container->push_back(std::move(v));
      return &f.container->back();
    }
    json& slot = (*f.container)[f.key];
    slot = std::move(v);
    return &slot;
  }

  bool value(json&& v) {
    put(std::move(v));
    return true;
  }

  bool open(json::value_t type) {
    if (frames_.size() >= limits_.max_depth) {
      return stop(next_place(),
                  "nested more than " + std::to_string(limits_.max_depth) + " levels deep");
    }
    std::string path = frames_.empty() ? std::string() : next_place();
    json* container = put(json(type));
    frames_.push_back({container, std::move(path), {}, {}});
    return true;
  }

  bool close() {
    frames_.pop_back();
    return true;
  }

  const char** farthest_;
  LineCounter lines_;
  const char* begin_;
  const JsonLimits& limits_;
  std::vector<Frame> frames_;
};

}  // namespace

json read_json(std::string_view text, const JsonLimits& limits) {
  const char* begin = text.data();
  const char* farthest = begin;
  Builder builder(begin, &farthest, limits);
  const bool ok = json::sax_parse(TrackingIterator(begin, &farthest),
                                  TrackingIterator(begin + text.size(), &farthest), &builder);
  if (!ok) throw JsonReadError(builder.error.empty() ? "not valid JSON" : builder.error);
  return std::move(builder.root);
}

std::string json_path(const std::string& path, const std::string& key) {
  std::string shown_key;
  if (plain_key(key)) {
    shown_key = key;
  } else {
    show_string(key, shown_key, 40);
    if (shown_key.size() > 40) shown_key = shown_key.substr(0, 37) + "...";
  }
  return path.empty() ? shown_key : path + "." + shown_key;
}

std::string json_path(const std::string& path, std::size_t index) {
  return path + "[" + std::to_string(index) + "]";
}

std::string shown(const json& value, std::size_t limit) {
  std::string s;
  show(value, s, limit);
  if (s.size() > limit) s = s.substr(0, limit - 3) + "...";
  return s;
}

}  // namespace hcrhost
