#include "common/filepath.h"

#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>

#include <optional>

namespace mmszolt {

namespace {

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The folder part of a path ("." for a bare name).
std::string Folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsAscii(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The whole path in the file system's encoding, or nothing when the bytes are
// no GBK text or a character has no spelling there: a name is never guessed.
// GB18030 reads every GBK sequence as GBK does.
std::optional<std::string> Convert(const std::string& gbk) {
  const iconv_t cd = ::iconv_open(FileSystemCodeset().c_str(), "GB18030");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(gbk.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(gbk.data());
  std::size_t inLeft = gbk.size();
  char* to = out.data();
  std::size_t toLeft = out.size();
  const std::size_t rc = ::iconv(cd, &in, &inLeft, &to, &toLeft);
  ::iconv_close(cd);
  if (rc == static_cast<std::size_t>(-1) || inLeft != 0) return std::nullopt;
  out.resize(out.size() - toLeft);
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

std::string FileSystemPath(const std::string& gbkPath) {
  if (IsAscii(gbkPath)) return gbkPath;
  const std::optional<std::string> converted = Convert(gbkPath);
  if (!converted || *converted == gbkPath) return gbkPath;
  if (Exists(*converted)) return *converted;
  if (Exists(gbkPath)) return gbkPath;
  // A file yet to be made goes where its folder is.
  if (!Exists(Folder(*converted)) && Exists(Folder(gbkPath))) return gbkPath;
  return *converted;
}

}  // namespace mmszolt
