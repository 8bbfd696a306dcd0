/*
 * Decodes the bytes of a Windows icon into one picture. DecodeIcon scores the directory entries,
 * checks that the winner's data lies inside the file, and then either returns its PNG bytes
 * untouched or passes the range to DecodeDib, which fills Rgba. ReadIcon loads a file and wraps
 * DecodeIcon so that errors carry the path. Reads of header, palette and pixel values go through
 * TReader, so a short file ends in an exception instead of a read past the end.
 */
#include "config/dialog/icon.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "mmszolt/format.h"

namespace mmszolt::config::dialog {

namespace {

// Little-endian reads at absolute offsets. The multi-byte reads are built from Byte, so its one
// bounds check covers them too.
class TReader {
 public:
  explicit TReader(const std::string& bytes) : Bytes(bytes) {}
  std::uint32_t U8(std::size_t at) const { return Byte(at); }
  std::uint32_t U16(std::size_t at) const { return Byte(at) | Byte(at + 1) << 8; }
  std::uint32_t U32(std::size_t at) const { return U16(at) | U16(at + 2) << 16; }
  std::int32_t I32(std::size_t at) const { return static_cast<std::int32_t>(U32(at)); }
  std::size_t Size() const { return Bytes.size(); }

 private:
  std::uint32_t Byte(std::size_t at) const {
    if (at >= Bytes.size()) throw std::runtime_error("icon file is truncated");
    return static_cast<unsigned char>(Bytes[at]);
  }
  // Borrowed, not copied: the string must outlive the reader.
  const std::string& Bytes;
};

// A DIB as icons store it: a BITMAPINFOHEADER with twice the height, the
// colour rows bottom-up, then the 1-bit transparency mask.
TIconImage DecodeDib(const std::string& bytes, std::size_t offset, std::size_t size) {
  const std::string dib = bytes.substr(offset, size);
  const TReader r(dib);
  const std::uint32_t headerSize = r.U32(0);
  const std::int32_t width = r.I32(4);
  // The stored height counts colour rows and mask rows together, so a 32-pixel icon stores 64. A
  // negative (top-down) height stays negative or becomes 0 and is refused below.
  const std::int32_t height = r.I32(8) / 2;
  const std::uint32_t bits = r.U16(14);
  const std::uint32_t compression = r.U32(16);
  // The 1024 limit also caps the Rgba buffer at 1024 * 1024 * 4 bytes, whatever the header claims.
  if (headerSize < 40 || width <= 0 || height <= 0 || width > 1024 || height > 1024)
    throw std::runtime_error("icon image has an unsupported header");
  if (compression != 0 && !(compression == 3 && bits == 32)) throw std::runtime_error("icon image is compressed");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
    throw std::runtime_error(Format("icon image has %u bits per pixel", bits));

  // A palette count of 0 means the full palette for the depth, so 4 bits give 16 colours. A count
  // above that is cut to the same number.
  std::size_t colours = bits <= 8 ? r.U32(32) : 0;
  if (bits <= 8 && (colours == 0 || colours > (1u << bits))) colours = 1u << bits;
  const std::size_t palette = headerSize + (compression == 3 ? 12 : 0);
  const std::size_t pixels = palette + colours * 4;
  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 * 4 = 16 bytes,
  // not 15. The mask row uses the same rule at 1 bit a pixel.
  const std::size_t rowBytes = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
  const std::size_t maskRow = (static_cast<std::size_t>(width) + 31) / 32 * 4;
  const std::size_t mask = pixels + rowBytes * height;
  // The colour rows must be complete, but a mask that does not fit whole is only ignored.
  if (mask > dib.size()) throw std::runtime_error("icon file is truncated");
  const bool hasMask = mask + maskRow * height <= dib.size();

  TIconImage image;
  image.Width = width;
  image.Height = height;
  image.Rgba.resize(static_cast<std::size_t>(width) * height * 4);
  bool anyAlpha = false;
  for (std::int32_t y = 0; y < height; ++y) {
    const std::size_t row = pixels + rowBytes * (height - 1 - y);  // bottom-up
    for (std::int32_t x = 0; x < width; ++x) {
      std::uint32_t b, g, red, a = 255;
      if (bits == 32 || bits == 24) {
        const std::size_t p = row + x * (bits / 8);
        b = r.U8(p);
        g = r.U8(p + 1);
        red = r.U8(p + 2);
        if (bits == 32) a = r.U8(p + 3);
      } else {
        const std::size_t bit = static_cast<std::size_t>(x) * bits;
        const std::uint32_t byte = r.U8(row + bit / 8);
        // The leftmost pixel sits in the highest bits. With 4 bits and byte 0xA7, x = 0 shifts by
        // 4 and gives 10, x = 1 shifts by 0 and gives 7.
        std::uint32_t index = byte >> (8 - bits - bit % 8) & ((1u << bits) - 1);
        // An index past a shortened palette would read pixel data as a colour, so it falls back to
        // entry 0.
        if (index >= colours) index = 0;
        b = r.U8(palette + index * 4);
        g = r.U8(palette + index * 4 + 1);
        red = r.U8(palette + index * 4 + 2);
      }
      if (bits == 32 && a != 0) anyAlpha = true;
      std::uint8_t* out = &image.Rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      out[0] = static_cast<std::uint8_t>(red);
      out[1] = static_cast<std::uint8_t>(g);
      out[2] = static_cast<std::uint8_t>(b);
      out[3] = static_cast<std::uint8_t>(a);
    }
  }
  // Without an alpha channel of its own, the mask says what is transparent.
  if ((bits != 32 || !anyAlpha) && hasMask) {
    for (std::int32_t y = 0; y < height; ++y) {
      const std::size_t row = mask + maskRow * (height - 1 - y);
      for (std::int32_t x = 0; x < width; ++x) {
        const bool transparent = r.U8(row + x / 8) >> (7 - x % 8) & 1;
        image.Rgba[(static_cast<std::size_t>(y) * width + x) * 4 + 3] = transparent ? 0 : 255;
      }
    }
  } else if (bits == 32 && !anyAlpha) {
    // Alpha that is 0 throughout, with no mask to consult, would make the icon invisible; it is
    // made opaque instead.
    for (std::size_t i = 3; i < image.Rgba.size(); i += 4) image.Rgba[i] = 255;
  }
  return image;
}

}  // namespace

TIconImage DecodeIcon(const std::string& bytes) {
  const TReader r(bytes);
  if (r.U16(0) != 0 || r.U16(2) != 1) throw std::runtime_error("not an icon file");
  const std::uint32_t count = r.U16(4);
  if (count == 0) throw std::runtime_error("icon file holds no image");

  // The entry with the most pixels, then the most colours.
  std::size_t best = 0;
  std::uint64_t bestScore = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t e = 6 + 16 * i;
    // A size byte cannot hold 256, so 0 stands for it.
    const std::uint64_t w = r.U8(e) == 0 ? 256 : r.U8(e);
    const std::uint64_t h = r.U8(e + 1) == 0 ? 256 : r.U8(e + 1);
    // The area sits above the low 8 bits, so depth only decides between equal areas: 48 x 48 at 32
    // bits scores 2304 * 256 + 32 = 589856. On a full tie the earlier entry stays.
    const std::uint64_t score = (w * h) << 8 | (r.U16(e + 6) & 0xff);
    if (i == 0 || score > bestScore) {
      best = e;
      bestScore = score;
    }
  }
  const std::size_t size = r.U32(best + 8);
  const std::size_t offset = r.U32(best + 12);
  // Testing offset first keeps the unsigned subtraction from wrapping around.
  if (offset >= bytes.size() || size > bytes.size() - offset) throw std::runtime_error("icon file is truncated");

  static const std::string pngMagic = "\x89PNG\r\n\x1a\n";
  if (bytes.compare(offset, pngMagic.size(), pngMagic) == 0) {
    TIconImage image;
    const TReader png(bytes);
    // The IHDR chunk follows the signature: big-endian width and height.
    auto be32 = [&](std::size_t at) {
      return png.U8(at) << 24 | png.U8(at + 1) << 16 | png.U8(at + 2) << 8 | png.U8(at + 3);
    };
    // 8 signature bytes, then 4 of chunk length and 4 of chunk type, put the width at 16 and the
    // height at 20.
    image.Width = static_cast<int>(be32(offset + 16));
    image.Height = static_cast<int>(be32(offset + 20));
    image.Png = bytes.substr(offset, size);
    return image;
  }
  return DecodeDib(bytes, offset, size);
}

TIconImage ReadIcon(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(Format("cannot open icon file %s", path.c_str()));
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error(Format("cannot read icon file %s", path.c_str()));
  try {
    return DecodeIcon(bytes);
  } catch (const std::exception& e) {
    throw std::runtime_error(Format("cannot read icon file %s: %s", path.c_str(), e.what()));
  }
}

}  // namespace mmszolt::config::dialog
