#include "ui/x11.h"

#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace mmszolt::ui::x11 {

bool DisplayOpens() {
  if (fl_display != nullptr) return true;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XCloseDisplay(display);
  return true;
}

void OpenToolkitDisplay() { fl_open_display(); }

std::string DisplayName() {
  const char* name = XDisplayName(nullptr);
  return name ? name : "";
}

void SetOwner(Fl_Window& window, std::uint32_t owner) {
  // Window managers keep a transient window above its owner.
  XSetTransientForHint(fl_display, fl_xid(&window), static_cast<::Window>(owner));
  XFlush(fl_display);
}

}  // namespace mmszolt::ui::x11
