// The small text helpers of every module: ASCII case, comparing without case,
// trimming and strict integer parsing. Texts are GBK bytes: only the ASCII
// letters change case, and no byte of a GBK character is taken for a blank.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mmszolt {

char UpperAscii(char c);
std::string UpperAscii(std::string_view text);
std::string LowerAscii(std::string_view text);

// Equal but for the case of ASCII letters.
bool SameText(std::string_view a, std::string_view b);

// Without leading and trailing bytes up to 0x20 (blanks and control bytes), as
// the platform's Trim.
std::string Trim(std::string_view text);
// Without leading and trailing blanks and tabs only, as the profile functions
// read INI lines.
std::string TrimBlanks(std::string_view text);

// The whole text as a decimal integer, with an optional sign ('+' or '-', not
// both); nullopt for anything else or a value out of range.
std::optional<std::int64_t> ParseInteger(std::string_view text);

}  // namespace mmszolt
