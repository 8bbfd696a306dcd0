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
};

}  // namespace mmszolt::config
