// The byte-wise scrambling of the connection strings in MMSZOLT.ini.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mmszolt::config {

class TEncrypt {
 public:
  TEncrypt() = delete;

  // The scrambling mask. The scrambled form is a stored format that other
  // tools read, so this value never changes. A control character keeps every
  // byte that the file could not hold (CR, LF, a leading blank or tab) out of
  // the scrambled form of printable text and of GBK text.
  static constexpr std::uint8_t Mask = 0x1F;

  // Scrambles plain text and unscrambles scrambled text: the same length, each
  // byte XOR Mask, except that the byte Mask becomes 'A' and, at the last
  // position only, Mask XOR 0x20 and 0xFF swap, so that a stored value never
  // ends in a blank the INI layer would strip.
  static std::string Scramble(std::string_view text);

  // The stored form of a plain value: its scrambled form, unless that begins
  // or ends with a blank or a tab, which the INI reader trims. Such a form is
  // stored between two bytes 0xE0 instead: today's scrambled forms never end
  // in 0xE0 (at the last position 0xFF is swapped), so every stored value
  // written before reads as it always did.
  static std::string Store(std::string_view plain);
  // The plain value of a stored form.
  static std::string Load(std::string_view stored);
};

}  // namespace mmszolt::config
