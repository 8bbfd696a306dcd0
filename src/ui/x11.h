// The few Xlib calls of the toolkit glue, kept apart: Xlib's macros (None,
// Status, Window...) collide with ordinary names elsewhere.
#pragma once

#include <cstdint>
#include <string>

class Fl_Window;

namespace mmszolt::ui::x11 {

// Whether an X display can be opened now (or FLTK has one open already).
bool DisplayOpens();
// Opens FLTK's display connection (Fl::fatal on failure).
void OpenToolkitDisplay();
// The display name a failure should mention.
std::string DisplayName();
// Marks a shown window as owned by, and modal to, another client's window.
void SetOwner(Fl_Window& window, std::uint32_t owner);

}  // namespace mmszolt::ui::x11
