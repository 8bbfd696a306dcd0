/*
 * Opens a short-lived connection to the named display, sends one hand-built client message over it
 * and closes it again.
 */
#include "dialog/xwindow.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace mmszolt::test {

bool RequestClose(const std::string& display, const std::string& window) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = static_cast<::Window>(std::strtoul(window.c_str(), nullptr, 10));
  event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, event.xclient.window, False, NoEventMask, &event);
  // XSendEvent only buffers the request; this round trip has the server process it before the
  // function returns true.
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return true;
}

}  // namespace mmszolt::test
