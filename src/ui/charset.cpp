// GBK<->UTF-8 at the screen, through glibc's iconv.
#include <errno.h>
#include <iconv.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "ui/ui.h"

namespace mmszolt::ui {
namespace {

class TIconv {
 public:
  TIconv(const char* to, const char* from) : Handle(iconv_open(to, from)) {
    if (Handle == reinterpret_cast<iconv_t>(-1)) {
      throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " + to);
    }
  }
  ~TIconv() { iconv_close(Handle); }
  TIconv(const TIconv&) = delete;
  TIconv& operator=(const TIconv&) = delete;
  iconv_t Get() const { return Handle; }

 private:
  iconv_t Handle;
};

// Length of the UTF-8 sequence a lead byte starts (1 for a stray byte).
std::size_t Utf8SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

// Converts the whole text. What the target cannot hold, and bytes that are not
// text of the source charset, become '?': a box must still show the rest.
std::string Convert(const char* to, const char* from, std::string_view input, bool utf8Input) {
  TIconv cd(to, from);
  std::string out;
  out.reserve(input.size() * 2 + 8);
  char* in = const_cast<char*>(input.data());
  std::size_t inLeft = input.size();
  char buffer[512];
  while (inLeft > 0) {
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t rc = iconv(cd.Get(), &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, outPtr);
    if (rc != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL (a cut-off sequence at the end): skip one character.
    std::size_t skip = utf8Input ? Utf8SequenceLength(static_cast<unsigned char>(*in)) : 1;
    if (skip > inLeft) skip = inLeft;
    in += skip;
    inLeft -= skip;
    out.push_back('?');
    iconv(cd.Get(), nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

}  // namespace

std::string GbkToUtf8(std::string_view gbk) { return Convert("UTF-8", "GBK", gbk, false); }

std::string Utf8ToGbk(std::string_view utf8) { return Convert("GBK", "UTF-8", utf8, true); }

}  // namespace mmszolt::ui
