// Line breaking of message-box texts, measured here with a fixed width per
// character (10 pixels, a Chinese one 20).
#include "ui/wrap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mmszolt::ui {
namespace {

int Width(std::string_view utf8) {
  int w = 0;
  for (char c : utf8)
    if (!IsContinuation(c)) w += static_cast<unsigned char>(c) >= 0x80 ? 20 : 10;
  return w;
}

std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

TEST(WrapLines, BreaksAtBlanksElseInsideWords) {
  struct Case {
    std::string Text;
    int Max;
    std::vector<std::string> Lines;
  };
  const Case cases[] = {
      {"short", 100, {"short"}},
      {"", 100, {""}},
      {"one two three", 80, {"one two ", "three"}},
      {"abcdefghij", 40, {"abcd", "efgh", "ij"}},          // no blank: inside the word
      {"ab cdefghijkl", 50, {"ab ", "cdefg", "hijkl"}},    // the word longer than a line
      {"line1\nline two", 60, {"line1", "line ", "two"}},  // own breaks kept
      {U8(u8"确实要删除通道吗"), 60, {U8(u8"确实要"), U8(u8"删除通"), U8(u8"道吗")}},
      {"x", 5, {"x"}},  // a character wider than the line still makes one
  };
  for (const Case& c : cases) {
    const auto lines = WrapLines<char>(c.Text, c.Max, Width);
    EXPECT_EQ(lines, c.Lines) << c.Text;
    for (const auto& line : lines) EXPECT_TRUE(Width(line) <= c.Max || line.size() <= 4) << line;
  }
}

TEST(WrapLines, ALongNameGivesLinesThatJoinToTheText) {
  const std::string name(300, 'N');
  const std::string text = U8(u8"确实要删除通道") + name + U8(u8"吗？");
  const auto lines = WrapLines<char>(text, 683, Width);
  ASSERT_GT(lines.size(), 4u);
  std::string joined;
  for (const auto& line : lines) {
    EXPECT_LE(Width(line), 683);
    joined += line;
  }
  EXPECT_EQ(joined, text);
}

TEST(WrapLines, CountsUtf16SurrogatePairsAsOneCharacter) {
  const std::wstring text =
      L"ab\xD83D\xDE00"
      L"cd";
  const auto lines = WrapLines<wchar_t>(text, 20, [](std::wstring_view s) {
    int w = 0;
    for (wchar_t c : s) w += IsContinuation(c) ? 0 : 10;
    return w;
  });
  EXPECT_EQ(lines, (std::vector<std::wstring>{L"ab",
                                              L"\xD83D\xDE00"
                                              L"c",
                                              L"d"}));
}

}  // namespace
}  // namespace mmszolt::ui
