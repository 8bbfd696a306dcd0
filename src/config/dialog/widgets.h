// Ownership of a window's widgets without raw delete.
#pragma once

#include <FL/Fl_Widget.H>

#include <memory>
#include <utility>
#include <vector>

namespace mmszolt::config::dialog {

// The widgets of one window, destroyed last-made first: a group deletes the
// children it still holds, so every child must leave before its group goes.
// Declared after the window that holds them.
class TWidgetList {
 public:
  TWidgetList() = default;
  ~TWidgetList() {
    while (!Items.empty()) Items.pop_back();
  }
  TWidgetList(const TWidgetList&) = delete;
  TWidgetList& operator=(const TWidgetList&) = delete;

  template <class W>
  W* Add(std::unique_ptr<W> widget) {
    W* raw = widget.get();
    Items.push_back(std::move(widget));
    return raw;
  }

 private:
  std::vector<std::unique_ptr<Fl_Widget>> Items;
};

}  // namespace mmszolt::config::dialog
