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

// Without MB_ERR_INVALID_CHARS bytes that are no text become U+FFFD (or the
// code page's default character), which the other side writes as '?'.
std::string GbkToUtf8(std::string_view gbk) {
  std::wstring wide;
  win32::ToWide(win32::GbkCodePage, 0, gbk, wide);
  for (wchar_t& c : wide)
    if (c == 0xFFFD) c = L'?';
  return win32::Narrow(wide);
}

std::string Utf8ToGbk(std::string_view utf8) {
  std::wstring wide;
  win32::ToWide(CP_UTF8, 0, utf8, wide);
  std::string gbk;
  win32::FromWide(win32::GbkCodePage, 0, wide, gbk);  // '?' for what GBK lacks
  return gbk;
}

}  // namespace mmszolt::platform
