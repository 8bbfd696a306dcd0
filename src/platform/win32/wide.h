// UTF-8 <-> UTF-16 for the wide-character API, inside platform/win32 only.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>

namespace mmszolt::platform::win32 {

std::error_code LastError();
// UTF-16 of a native (UTF-8) path; false for bytes that are no UTF-8.
bool Widen(std::string_view utf8, std::wstring& wide);
std::string Narrow(std::wstring_view wide);
// Text of one code page in UTF-16 and back; flags as MultiByteToWideChar and
// WideCharToMultiByte take them. False when the conversion refuses the text.
bool ToWide(UINT codePage, DWORD flags, std::string_view text, std::wstring& wide);
bool FromWide(UINT codePage, DWORD flags, std::wstring_view wide, std::string& text, BOOL* usedDefault = nullptr);

// The folder of a module's file name (GetModuleFileNameW), UTF-8.
std::string ModuleFolder(HMODULE module);

}  // namespace mmszolt::platform::win32
