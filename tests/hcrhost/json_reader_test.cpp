// The JSON reader of hcrhost's inputs: what it accepts it reads as
// nlohmann-json's own parser does, what it refuses gets the path and line a
// reader counts by hand, at the limits exactly; messages quote values in
// bounded, terminal-safe form; non-finite numbers in output are spelled.
#include "hostlib/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "hostlib/json_output.h"

namespace hcrhost {
namespace {

using nlohmann::json;

// nested(3) is "[[[]]]": the outermost array counts as level 1, so nested(32) just fits the
// default limit.
std::string nested(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(JsonReader, ReadsWhatItAcceptsAsTheLibraryParserDoes) {
  // Chosen at the edges of what is accepted: the smallest positive double, the largest unsigned
  // and smallest signed 64-bit integers, an integer that fits neither and becomes a double, and
  // 0e-999, which is a true zero and so no underflow.
  for (const std::string& text : std::vector<std::string>{
           "{}", "[]", "0", "-0.0", "\"\\u00e9t\\u00e9\"", "[1, -2, 3.5, 1e308, 4.9e-324, 0e-999]",
           "{\"a\": {\"b\": [true, false, null]}, \"c\": \"x\"}", "18446744073709551615",
           "-9223372036854775808", "123456789012345678901234567890", nested(32)}) {
    const json expected = json::parse(text);
    const json got = read_json(text);
    EXPECT_EQ(got, expected) << text.substr(0, 60);
    // The library's == finds 1 and 1.0 equal, so the type needs a check of its own. It covers the
    // outermost value, not the elements inside it.
    EXPECT_EQ(got.type(), expected.type()) << text.substr(0, 60);
  }
}

std::string repeated(const std::string& part, int times) {
  std::string out;
  for (int k = 0; k < times; ++k) out += part;
  return out;
}

struct Refused {
  const char* name;
  // The rows lie close to the limits. 2e-324 is under half the smallest double, about 4.9e-324,
  // and so rounds to zero; "0." and 99 zeros make 101 characters, as the point counts too.
  std::string text;
  // Compared in full, so a change of wording in the reader, or in the library's parse errors, has
  // to be followed in the table.
  std::string message;  // the whole message
};

// Lines and paths counted by hand.
const Refused kRefused[] = {
    {"Overflow", "{\n\"a\": [1,\n 2,\n 1e400]}",
     "a[2]: 1e400 is out of the range of a double (line 4)"},
    {"NegativeOverflow", "{\"a\": {\"b\": -1e400}}",
     "a.b: -1e400 is out of the range of a double (line 1)"},
    // The number's end is seen only at the newline after it: still line 2.
    {"OverflowAtTheEndOfALine", "{\"a\":\n1e400\n}",
     "a: 1e400 is out of the range of a double (line 2)"},
    {"OverflowAtTheTop", "1e400", "(top level): 1e400 is out of the range of a double (line 1)"},
    {"Underflow", "[2e-324]", "[0]: 2e-324 is too small for a double: it would read as 0 (line 1)"},
    {"LongInteger", "{\"n\": " + std::string(101, '9') + "}",
     "n: a number of 101 characters (99999999999999999999...), more than the 100 a number may "
     "have (line 1)"},
    {"LongFraction", "[0." + std::string(99, '0') + "]",
     "[0]: a number of 101 characters (0.000000000000000000...), more than the 100 a number may "
     "have (line 1)"},
    {"DuplicateKey", "{\"a\": {\"b\": 1,\n\"c\": 2,\n\"b\": 3}}",
     "a.b: given twice in its object (on line 1 and again on line 3)"},
    {"DuplicateKeyAtTheTop", "{\"x\": 1, \"x\": 1}",
     "x: given twice in its object (on line 1 and again on line 1)"},
    {"OneLevelTooDeep", "[" + nested(32) + "]",
     repeated("[0]", 32) + ": nested more than 32 levels deep (line 1)"},
    // Three objects, then arrays: the 30th array is the 33rd level.
    {"DeepInAnObject", "{\"k\": {\"k\": {\"k\": " + nested(40) + "}}}",
     "k.k.k" + repeated("[0]", 29) + ": nested more than 32 levels deep (line 1)"},
    {"KeyOfControlCharacters", "{\"a\\u001b[31mb\": {\"x\": 1e999}}",
     "\"a\\u001b[31mb\".x: 1e999 is out of the range of a double (line 1)"},
    {"KeyTooLongToShow", "{\"" + std::string(1000, 'k') + "\": [1e999]}",
     // A quote and 36 of its characters, as any value is shown.
     "\"" + std::string(36, 'k') + "...[0]: 1e999 is out of the range of a double (line 1)"},
    {"Syntax", "{\"a\": {\"b\": }}",
     "not valid JSON: parse error at line 1, column 13: syntax error while parsing value - "
     "unexpected '}'; expected '[', '{', or a literal (in a)"},
    {"TrailingText", "{} x",
     "not valid JSON: parse error at line 1, column 4: syntax error while parsing value - "
     "invalid literal; last read: '{} x'; expected end of input"},
};

// Prints the name alone, since the texts can be long or hold characters that do not print well.
void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class JsonRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(JsonRefused, NamesThePathAndTheLine) {
  const Refused& c = GetParam();
  try {
    read_json(c.text);
    // Reached when the text was accepted. An exception of another type is not caught here and
    // fails the test as well.
    FAIL() << "read";
  } catch (const JsonReadError& e) {
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, JsonRefused, ::testing::ValuesIn(kRefused),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(JsonReader, ParserMessagesQuoteLittleOfTheText) {
  // The bracket, the quote and 100000 letters fill columns 1 to 100002, so the raw control
  // character stands in column 100003.
  const std::string text = "[\"" + std::string(100000, 'x') + "\x01\"]";
  try {
    read_json(text);
    FAIL() << "read";
  } catch (const JsonReadError& e) {
    const std::string message = e.what();
    EXPECT_EQ(message.rfind("not valid JSON: parse error at line 1, column 100003", 0), 0u)
        << message.substr(0, 200);
    EXPECT_LE(message.size(), 220u);
  }
}

TEST(JsonReader, LimitsCanBeSetLower) {
  JsonLimits limits;
  limits.max_depth = 2;
  limits.max_number_length = 3;
  // Exactly at both lowered limits: two levels and three characters. The next two texts each break
  // one of them, with a third level and with a number of six characters.
  EXPECT_NO_THROW(read_json("[[123]]", limits));
  EXPECT_THROW(read_json("[[[]]]", limits), JsonReadError);
  EXPECT_THROW(read_json("[1234.5]", limits), JsonReadError);
}

TEST(JsonShown, QuotesAtMostFortyCharactersOfAnyValue) {
  json deep = json::array();
  for (int k = 0; k < 10000; ++k) {  // built, not parsed: no limit
    json outer = json::array();
    // Moving hands the inner array over without a copy; copying would walk the whole depth again
    // on each of the 10000 passes.
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  const std::string deep_shown = shown(deep);
  // 37 characters and three dots make the 40 allowed. The closing brackets are never reached.
  EXPECT_EQ(deep_shown, std::string(37, '[') + "...");

  const std::string huge = shown(json(std::string(1 << 20, 'x')));
  EXPECT_EQ(huge, "\"" + std::string(36, 'x') + "...");

  EXPECT_EQ(shown(json("\x1b[2J\xc3\xa9")), "\"\\u001b[2J\\u00e9\"") << "ASCII only";
  // The library's dump throws on broken UTF-8 by default. A message about bad input must not fail
  // that way, so the byte is shown as the replacement character.
  EXPECT_EQ(shown(json("\xc3")), "\"\\ufffd\"") << "a cut UTF-8 sequence";
  EXPECT_EQ(shown(json{{"a", 1}, {"b", {1.5, "x"}}}), "{\"a\":1,\"b\":[1.5,\"x\"]}");
  EXPECT_EQ(shown(json(-1.0)), "-1.0");
}

TEST(JsonPath, QuotesKeysThatAreNotPlainNames) {
  // An empty parent is the top level and adds no dot in front.
  EXPECT_EQ(json_path("", "stream"), "stream");
  EXPECT_EQ(json_path("stream.flows", "60"), "stream.flows.60");
  EXPECT_EQ(json_path("stream.flows", " 60"), "stream.flows.\" 60\"");
  EXPECT_EQ(json_path("a", ""), "a.\"\"");
  EXPECT_EQ(json_path("a", "x.y"), "a.\"x.y\"") << "a dot in a key is not a level";
  // A number as the second argument is an array index and goes in brackets, unlike the key "60"
  // above.
  EXPECT_EQ(json_path("reactions", 3), "reactions[3]");
}

TEST(JsonOutput, SpellsNonFiniteNumbersAndNothingElse) {
  const double inf = std::numeric_limits<double>::infinity();
  json document = {{"norm", inf},
                   {"values", {1.5, -inf, std::nan(""), 0.0}},
                   {"nested", {{"x", {{"y", -inf}}}}},
                   {"count", 3},
                   {"text", "inf"},
                   {"flag", true},
                   {"none", nullptr}};
  // Changes the document in place, at any depth. Left alone, the library would write these numbers
  // as null, since JSON has no form for them.
  spell_non_finite(document);
  const json expected = {{"norm", "inf"},
                         {"values", {1.5, "-inf", "nan", 0.0}},
                         {"nested", {{"x", {{"y", "-inf"}}}}},
                         {"count", 3},
                         {"text", "inf"},
                         {"flag", true},
                         {"none", nullptr}};
  // This comparison works because the NaN has become a text; a NaN left in place would not equal
  // even itself.
  EXPECT_EQ(document, expected);
  const std::string text = document.dump();
  // The first and the last match are the same place, so the word occurs no more than once.
  EXPECT_EQ(text.find("null"), text.rfind("null")) << "only the null that was one: " << text;
}

}  // namespace
}  // namespace hcrhost
