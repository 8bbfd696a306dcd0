/*
 * Converts connection strings to their stored form and back: Store and Load both run Scramble, and
 * guard bytes protect forms with a blank or tab at an edge.
 */
#include "config/encrypt.h"

namespace mmszolt::config {

std::string TEncrypt::Scramble(std::string_view text) {
  // 0x1F XOR 0x20 is 0x3F, '?', the one byte that would scramble to a blank.
  constexpr unsigned char blankSource = Mask ^ 0x20;
  std::string result(text.size(), '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    unsigned char out;
    if (byte == Mask)
      out = 'A';  // keeps a NUL out of the stored form
    else if (i + 1 == text.size() && byte == blankSource)
      out = 0xFF;
    else if (i + 1 == text.size() && byte == 0xFF)
      out = blankSource;
    else
      out = byte ^ Mask;
    result[i] = static_cast<char>(out);
  }
  return result;
}

namespace {

constexpr char Guard = '\xE0';

bool Trimmed(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string TEncrypt::Store(std::string_view plain) {
  std::string scrambled = Scramble(plain);
  // "?a" scrambles to a blank and '~', so it is stored as E0 20 7E E0.
  if (scrambled.empty() || (!Trimmed(scrambled.front()) && !Trimmed(scrambled.back()))) return scrambled;
  return Guard + scrambled + Guard;
}

std::string TEncrypt::Load(std::string_view stored) {
  // A lone 0xE0 is no pair of guards; size() - 2 would wrap around on it.
  if (stored.size() >= 2 && stored.front() == Guard && stored.back() == Guard)
    return Scramble(stored.substr(1, stored.size() - 2));
  return Scramble(stored);
}

}  // namespace mmszolt::config
