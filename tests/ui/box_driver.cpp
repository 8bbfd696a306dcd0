/*
 * Maps a plain window on an X connection of its own to serve as a box's owner; closing the
 * connection removes the window.
 */
#include "ui/box_driver.h"

#include <X11/Xlib.h>

namespace mmszolt::test {

struct TOwnerWindow::TConnection {
  Display* Dpy = nullptr;
  ~TConnection() {
    if (Dpy) XCloseDisplay(Dpy);
  }
};

TOwnerWindow::TOwnerWindow() : Connection(std::make_unique<TConnection>()) {
  Connection->Dpy = XOpenDisplay(nullptr);
  if (!Connection->Dpy) throw std::runtime_error("no display for the owner window");
  Display* dpy = Connection->Dpy;
  const ::Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 600, 400, 0, 0, 0xC0C0C0);
  XStoreName(dpy, w, "owner");
  XMapWindow(dpy, w);
  // Xlib queues requests; the server must have created the window before another client names it.
  XSync(dpy, False);
  Id = static_cast<std::uint32_t>(w);
}

TOwnerWindow::~TOwnerWindow() = default;

}  // namespace mmszolt::test
