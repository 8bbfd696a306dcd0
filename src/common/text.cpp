/*
 * Trims, folds and compares byte strings without consulting the locale, and parses integers,
 * keeping no state between calls. Both trimming functions pass their own byte test to one shared
 * loop.
 */
#include "common/text.h"

#include <charconv>

namespace mmszolt {

namespace {

// For text made up of cut bytes alone, the first loop moves begin up to end, the second has
// nothing left to do and the result is empty.
template <typename Cut>
std::string TrimIf(std::string_view text, Cut cut) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && cut(text[begin])) ++begin;
  while (end > begin && cut(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

}  // namespace

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = UpperAscii(c);
  return result;
}

std::string LowerAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return result;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

std::string Trim(std::string_view text) {
  // Where char is signed, a GBK byte such as 0xB0 is negative and would pass as a blank without
  // the cast.
  return TrimIf(text, [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
}

std::string TrimBlanks(std::string_view text) {
  return TrimIf(text, [](char c) { return c == ' ' || c == '\t'; });
}

std::optional<std::int64_t> ParseInteger(std::string_view text) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') {
    ++first;  // from_chars takes only '-'
    // Otherwise "+-5" would be read as -5.
    if (first != last && *first == '-') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  // from_chars stops at the first byte that is no digit: "12a" gives 12 with end before last, and
  // is refused.
  if (first == last || error != std::errc() || end != last) return std::nullopt;
  return value;
}

}  // namespace mmszolt
