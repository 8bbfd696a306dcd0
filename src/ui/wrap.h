// Line breaking for message boxes, the same on every toolkit: a text is
// broken into lines no wider than the box allows, at a blank where a line has
// one and inside a word (a path, a long channel name, a run of Chinese) where
// it has none. Each toolkit measures with its own font.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mmszolt::ui {

// A character's later code units: UTF-8 continuation bytes, UTF-16 low surrogates.
inline bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
inline bool IsContinuation(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The lines of text (its own line breaks kept) that width(line) measures at
// most maxWidth each; a single character wider than that still makes a line.
// A line broken at a blank keeps the blank at its end, so that the lines
// joined again give the text back.
template <class Char, class Measure>
std::vector<std::basic_string<Char>> WrapLines(std::basic_string_view<Char> text, int maxWidth, Measure width) {
  std::vector<std::basic_string<Char>> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(text.find(Char('\n'), start), text.size());
    std::basic_string_view<Char> paragraph = text.substr(start, end - start);
    std::size_t begin = 0, blank = std::basic_string_view<Char>::npos, pos = 0;
    while (pos < paragraph.size()) {
      std::size_t next = pos + 1;
      while (next < paragraph.size() && IsContinuation(paragraph[next])) ++next;
      if (pos > begin && width(paragraph.substr(begin, next - begin)) > maxWidth) {
        // After the last blank of the line, or before this character.
        const std::size_t cut = blank != std::basic_string_view<Char>::npos ? blank + 1 : pos;
        lines.emplace_back(paragraph.substr(begin, cut - begin));
        begin = cut;
        blank = std::basic_string_view<Char>::npos;
        continue;  // this character measured again on the new line
      }
      if (paragraph[pos] == Char(' ') || paragraph[pos] == Char('\t')) blank = pos;
      pos = next;
    }
    lines.emplace_back(paragraph.substr(begin));
    if (end >= text.size()) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace mmszolt::ui
