#pragma once

#include <string>

namespace mmszolt {

// printf-style formatting into a std::string. The system's message templates are
// GBK bytes (a trail byte can be '{' or '}'), so they never go through {}-style
// formatting.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace mmszolt
