// Reading zqico.ico: BMP entries decoded, PNG entries handed on, bad files refused.
#include "config/dialog/icon.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "dialog/dialog_fixture.h"

namespace mmszolt::config::dialog {
namespace {

// Appends the low 16 bits of v, low byte first as ICO and BMP fields require; higher bits are
// dropped, which Put32 relies on when it splits its value into two halves.
void Put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8 & 0xff);
}
void Put32(std::string& s, unsigned v) {
  Put16(s, v & 0xffff);
  Put16(s, v >> 16);
}

// Width, Height and Bits go only into the directory record; Data is copied verbatim, so a test can
// pair a record with a DIB, a PNG or broken bytes.
struct TEntry {
  int Width, Height, Bits;
  std::string Data;
};

// An icon file holding the given entries.
std::string Ico(const std::vector<TEntry>& entries) {
  std::string out;
  Put16(out, 0);
  Put16(out, 1);
  Put16(out, static_cast<unsigned>(entries.size()));
  // Image data starts after the 6-byte header and one 16-byte record per entry, so two entries put
  // the first image at 38. The data loop below must keep the order of the records, or these
  // offsets point at the wrong image.
  std::size_t offset = 6 + 16 * entries.size();
  for (const TEntry& e : entries) {
    // One byte per dimension: 256 wraps to 0, which is how the format writes it.
    out += static_cast<char>(e.Width & 0xff);
    out += static_cast<char>(e.Height & 0xff);
    out += '\0';
    out += '\0';
    Put16(out, 1);
    Put16(out, static_cast<unsigned>(e.Bits));
    Put32(out, static_cast<unsigned>(e.Data.size()));
    Put32(out, static_cast<unsigned>(offset));
    offset += e.Data.size();
  }
  for (const TEntry& e : entries) out += e.Data;
  return out;
}

std::string DibHeader(int width, int height, int bits, unsigned colours = 0) {
  std::string h;
  Put32(h, 40);
  Put32(h, static_cast<unsigned>(width));
  // An icon's DIB counts the colour rows and the mask rows together, hence twice the visible
  // height.
  Put32(h, static_cast<unsigned>(height * 2));
  Put16(h, 1);
  Put16(h, static_cast<unsigned>(bits));
  Put32(h, 0);
  Put32(h, 0);
  Put32(h, 0);
  Put32(h, 0);
  Put32(h, colours);
  Put32(h, 0);
  return h;
}

// Returns R, G, B, A of one pixel, with y counted from the top row. Nothing is bounds-checked, so
// x and y must lie inside the decoded image.
std::vector<std::uint8_t> Pixel(const TIconImage& image, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * image.Width + x) * 4;
  return {image.Rgba.begin() + at, image.Rgba.begin() + at + 4};
}

using Rgba = std::vector<std::uint8_t>;

TEST(IconFile, Decodes32BitEntriesWithTheirAlphaTopRowFirst) {
  // 2x2, rows bottom-up, each pixel 0xAARRGGBB; the mask rows follow (ignored: alpha is present).
  std::string dib = DibHeader(2, 2, 32);
  // Put32 stores 0x800000ff as ff 00 00 80, that is blue, green, red, alpha: a half-transparent
  // blue.
  for (unsigned argb : {0x800000ffu, 0xff00ff00u, 0xffff0000u, 0x40ffffffu}) Put32(dib, argb);
  // Two mask rows of 4 bytes with every bit set would make the whole image transparent if the mask
  // were applied.
  dib += std::string(8, '\xff');
  const TIconImage image = DecodeIcon(Ico({{2, 2, 32, dib}}));
  ASSERT_EQ(image.Width, 2);
  ASSERT_EQ(image.Height, 2);
  EXPECT_TRUE(image.Png.empty());
  EXPECT_EQ(Pixel(image, 0, 1), (Rgba{0, 0, 0xff, 0x80}));  // bottom row first in the file
  EXPECT_EQ(Pixel(image, 1, 1), (Rgba{0, 0xff, 0, 0xff}));
  EXPECT_EQ(Pixel(image, 0, 0), (Rgba{0xff, 0, 0, 0xff}));
  EXPECT_EQ(Pixel(image, 1, 0), (Rgba{0xff, 0xff, 0xff, 0x40}));
}

TEST(IconFile, TakesTransparencyFromTheMaskWithoutAlpha) {
  // 1-bit, palette black and white, 2x2: bottom row "white black", top row "black white".
  std::string dib = DibHeader(2, 2, 1, 2);
  // Two palette entries, matching the colour count of 2 passed to DibHeader; index 0 is black,
  // index 1 white.
  Put32(dib, 0x000000);
  Put32(dib, 0xffffff);
  Put32(dib, 0x80);  // bottom row: bits 1 0, padded to 4 bytes
  Put32(dib, 0x40);  // top row: bits 0 1 -> byte 0x40
  Put32(dib, 0x40);  // mask bottom row: second pixel transparent
  Put32(dib, 0x00);  // mask top row: opaque
  const TIconImage image = DecodeIcon(Ico({{2, 2, 1, dib}}));
  EXPECT_EQ(Pixel(image, 0, 1), (Rgba{0xff, 0xff, 0xff, 0xff}));
  EXPECT_EQ(Pixel(image, 1, 1), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(Pixel(image, 0, 0), (Rgba{0, 0, 0, 0xff}));
  EXPECT_EQ(Pixel(image, 1, 0), (Rgba{0xff, 0xff, 0xff, 0xff}));
}

TEST(IconFile, PicksTheLargestEntryAndHandsOnPngBytes) {
  std::string small = DibHeader(1, 1, 24);
  // One 3-byte pixel padded to a 4-byte row, then one mask row of 4 bytes.
  small += std::string(4, '\0') + std::string(4, '\0');
  std::string png = "\x89PNG\r\n\x1a\n";
  // The explicit lengths keep the zero bytes that would otherwise end the literal. The PNG stops
  // inside its IHDR chunk, so the test holds only while no pixel data is decoded.
  png += std::string("\0\0\0\x0dIHDR", 8);
  png += std::string("\0\0\0\x30\0\0\0\x20", 8);  // 48 by 32
  png += std::string("\x08\x06\0\0\0", 5);
  // The larger entry comes second, so taking simply the first one would fail.
  const TIconImage image = DecodeIcon(Ico({{1, 1, 24, small}, {48, 32, 32, png}}));
  EXPECT_EQ(image.Png, png);
  EXPECT_EQ(image.Width, 48);
  EXPECT_EQ(image.Height, 32);
}

TEST(IconFile, RefusesFilesItCannotRead) {
  // 16 by 16 at 32 bits needs 1024 colour bytes, but only 100 follow the header.
  std::string truncated = DibHeader(16, 16, 32);
  truncated += std::string(100, '\0');
  std::string compressed = DibHeader(2, 2, 8);
  // Byte 16 is the low byte of the compression field. The 1100 bytes added next cover a 256-colour
  // palette and all rows, so size is no reason for the refusal.
  compressed[16] = 1;  // BI_RLE8
  compressed += std::string(1100, '\0');
  const std::vector<std::string> bad{
      "",
      "hello world, not an icon",
      Ico({}),
      Ico({{16, 16, 32, truncated}}),
      Ico({{2, 2, 8, compressed}}),
      Ico({{2, 2, 32, DibHeader(2, 2, 32)}}).substr(0, 30),
  };
  // The sizes all differ, so the printed one tells which input was accepted.
  for (const std::string& bytes : bad) EXPECT_THROW(DecodeIcon(bytes), std::runtime_error) << bytes.size();

  test::TTempDir dir;
  const auto path = dir.FsPath() / "zqico.ico";
  try {
    ReadIcon(path.string());
    FAIL() << "a missing file was read";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
  }
  // DecodeIcon sees only bytes, so ReadIcon itself has to put the path into the error for bad
  // content too.
  test::WriteBytes(path, "garbage");
  try {
    ReadIcon(path.string());
    FAIL() << "garbage was read";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace mmszolt::config::dialog
