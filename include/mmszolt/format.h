#pragma once

#include <string>

namespace mmszolt {

// printf-style formatting into a std::string. The system's message templates are
// GBK bytes (a trail byte can be '{' or '}'), so they never go through {}-style
// formatting.
// mingw-w64 checks "printf" against the Microsoft runtime's formats, which lack
// %zu and %lld; its C++ runtime formats the GNU way (__USE_MINGW_ANSI_STDIO).
#ifdef __MINGW32__
#define MMSZOLT_PRINTF_FORMAT gnu_printf
#else
#define MMSZOLT_PRINTF_FORMAT printf
#endif
std::string Format(const char* format, ...) __attribute__((format(MMSZOLT_PRINTF_FORMAT, 1, 2)));

}  // namespace mmszolt
