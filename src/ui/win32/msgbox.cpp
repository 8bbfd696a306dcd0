// Message boxes and the toolkit set-up on Windows: a box of our own, laid out
// as the system's (icon, text, buttons), owned by the plug-in's modal window
// when one is up, else by the host's. Its own, so that a long text (a long
// channel name, a path, a run of Chinese without blanks) wraps within two
// thirds of the screen and the buttons stay on it, which the system's box does
// not promise.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "ui/hook.h"
#include "ui/ui.h"
#include "ui/win32/win32.h"
#include "ui/wrap.h"

namespace mmszolt::ui {
namespace {

const wchar_t* IconName(TMsgIcon icon) {
  switch (icon) {
    case TMsgIcon::Information:
      return MAKEINTRESOURCEW(32516);  // IDI_INFORMATION
    case TMsgIcon::Warning:
      return MAKEINTRESOURCEW(32515);  // IDI_WARNING
    case TMsgIcon::Error:
      return MAKEINTRESOURCEW(32513);  // IDI_ERROR
    case TMsgIcon::Question:
      return MAKEINTRESOURCEW(32514);  // IDI_QUESTION
    case TMsgIcon::None:
      break;
  }
  return nullptr;
}

HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

// An empty dialog: the caption, size and controls come after it is made.
struct alignas(4) TEmptyTemplate {
  DLGTEMPLATE Header;
  WORD Menu;
  WORD WindowClass;
  WORD Title;
};

constexpr int IdText = 100, IdIcon = 101;

class TMessageWindow {
 public:
  TMessageWindow(HWND owner, const std::string& text, const std::string& caption, TMsgButtons buttons, TMsgIcon icon)
      : Owner(owner),
        Text(win32::Widen(text)),
        Caption(win32::Widen(caption)),
        Answer(buttons == TMsgButtons::Ok ? TMsgResult::Ok : TMsgResult::No) {
    TEmptyTemplate dialogTemplate{};
    dialogTemplate.Header.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    Window = CreateDialogIndirectParamW(ThisModule(), &dialogTemplate.Header, owner, &TMessageWindow::Procedure,
                                        reinterpret_cast<LPARAM>(this));
    if (Window == nullptr) return;
    SendMessageW(Window, WM_SETFONT, reinterpret_cast<WPARAM>(win32::DialogFont()), FALSE);
    SetWindowTextW(Window, Caption.c_str());
    Layout(buttons, icon);
  }
  ~TMessageWindow() {
    if (Window != nullptr) DestroyWindow(Window);
  }
  TMessageWindow(const TMessageWindow&) = delete;
  TMessageWindow& operator=(const TMessageWindow&) = delete;

  bool Made() const { return Window != nullptr; }

  TMsgResult Run() {
    // Without an owner the box is modal to every window of this thread.
    std::vector<HWND> disabled;
    if (Owner == nullptr) {
      EnumThreadWindows(GetCurrentThreadId(), &TMessageWindow::AddEnabled, reinterpret_cast<LPARAM>(&disabled));
      disabled.erase(std::remove(disabled.begin(), disabled.end(), Window), disabled.end());
      for (HWND window : disabled) EnableWindow(window, FALSE);
    }
    SendMessageW(Window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(FirstButton), TRUE);
    win32::RunModal(
        Window, Owner, [this] { return Done; }, {}, [this](const MSG& message) { return CopyOnCtrlC(message); });
    for (HWND window : disabled) EnableWindow(window, TRUE);
    return Answer;
  }

 private:
  void Layout(TMsgButtons buttons, TMsgIcon icon) {
    constexpr int margin = 12, iconSize = 32, buttonW = 86, buttonH = 26;
    const wchar_t* iconName = IconName(icon);
    const int textX = margin + (iconName ? iconSize + margin : 0);
    const int buttonCount = buttons == TMsgButtons::Ok ? 1 : 2;

    // The frame around a client area, to fit the whole box on the screen.
    RECT frame{0, 0, 0, 0};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(Window, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(Window, GWL_EXSTYLE)));
    const int frameW = frame.right - frame.left, frameH = frame.bottom - frame.top;
    const int screenW = GetSystemMetrics(SM_CXSCREEN), screenH = GetSystemMetrics(SM_CYSCREEN);
    constexpr int textSlack = 4;  // the static control's own drawing, without a break of its own
    const int maxTextW = std::max(120, screenW * 2 / 3 - frameW - textX - margin - textSlack);
    const int maxTextH = std::max(20, screenH - frameH - 3 * margin - buttonH);

    HDC dc = GetDC(Window);
    const HGDIOBJ old = SelectObject(dc, win32::DialogFont());
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    const auto width = [dc](std::wstring_view line) {
      SIZE size{};
      GetTextExtentPoint32W(dc, line.data(), static_cast<int>(line.size()), &size);
      return static_cast<int>(size.cx);
    };
    std::vector<std::wstring> lines = WrapLines<wchar_t>(Text, maxTextW, width);
    const std::size_t fit = static_cast<std::size_t>(std::max<LONG>(1, maxTextH / std::max<LONG>(1, metrics.tmHeight)));
    if (lines.size() > fit) {
      lines.resize(fit);
      lines.back() += L'\x2026';
    }
    int textW = 0;
    std::wstring shown;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      textW = std::max(textW, width(lines[i]));
      shown += (i == 0 ? L"" : L"\r\n") + lines[i];
    }
    SelectObject(dc, old);
    ReleaseDC(Window, dc);
    textW += textSlack;
    const int textH = static_cast<int>(lines.size()) * metrics.tmHeight;
    const int bodyH = std::max(textH, iconName ? iconSize : 0);

    const int clientW = std::max(textX + textW + margin, buttonCount * buttonW + (buttonCount + 1) * margin);
    const int clientH = margin + bodyH + margin + buttonH + margin;
    const int w = clientW + frameW, h = clientH + frameH;
    SetWindowPos(Window, nullptr, std::max(0, (screenW - w) / 2), std::max(0, (screenH - h) / 2), w, h,
                 SWP_NOZORDER | SWP_NOACTIVATE);

    if (iconName) {
      const HWND iconControl = Control(L"STATIC", IdIcon, L"", SS_ICON, margin, margin, iconSize, iconSize);
      SendMessageW(iconControl, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, iconName)), 0);
    }
    Control(L"STATIC", IdText, shown.c_str(), SS_LEFT | SS_NOPREFIX, textX, margin + (bodyH - textH) / 2, textW, textH);
    const int buttonY = clientH - margin - buttonH;
    int x = (clientW - buttonCount * buttonW - (buttonCount - 1) * margin) / 2;
    const auto button = [&](int id, const char* gbk, DWORD style) {
      const HWND made =
          Control(L"BUTTON", id, win32::Widen(gbk).c_str(), style | WS_TABSTOP, x, buttonY, buttonW, buttonH);
      x += buttonW + margin;
      return made;
    };
    if (buttons == TMsgButtons::Ok) {
      FirstButton = button(IDOK, "确定", BS_DEFPUSHBUTTON | WS_GROUP);
    } else {
      FirstButton = button(IDYES, "是", BS_DEFPUSHBUTTON | WS_GROUP);
      button(IDNO, "否", BS_PUSHBUTTON);
    }
  }

  HWND Control(const wchar_t* windowClass, int id, const wchar_t* text, DWORD style, int x, int y, int w, int h) {
    HWND control = CreateWindowExW(0, windowClass, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, Window,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ThisModule(), nullptr);
    if (control != nullptr) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(win32::DialogFont()), FALSE);
    return control;
  }

  // Ctrl+C copies the caption and the text, as the system's boxes do.
  bool CopyOnCtrlC(const MSG& message) {
    if (message.message != WM_KEYDOWN || message.wParam != 'C' || GetKeyState(VK_CONTROL) >= 0) return false;
    const std::wstring copy = Caption + L"\r\n" + Text;
    if (OpenClipboard(Window)) {
      EmptyClipboard();
      HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (copy.size() + 1) * sizeof(wchar_t));
      if (memory != nullptr) {
        auto* out = static_cast<wchar_t*>(GlobalLock(memory));
        std::copy(copy.c_str(), copy.c_str() + copy.size() + 1, out);
        GlobalUnlock(memory);
        if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
      }
      CloseClipboard();
    }
    return true;
  }

  static BOOL CALLBACK AddEnabled(HWND window, LPARAM list) {
    if (IsWindowVisible(window) && IsWindowEnabled(window))
      reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
  }

  static INT_PTR CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
      SetWindowLongPtrW(window, DWLP_USER, lParam);
      return FALSE;
    }
    auto* self = reinterpret_cast<TMessageWindow*>(GetWindowLongPtrW(window, DWLP_USER));
    if (self == nullptr || message != WM_COMMAND) return FALSE;
    switch (LOWORD(wParam)) {
      case IDOK:
        self->Finish(TMsgResult::Ok);
        return TRUE;
      case IDYES:
        self->Finish(TMsgResult::Yes);
        return TRUE;
      case IDNO:
        self->Finish(TMsgResult::No);
        return TRUE;
      case IDCANCEL:  // Escape and the close box: the default answer
        self->Finish(self->Answer);
        return TRUE;
      default:
        return FALSE;
    }
  }

  void Finish(TMsgResult answer) {
    Answer = answer;
    Done = true;
    PostMessageW(Window, WM_NULL, 0, 0);  // wakes the modal loop
  }

  HWND Owner;
  std::wstring Text;
  std::wstring Caption;
  TMsgResult Answer;
  bool Done = false;
  HWND Window = nullptr;
  HWND FirstButton = nullptr;
};

}  // namespace

// Windows always has a desktop to show a window on.
bool HasDisplay() { return true; }

// The system's controls need no set-up.
void PrepareToolkit() {}

TMsgResult MessageBox(std::uint32_t owner, const std::string& text, const std::string& caption, TMsgButtons buttons,
                      TMsgIcon icon) {
  if (const std::optional<TMsgResult> answered = detail::AskHook(text, caption, buttons, icon)) return *answered;

  win32::RefreshModalWindow();
  HWND window = win32::ModalWindow();
  if (window == nullptr) window = win32::OwnerHandle(owner);
  TMessageWindow box(window, text, caption, buttons, icon);
  // A box that could not be made answers as a closed one does.
  if (!box.Made()) return buttons == TMsgButtons::Ok ? TMsgResult::Ok : TMsgResult::No;
  return box.Run();
}

}  // namespace mmszolt::ui
