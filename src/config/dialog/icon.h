// Reading a Windows icon file (.ico) for the dialog's window icon, without a
// toolkit: the entry with the most pixels, as PNG bytes or decoded from its BMP.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mmszolt::config::dialog {

struct TIconImage {
  int Width = 0;
  int Height = 0;
  std::string Png;                 // the entry's PNG bytes; empty for a BMP entry
  std::vector<std::uint8_t> Rgba;  // a BMP entry decoded, top row first, 4 bytes a pixel
};

// Throws std::runtime_error naming the file when it cannot be read or holds
// no usable image.
TIconImage ReadIcon(const std::string& path);

// The same for the bytes of an icon file.
TIconImage DecodeIcon(const std::string& bytes);

}  // namespace mmszolt::config::dialog
