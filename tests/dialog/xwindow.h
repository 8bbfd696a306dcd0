// What a window manager would do to a window of the dialog, for the GUI
// tests that run without one. (Xlib stays in xwindow.cpp: its macros collide
// with ordinary names.)
#pragma once

#include <string>

namespace mmszolt::test {

// Sends WM_DELETE_WINDOW, the close box's request, to the window (its id in
// decimal, as xdotool prints it) on that display. False when the display does
// not open.
bool RequestClose(const std::string& display, const std::string& window);

}  // namespace mmszolt::test
