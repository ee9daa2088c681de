// The generated tables of docs/integration.md are those the description
// produces: every section stands between its markers exactly once, with
// the generator's text, and no marker names a section that does not exist.
// scripts/gen-docs rewrites them.
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "describe_support.h"
#include "render.h"

namespace hcrkin::test {
namespace {

std::string guide() {
  std::ifstream in(std::string(HCRKIN_SOURCE_DIR) + "/docs/integration.md");
  EXPECT_TRUE(in.good());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

TEST(IntegrationGuide, GeneratedTablesAreCurrent) {
  const std::string text = guide();
  for (const describe::Section& s : describe::sections(described())) {
    const std::string begin = describe::begin_marker(s.id) + "\n";
    const std::string end = describe::end_marker(s.id);
    ASSERT_EQ(occurrences(text, begin), 1u) << s.id;
    ASSERT_EQ(occurrences(text, end), 1u) << s.id;
    const std::size_t from = text.find(begin) + begin.size();
    const std::size_t to = text.find(end);
    ASSERT_LE(from, to) << s.id;
    EXPECT_EQ(text.substr(from, to - from), describe::markdown(s))
        << "section " << s.id << " is stale: run scripts/gen-docs";
  }
}

TEST(IntegrationGuide, EveryMarkerNamesASection) {
  std::set<std::string> ids;
  for (const describe::Section& s : describe::sections(described())) ids.insert(s.id);
  const std::string text = guide();
  const std::regex marker(R"(<!-- (BEGIN|END) GENERATED describe:([a-z-]+))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), marker);
       it != std::sregex_iterator(); ++it) {
    EXPECT_TRUE(ids.contains((*it)[2])) << (*it)[0];
  }
}

}  // namespace
}  // namespace hcrkin::test
