/*
 * Converts window text between GBK and UTF-16 by way of UTF-8, maps 32-bit owner values to window
 * handles, and runs windows modally. RunModal pushes its window on a per-thread stack before its
 * message loop and pops it afterwards, so that code called from a dispatched message finds the
 * innermost window through ModalWindow and can refresh it. Runs may nest, and each one undoes its
 * own push and its own disabling of the owner.
 */
#include "ui/win32/win32.h"

#include <utility>
#include <vector>

#include "platform/platform.h"

namespace mmszolt::ui::win32 {

namespace {

struct TModalWindow {
  HWND Window;
  std::function<void()> Refresh;
};

// The windows of RunModal on this thread, innermost last.
thread_local std::vector<TModalWindow> ModalStack;

}  // namespace

// Through UTF-8, so that a text shows on screen exactly as the platform's
// GBK conversion spells it elsewhere ('?' included).
std::wstring Widen(std::string_view gbk) {
  const std::string utf8 = platform::GbkToUtf8(gbk);
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  // The first call has no buffer and only measures. The length is passed in, so n counts no
  // terminator and the string is filled exactly.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  if (n <= 0) return std::wstring(gbk.size(), L'?');
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  // A lone surrogate becomes U+FFFD, which GBK then spells '?'.
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string(wide.size(), '?');
  std::string utf8(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), n, nullptr, nullptr);
  return platform::Utf8ToGbk(utf8);
}

HWND OwnerHandle(std::uint32_t owner) {
  if (owner == 0) return nullptr;
  const HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(owner));
  return IsWindow(window) ? window : nullptr;
}

std::uint32_t HandleValue(HWND window) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(window)); }

std::string GetText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) return {};
  // One unit more than the length, because GetWindowTextW also writes a terminator: "abc" gives
  // length 3, a buffer of 4 and n of 3, to which the string is then cut.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int n = GetWindowTextW(window, text.data(), length + 1);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return Narrow(text);
}

void SetText(HWND window, const std::string& gbk) {
  if (GetText(window) == gbk) return;
  SetWindowTextW(window, Widen(gbk).c_str());
}

HWND ModalWindow() { return ModalStack.empty() ? nullptr : ModalStack.back().Window; }

void RefreshModalWindow() {
  if (!ModalStack.empty() && ModalStack.back().Refresh) ModalStack.back().Refresh();
}

void RunModal(HWND window, HWND owner, const std::function<bool()>& done, std::function<void()> refresh,
              const std::function<bool(const MSG&)>& filter) {
  // Only an owner that this call disabled is enabled again.
  const bool disabledOwner = owner != nullptr && EnableWindow(owner, FALSE) == 0;
  ModalStack.push_back({window, std::move(refresh)});
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
  bool quit = false;
  WPARAM quitCode = 0;
  MSG message;
  // Tested only between messages: whatever makes done() true should happen while a message is
  // handled, or the loop waits for the next one.
  while (!done()) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      quit = true;
      quitCode = message.wParam;
      break;
    }
    if (got == -1) break;
    if (filter && filter(message)) continue;
    // IsDialogMessageW does the keyboard navigation and dispatches what it handles, so such a
    // message must not be dispatched a second time.
    if (!IsDialogMessageW(window, &message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  ModalStack.pop_back();
  // The owner is enabled before the window is hidden: a disabled owner could not take the
  // activation, and another program's window might get it.
  if (disabledOwner) EnableWindow(owner, TRUE);
  ShowWindow(window, SW_HIDE);
  if (owner != nullptr) SetActiveWindow(owner);
  // GetMessageW has removed the WM_QUIT from the queue, so it is posted again, last of all. An
  // outer RunModal ends by it in the same way.
  if (quit) PostQuitMessage(static_cast<int>(quitCode));
}

HFONT DialogFont() {
  static const HFONT font = [] {
    LOGFONTW f{};
    // Negative asks for the height of the characters; a positive value would mean the cell,
    // internal leading included.
    f.lfHeight = -12;
    f.lfWeight = FW_NORMAL;
    f.lfCharSet = GB2312_CHARSET;
    f.lfQuality = DEFAULT_QUALITY;
    f.lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
    lstrcpynW(f.lfFaceName, L"SimSun", LF_FACESIZE);
    HFONT made = CreateFontIndirectW(&f);
    return made != nullptr ? made : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  }();
  return font;
}

}  // namespace mmszolt::ui::win32
