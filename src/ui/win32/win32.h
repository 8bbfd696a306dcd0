// The Win32 pieces shared by every window of the plug-in: GBK<->UTF-16 at
// the screen, the owner window handle, and the modal run of a window over its
// owner (which message boxes then belong to).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// <windows.h> maps MessageBox onto MessageBoxA, which would rename ui::MessageBox.
#undef MessageBox

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace mmszolt::ui::win32 {

// GBK (code page 936) to UTF-16 and back for the wide-character API. Bytes
// that are not GBK and characters that GBK cannot hold become '?', so a window
// still shows the rest.
std::wstring Widen(std::string_view gbk);
std::string Narrow(std::wstring_view wide);

// The window a 32-bit handle from the host names; null for 0 or for a handle
// that names no window (window handles always fit 32 bits, on Win64 too).
HWND OwnerHandle(std::uint32_t owner);
std::uint32_t HandleValue(HWND window);

// The window text of a control, as GBK.
std::string GetText(HWND window);
// Leaves an unchanged text alone: setting it again would move the caret.
void SetText(HWND window, const std::string& gbk);

// The innermost window of the plug-in that is running modally on this thread,
// or null: a message box shown meanwhile must belong to it, or the window
// would stay usable under the box.
HWND ModalWindow();
// Brings the innermost modal window up to date before a box covers it, so
// that the box's reader sees what it speaks of (the channel a refusal names).
void RefreshModalWindow();

// Shows window modally over owner (may be null) and runs its messages until
// done() holds: the owner is disabled meanwhile and enabled and activated
// again before this returns, so the window can then be destroyed without the
// activation going elsewhere. A WM_QUIT that arrives is left for the host's
// own loop. refresh, when given, is what RefreshModalWindow runs meanwhile;
// filter, when given, sees each message first and keeps those it handled.
void RunModal(HWND window, HWND owner, const std::function<bool()>& done, std::function<void()> refresh = {},
              const std::function<bool(const MSG&)>& filter = {});

// The font of the plug-in's windows: SimSun at 12 pixels, the dialog font of
// the Chinese system. Created once, kept for the process.
HFONT DialogFont();

}  // namespace mmszolt::ui::win32
