// Text conversions on POSIX, through glibc's iconv.
#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <stdexcept>

#include "platform/platform.h"

namespace mmszolt::platform {

namespace {

class TIconv {
 public:
  TIconv(const char* to, const char* from) : Handle(::iconv_open(to, from)) {}
  ~TIconv() {
    if (IsOpen()) ::iconv_close(Handle);
  }
  TIconv(const TIconv&) = delete;
  TIconv& operator=(const TIconv&) = delete;
  bool IsOpen() const { return Handle != reinterpret_cast<iconv_t>(-1); }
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
std::string Lenient(const char* to, const char* from, std::string_view input, bool utf8Input) {
  TIconv cd(to, from);
  if (!cd.IsOpen()) throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " + to);
  std::string out;
  out.reserve(input.size() * 2 + 8);
  char* in = const_cast<char*>(input.data());
  std::size_t inLeft = input.size();
  char buffer[512];
  while (inLeft > 0) {
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t rc = ::iconv(cd.Get(), &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, outPtr);
    if (rc != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL (a cut-off sequence at the end): skip one character.
    std::size_t skip = utf8Input ? Utf8SequenceLength(static_cast<unsigned char>(*in)) : 1;
    if (skip > inLeft) skip = inLeft;
    in += skip;
    inLeft -= skip;
    out.push_back('?');
    ::iconv(cd.Get(), nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

}  // namespace

const std::string& FileSystemCodeset() {
  static const std::string codeset = [] {
    std::string name = "UTF-8";
    // The environment's locale, without changing the process's own.
    const locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (locale != static_cast<locale_t>(0)) {
      const std::string own = ::nl_langinfo_l(CODESET, locale);
      if (!own.empty() && own != "ANSI_X3.4-1968" && own != "ASCII") name = own;
      ::freelocale(locale);
    }
    return name;
  }();
  return codeset;
}

// GB18030 reads every GBK sequence as GBK does.
std::optional<std::string> GbkToFileSystem(std::string_view gbk) {
  const TIconv cd(FileSystemCodeset().c_str(), "GB18030");
  if (!cd.IsOpen()) return std::nullopt;
  std::string out(gbk.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(gbk.data());
  std::size_t inLeft = gbk.size();
  char* to = out.data();
  std::size_t toLeft = out.size();
  const std::size_t rc = ::iconv(cd.Get(), &in, &inLeft, &to, &toLeft);
  if (rc == static_cast<std::size_t>(-1) || inLeft != 0) return std::nullopt;
  out.resize(out.size() - toLeft);
  return out;
}

std::string GbkToUtf8(std::string_view gbk) { return Lenient("UTF-8", "GBK", gbk, false); }

std::string Utf8ToGbk(std::string_view utf8) { return Lenient("GBK", "UTF-8", utf8, true); }

}  // namespace mmszolt::platform
