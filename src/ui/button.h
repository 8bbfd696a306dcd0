// The push button of every window of the plug-in: Enter presses it while it
// has the focus, as Space does, so that the key does what the focus shows.
#pragma once

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/Fl_Button.H>

namespace mmszolt::ui {

class TFocusButton : public Fl_Button {
 public:
  using Fl_Button::Fl_Button;

  int handle(int event) override {
    if (event == FL_KEYBOARD && Fl::focus() == this &&
        (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter) &&
        !(Fl::event_state() & (FL_SHIFT | FL_CTRL | FL_ALT | FL_META))) {
      simulate_key_action();
      do_callback();
      return 1;
    }
    return Fl_Button::handle(event);
  }
};

}  // namespace mmszolt::ui
