// Message boxes and the toolkit set-up on Windows: the system's own boxes,
// owned by the plug-in's modal window when one is up, else by the host's.
#include <mutex>
#include <string>
#include <utility>

#include "ui/ui.h"
#include "ui/win32/win32.h"

namespace mmszolt::ui {
namespace {

std::mutex HookLock;
TMessageBoxHook& Hook() {
  static TMessageBoxHook hook;
  return hook;
}

UINT IconStyle(TMsgIcon icon) {
  switch (icon) {
    case TMsgIcon::Information:
      return MB_ICONINFORMATION;
    case TMsgIcon::Warning:
      return MB_ICONWARNING;
    case TMsgIcon::Error:
      return MB_ICONERROR;
    case TMsgIcon::Question:
      return MB_ICONQUESTION;
    case TMsgIcon::None:
      break;
  }
  return 0;
}

}  // namespace

// Windows always has a desktop to show a window on.
bool HasDisplay() { return true; }

// The system's controls need no set-up.
void PrepareToolkit() {}

void SetMessageBoxHook(TMessageBoxHook hook) {
  std::lock_guard<std::mutex> lock(HookLock);
  Hook() = std::move(hook);
}

TMsgResult MessageBox(std::uint32_t owner, const std::string& text, const std::string& caption, TMsgButtons buttons,
                      TMsgIcon icon) {
  TMessageBoxHook hook;
  {
    std::lock_guard<std::mutex> lock(HookLock);
    hook = Hook();
  }
  if (hook) return hook(text, caption, buttons, icon);

  win32::RefreshModalWindow();
  HWND window = win32::ModalWindow();
  if (window == nullptr) window = win32::OwnerHandle(owner);
  UINT style = (buttons == TMsgButtons::YesNo ? MB_YESNO : MB_OK) | IconStyle(icon) | MB_SETFOREGROUND;
  // Without an owner the box is still modal to every window of this thread.
  if (window == nullptr) style |= MB_TASKMODAL;
  const int answer = MessageBoxW(window, win32::Widen(text).c_str(), win32::Widen(caption).c_str(), style);
  if (buttons == TMsgButtons::Ok) return TMsgResult::Ok;
  // A box that could not be shown (0) answers No, as a closed one does.
  return answer == IDYES ? TMsgResult::Yes : TMsgResult::No;
}

}  // namespace mmszolt::ui
