// The Win32 frame of the dialog's windows: an empty system dialog (so that
// Tab, Escape and the focus behave as in every dialog) whose controls are
// made at pixel positions, in the tab order they are made in.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "config/dialog/icon.h"
#include "ui/win32/win32.h"

namespace mmszolt::config::dialog::win32 {

// A message the Enter key or a list's arrow key leaves for the dialog.
constexpr UINT WM_LISTKEY = WM_APP + 1;  // wParam: the key code, lParam: the list
constexpr UINT WM_SHOWN = WM_APP + 2;    // posted once the window is on screen

class TDialog {
 public:
  // Handles a message of the dialog: true with the dialog procedure's result
  // when it did, false for the system's handling.
  using THandler = std::function<bool(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result)>;

  // A hidden dialog owned by owner (may be null) with a client area of the
  // given size, centred on the desktop, its title bar with the close box alone.
  TDialog(HWND owner, int clientWidth, int clientHeight, const std::string& caption, THandler handler);
  ~TDialog();
  TDialog(const TDialog&) = delete;
  TDialog& operator=(const TDialog&) = delete;

  HWND Handle() const { return Window; }

  HWND Control(const wchar_t* windowClass, int id, const std::string& gbk, DWORD style, int x, int y, int w, int h,
               DWORD exStyle = 0);
  // A label as wide as its text.
  HWND Label(int x, int y, const std::string& gbk);
  HWND Button(int id, int x, int y, int w, int h, const std::string& gbk, DWORD style = 0);
  HWND Edit(int id, int x, int y, int w, int h, DWORD style = 0);
  HWND Check(int id, int x, int y, int w, int h, const std::string& gbk);
  HWND GroupBox(int x, int y, int w, int h, const std::string& gbk);

  // Moves the focus as the dialog manager does (default button included).
  void Focus(HWND control);
  // Runs the dialog modally over its owner until done() holds; refresh
  // brings the controls up to date before a message box covers them.
  void Run(const std::function<bool()>& done, std::function<void()> refresh = {});

 private:
  static INT_PTR CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  HWND Owner;
  THandler Handler;
  HWND Window = nullptr;
};

// Makes a control hand its typed characters to keep(): those it refuses are
// dropped. Control characters (Backspace, Ctrl+V and the like) always pass.
void FilterTypedCharacters(HWND edit, bool (*keep)(char));

// Makes a list box leave the arrow keys to its dialog as WM_LISTKEY.
void SendArrowKeysToParent(HWND list);

// The Enter key with the focus on one of the dialog's push buttons presses
// that button; elsewhere it does nothing (no button is the default).
void PressFocusedButton(HWND dialog);

// A window icon made from a decoded icon file, destroyed with this object.
class TWindowIcon {
 public:
  explicit TWindowIcon(const TIconImage& image);
  ~TWindowIcon();
  TWindowIcon(const TWindowIcon&) = delete;
  TWindowIcon& operator=(const TWindowIcon&) = delete;
  HICON Handle() const { return Icon; }

 private:
  HICON Icon = nullptr;
};

// A GDI object deleted with this object.
template <class T>
class TGdiObject {
 public:
  explicit TGdiObject(T object = nullptr) : Object(object) {}
  ~TGdiObject() {
    if (Object != nullptr) DeleteObject(Object);
  }
  TGdiObject(const TGdiObject&) = delete;
  TGdiObject& operator=(const TGdiObject&) = delete;
  T Get() const { return Object; }

 private:
  T Object;
};

}  // namespace mmszolt::config::dialog::win32
