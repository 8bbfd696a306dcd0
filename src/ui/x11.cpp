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
  const ::Window xid = fl_xid(&window);
  // Window managers keep a transient window above its owner...
  XSetTransientForHint(fl_display, xid, static_cast<::Window>(owner));
  // ...and block the owner while it is modal. The window is mapped already, so
  // the state is asked of the window manager rather than set as a property.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = xid;
  event.xclient.message_type = XInternAtom(fl_display, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 1;  // _NET_WM_STATE_ADD
  event.xclient.data.l[1] = static_cast<long>(XInternAtom(fl_display, "_NET_WM_STATE_MODAL", False));
  event.xclient.data.l[3] = 1;  // from a normal application
  XSendEvent(fl_display, DefaultRootWindow(fl_display), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XFlush(fl_display);
}

}  // namespace mmszolt::ui::x11
