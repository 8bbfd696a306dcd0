/*
 * Wraps a system dialog made from an empty template, fills it with child controls and passes its
 * messages to one handler function. The constructor creates the hidden window and stores the
 * object's pointer in it; Procedure reads that pointer back and turns the handler's answer into
 * the form the dialog manager expects. The caller adds controls, which share one font, and then
 * calls Run. Two window subclasses, which keep their state in window properties, change how edits
 * and lists treat keys. Window icons are built from PNG data or raw pixels.
 */
#include "config/dialog/win32/controls.h"

#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

namespace mmszolt::config::dialog::win32 {

namespace {

using ui::win32::Widen;

// An empty dialog; the caption, size and controls come after it is made.
struct alignas(4) TEmptyTemplate {
  // The system wants the template on a 4-byte boundary, hence the alignas. The three zero words
  // behind its 18 bytes mean no menu, the standard dialog class and an empty title.
  DLGTEMPLATE Header;
  WORD Menu;
  WORD WindowClass;
  WORD Title;
};

// WS_VISIBLE is left out so that the dialog stays hidden while controls are added, and DS_SETFONT
// because the template carries no font data.
constexpr DWORD DialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;

// Looks the module up by an address inside it, so code in a DLL gets the DLL's handle and not the
// program's. The reference count is unchanged, so nobody has to free the handle.
HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

const wchar_t* const OriginalProcedure = L"MMSZOLT.OriginalProcedure";
const wchar_t* const KeepFunction = L"MMSZOLT.Keep";

LRESULT CallOriginal(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const auto original = reinterpret_cast<WNDPROC>(GetPropW(window, OriginalProcedure));
  return CallWindowProcW(original, window, message, wParam, lParam);
}

// One subclass per control: both procedures keep the previous one under the same property, so a
// second call would overwrite it and leave the first procedure calling itself.
void Subclass(HWND window, WNDPROC procedure) {
  const LONG_PTR original = SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure));
  SetPropW(window, OriginalProcedure, reinterpret_cast<HANDLE>(original));
}

// Both subclasses give the original procedure back when their control goes.
void Unsubclass(HWND window) {
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(GetPropW(window, OriginalProcedure)));
  RemovePropW(window, OriginalProcedure);
  RemovePropW(window, KeepFunction);
}

LRESULT CALLBACK FilterProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // With a digits-only keep(), '7' (0x37) goes on to the edit and 'A' (0x41) is dropped. Codes
  // from 0x80 up are refused without asking.
  if (message == WM_CHAR && wParam >= 0x20) {
    const auto keep = reinterpret_cast<bool (*)(char)>(GetPropW(window, KeepFunction));
    if (wParam >= 0x80 || !keep(static_cast<char>(wParam))) return 0;
  }
  const LRESULT result = CallOriginal(window, message, wParam, lParam);
  // The original procedure has to handle this last message first, since CallOriginal reads the
  // property that Unsubclass removes.
  if (message == WM_NCDESTROY) Unsubclass(window);
  return result;
}

LRESULT CALLBACK ArrowKeyProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The four arrow codes are consecutive, so one range covers them. The list never sees the key
  // and cannot move the selection itself.
  if (message == WM_KEYDOWN && wParam >= VK_LEFT && wParam <= VK_DOWN) {
    SendMessageW(GetParent(window), WM_LISTKEY, wParam, reinterpret_cast<LPARAM>(window));
    return 0;
  }
  const LRESULT result = CallOriginal(window, message, wParam, lParam);
  if (message == WM_NCDESTROY) Unsubclass(window);
  return result;
}

}  // namespace

TDialog::TDialog(HWND owner, int clientWidth, int clientHeight, const std::string& caption, THandler handler)
    : Owner(owner), Handler(std::move(handler)) {
  TEmptyTemplate dialogTemplate{};
  dialogTemplate.Header.style = DialogStyle;
  // Procedure already runs during this call, while Window is still null, so a handler must cope
  // with messages that come before the constructor is done.
  Window = CreateDialogIndirectParamW(ThisModule(), &dialogTemplate.Header, owner, &TDialog::Procedure,
                                      reinterpret_cast<LPARAM>(this));
  if (Window == nullptr)
    throw std::runtime_error("cannot create the window (error " + std::to_string(GetLastError()) + ")");
  SendMessageW(Window, WM_SETFONT, reinterpret_cast<WPARAM>(ui::win32::DialogFont()), FALSE);
  ui::win32::SetText(Window, caption);
  RECT frame{0, 0, clientWidth, clientHeight};
  // Grows the client size by the borders and caption. If the frame adds 3 pixels on each side, a
  // width of 379 gives left -3, right 382 and w = 385.
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(Window, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(Window, GWL_EXSTYLE)));
  const int w = frame.right - frame.left, h = frame.bottom - frame.top;
  SetWindowPos(Window, nullptr, (GetSystemMetrics(SM_CXSCREEN) - w) / 2, (GetSystemMetrics(SM_CYSCREEN) - h) / 2, w, h,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

TDialog::~TDialog() {
  // Handler still exists here, as members go after this body, so messages sent during the
  // destruction can reach it.
  if (Window != nullptr) DestroyWindow(Window);
}

INT_PTR CALLBACK TDialog::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(window, DWLP_USER, lParam);
    return FALSE;  // the focus is set once the controls are there
  }
  auto* self = reinterpret_cast<TDialog*>(GetWindowLongPtrW(window, DWLP_USER));
  // Messages that arrive before WM_INITDIALOG find no pointer yet and get the default handling.
  if (self == nullptr || !self->Handler) return FALSE;
  // Nothing may unwind through the system's frames.
  try {
    INT_PTR result = 0;
    if (!self->Handler(message, wParam, lParam, result)) return FALSE;
    // A dialog procedure returns most results through DWLP_MSGRESULT; these
    // few directly.
    if (message == WM_CTLCOLORSTATIC || message == WM_CTLCOLOREDIT || message == WM_CTLCOLORBTN ||
        message == WM_CTLCOLORDLG || message == WM_CTLCOLORLISTBOX)
      return result;
    SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

HWND TDialog::Control(const wchar_t* windowClass, int id, const std::string& gbk, DWORD style, int x, int y, int w,
                      int h, DWORD exStyle) {
  // For a child window the menu argument carries the control id, which comes back in WM_COMMAND.
  HWND control = CreateWindowExW(exStyle, windowClass, Widen(gbk).c_str(), WS_CHILD | WS_VISIBLE | style, x, y, w, h,
                                 Window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ThisModule(), nullptr);
  if (control == nullptr)
    throw std::runtime_error("cannot create a control (error " + std::to_string(GetLastError()) + ")");
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(ui::win32::DialogFont()), FALSE);
  return control;
}

HWND TDialog::Label(int x, int y, const std::string& gbk) {
  const std::wstring text = Widen(gbk);
  SIZE size{};
  HDC dc = GetDC(Window);
  // A fresh DC has the system font selected; measuring with that would give the wrong width. The
  // old font goes back before the DC is released.
  const HGDIOBJ old = SelectObject(dc, ui::win32::DialogFont());
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(Window, dc);
  // SS_NOPREFIX shows an ampersand as it is, which is also how the text was measured. A text 60
  // pixels wide gets a label of 62.
  return Control(L"STATIC", -1, gbk, SS_LEFT | SS_NOPREFIX, x, y, size.cx + 2, 13);
}

HWND TDialog::Button(int id, int x, int y, int w, int h, const std::string& gbk, DWORD style) {
  return Control(L"BUTTON", id, gbk, BS_PUSHBUTTON | WS_TABSTOP | style, x, y, w, h);
}

HWND TDialog::Edit(int id, int x, int y, int w, int h, DWORD style) {
  // Without ES_AUTOHSCROLL typing would stop at the right edge of the box.
  return Control(L"EDIT", id, "", ES_AUTOHSCROLL | WS_TABSTOP | style, x, y, w, h, WS_EX_CLIENTEDGE);
}

HWND TDialog::Check(int id, int x, int y, int w, int h, const std::string& gbk) {
  // The automatic style toggles the mark on a click, so callers need only read the state.
  return Control(L"BUTTON", id, gbk, BS_AUTOCHECKBOX | WS_TABSTOP, x, y, w, h);
}

HWND TDialog::GroupBox(int x, int y, int w, int h, const std::string& gbk) {
  return Control(L"BUTTON", -1, gbk, BS_GROUPBOX, x, y, w, h);
}

// TRUE says that wParam is a control's handle and not a direction to move in.
void TDialog::Focus(HWND control) { SendMessageW(Window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE); }

void TDialog::Run(const std::function<bool()>& done, std::function<void()> refresh) {
  HWND first = GetNextDlgTabItem(Window, nullptr, FALSE);
  if (first != nullptr) Focus(first);
  // Posted, not sent, so the handler gets it from the message queue and not inside this call.
  PostMessageW(Window, WM_SHOWN, 0, 0);
  ui::win32::RunModal(Window, Owner, done, std::move(refresh));
}

void FilterTypedCharacters(HWND edit, bool (*keep)(char)) {
  // Set before the subclass, whose procedure calls this pointer without a null test.
  SetPropW(edit, KeepFunction, reinterpret_cast<HANDLE>(keep));
  Subclass(edit, &FilterProcedure);
}

void SendArrowKeysToParent(HWND list) { Subclass(list, &ArrowKeyProcedure); }

void PressFocusedButton(HWND dialog) {
  HWND focus = GetFocus();
  if (focus == nullptr || GetParent(focus) != dialog) return;
  // Push buttons report one of these two codes; check boxes do not, so Enter leaves them alone.
  // The click sends WM_COMMAND to the dialog before this function returns.
  const LRESULT code = SendMessageW(focus, WM_GETDLGCODE, 0, 0);
  if (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) SendMessageW(focus, BM_CLICK, 0, 0);
}

TWindowIcon::TWindowIcon(const TIconImage& image) {
  if (!image.Png.empty()) {
    // The system reads a PNG entry itself, as it does in an icon resource.
    std::vector<BYTE> png(image.Png.begin(), image.Png.end());
    Icon = CreateIconFromResourceEx(png.data(), static_cast<DWORD>(png.size()), TRUE, 0x00030000, image.Width,
                                    image.Height, LR_DEFAULTCOLOR);
  } else {
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = image.Width;
    header.bV5Height = -image.Height;  // top row first, as decoded
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    // The masks describe pixels that lie in memory as blue, green, red, alpha.
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    const TGdiObject<HBITMAP> colour(
        CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0));
    ReleaseDC(nullptr, screen);
    // All zero: the alpha channel alone says what shows.
    const std::vector<BYTE> maskBits(static_cast<std::size_t>((image.Width + 15) / 16 * 2 * image.Height), 0);
    // Mask rows are padded to 16 bits: a width of 20 takes (20 + 15) / 16 * 2 = 4 bytes a row.
    const TGdiObject<HBITMAP> mask(CreateBitmap(image.Width, image.Height, 1, 1, maskBits.data()));
    if (colour.Get() != nullptr && mask.Get() != nullptr && bits != nullptr) {
      auto* out = static_cast<std::uint8_t*>(bits);
      // The pixel data sets the length of the copy, so it must fit Width * Height * 4 bytes. A
      // pixel 10, 20, 30, 255 is stored as 30, 20, 10, 255.
      for (std::size_t i = 0; i + 3 < image.Rgba.size(); i += 4) {
        out[i] = image.Rgba[i + 2];  // RGBA to BGRA
        out[i + 1] = image.Rgba[i + 1];
        out[i + 2] = image.Rgba[i];
        out[i + 3] = image.Rgba[i + 3];
      }
      ICONINFO info{};
      info.fIcon = TRUE;
      info.hbmMask = mask.Get();
      info.hbmColor = colour.Get();
      Icon = CreateIconIndirect(&info);  // copies both bitmaps
    }
  }
  // Failures of both branches end here, because each leaves Icon null.
  if (Icon == nullptr) throw std::runtime_error("cannot make a window icon from the icon file");
}

TWindowIcon::~TWindowIcon() {
  if (Icon != nullptr) DestroyIcon(Icon);
}

}  // namespace mmszolt::config::dialog::win32
