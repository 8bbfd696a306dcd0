// Text conversions on Windows: code page 936 (GBK) and UTF-8 through UTF-16.
#include <climits>

#include "platform/platform.h"
#include "platform/win32/wide.h"

namespace mmszolt::platform {

namespace win32 {

namespace {

constexpr UINT GbkCodePage = 936;

}  // namespace

std::error_code LastError() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

bool ToWide(UINT codePage, DWORD flags, std::string_view text, std::wstring& wide) {
  wide.clear();
  if (text.empty()) return true;
  if (text.size() > INT_MAX) return false;
  const int size = static_cast<int>(text.size());
  const int needed = ::MultiByteToWideChar(codePage, flags, text.data(), size, nullptr, 0);
  if (needed <= 0) return false;
  wide.resize(static_cast<std::size_t>(needed));
  return ::MultiByteToWideChar(codePage, flags, text.data(), size, wide.data(), needed) == needed;
}

bool FromWide(UINT codePage, DWORD flags, std::wstring_view wide, std::string& text, BOOL* usedDefault) {
  text.clear();
  if (wide.empty()) return true;
  if (wide.size() > INT_MAX) return false;
  const int size = static_cast<int>(wide.size());
  // UTF-8 takes no default character and no flag asking for it.
  BOOL* used = codePage == CP_UTF8 ? nullptr : usedDefault;
  const int needed = ::WideCharToMultiByte(codePage, flags, wide.data(), size, nullptr, 0, nullptr, used);
  if (needed <= 0) return false;
  text.resize(static_cast<std::size_t>(needed));
  return ::WideCharToMultiByte(codePage, flags, wide.data(), size, text.data(), needed, nullptr, used) == needed;
}

bool Widen(std::string_view utf8, std::wstring& wide) { return ToWide(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, wide); }

std::string Narrow(std::wstring_view wide) {
  std::string text;
  FromWide(CP_UTF8, 0, wide, text);
  return text;
}

}  // namespace win32

const std::string& FileSystemCodeset() {
  static const std::string codeset = "UTF-8";
  return codeset;
}

std::optional<std::string> GbkToFileSystem(std::string_view gbk) {
  std::wstring wide;
  if (!win32::ToWide(win32::GbkCodePage, MB_ERR_INVALID_CHARS, gbk, wide)) return std::nullopt;
  std::string utf8;
  if (!win32::FromWide(CP_UTF8, WC_ERR_INVALID_CHARS, wide, utf8)) return std::nullopt;
  return utf8;
}

// Character by character, so that what is no GBK text becomes '?' as with
// iconv: code page 936 itself would turn 0xFF into a private-use character.
std::string GbkToUtf8(std::string_view gbk) {
  std::wstring wide, one;
  for (std::size_t i = 0; i < gbk.size();) {
    const auto lead = static_cast<unsigned char>(gbk[i]);
    if (lead < 0x80) {
      wide.push_back(static_cast<wchar_t>(lead));
      ++i;
    } else if (lead == 0x80) {
      wide.push_back(L'\u20AC');  // the euro sign, as iconv's GBK has it
      ++i;
    } else if (lead != 0xFF && i + 1 < gbk.size() &&
               win32::ToWide(win32::GbkCodePage, MB_ERR_INVALID_CHARS, gbk.substr(i, 2), one)) {
      wide += one;
      i += 2;
    } else {
      wide.push_back(L'?');  // skip one byte
      ++i;
    }
  }
  return win32::Narrow(wide);
}

// Bytes that are no UTF-8 become U+FFFD, which GBK lacks; what GBK lacks
// becomes '?' (no look-alike "best fit" characters), a character beyond the
// 16-bit range (a surrogate pair) one '?'.
std::string Utf8ToGbk(std::string_view utf8) {
  std::wstring wide;
  win32::ToWide(CP_UTF8, 0, utf8, wide);
  std::wstring single;
  single.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const bool pair =
        wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF;
    single.push_back(pair ? L'?' : wide[i]);
    if (pair) ++i;
  }
  wide.swap(single);
  std::string gbk;
  win32::FromWide(win32::GbkCodePage, WC_NO_BEST_FIT_CHARS, wide, gbk);
  return gbk;
}

}  // namespace mmszolt::platform
