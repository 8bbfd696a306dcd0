// The Oracle schemas as SQL*Plus reads them (there is no Oracle server here):
// text columns sized in characters, and no text longer than SQL takes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "support/testdb.h"

namespace mmszolt::test {
namespace {

// The file without its comments (a "--" outside a quoted text ends a line).
std::string WithoutComments(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  std::string out;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') quoted = !quoted;
    if (!quoted && text.compare(i, 2, "--") == 0) {
      i = text.find('\n', i);
      if (i == std::string::npos) break;
    }
    out += text[i];
  }
  return out;
}

TEST(OracleSchema, TextsAreSizedInCharactersAndFitSql) {
  for (const char* file : {"service.sql", "gateway.sql"}) {
    SCOPED_TRACE(file);
    const std::string text = WithoutComments(SourceDir() + "/sql/oracle/" + file);
    const std::regex sized(R"(varchar2\s*\(\s*(\d+)\s*(\w*)\s*\))", std::regex::icase);
    int columns = 0;
    for (std::sregex_iterator m(text.begin(), text.end(), sized), end; m != end; ++m, ++columns) {
      // n bytes would hold a third of n Chinese characters in AL32UTF8.
      EXPECT_EQ((*m)[2].str(), "char") << m->str();
      // SQL under MAX_STRING_SIZE=STANDARD takes no text above 4,000 bytes.
      EXPECT_LE(std::stoi((*m)[1].str()), 4000) << m->str();
    }
    EXPECT_GT(columns, 10);
  }
}

}  // namespace
}  // namespace mmszolt::test
