// Toolkit glue shared by every window of the plug-in: message boxes, the display
// check, GBK<->UTF-8 at the screen. One place decides for every box whether it
// can be shown.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace mmszolt::ui {

enum class TMsgButtons { Ok, YesNo };
enum class TMsgIcon { None, Information, Warning, Error, Question };
enum class TMsgResult { Ok, Yes, No };

// Shows a modal box owned by the owner window (an X11 window id on Linux, a
// window handle on Windows; 0 = none) and waits until it is closed; on Windows
// a box shown while a window of the plug-in runs modally belongs to that
// window. Texts are GBK. Without a display nobody could close it: the text
// goes to standard error and the call returns at once with Ok for an Ok box
// and No for a Yes/No box.
TMsgResult MessageBox(std::uint32_t owner, const std::string& text, const std::string& caption,
                      TMsgButtons buttons = TMsgButtons::Ok, TMsgIcon icon = TMsgIcon::None);

// Tests answer boxes through a hook instead of a window; an empty hook restores
// the real boxes.
using TMessageBoxHook =
    std::function<TMsgResult(const std::string& text, const std::string& caption, TMsgButtons buttons, TMsgIcon icon)>;
void SetMessageBoxHook(TMessageBoxHook hook);

// Whether an X display can be opened (always on Windows).
bool HasDisplay();

// Makes FLTK safe to use in this process before a window is shown: checks that a
// display opens, sets Fl::fatal to a handler that throws instead of ending the
// process, and sets a CJK font. Throws std::runtime_error with a clear message
// when there is no display. Nothing to do on Windows.
void PrepareToolkit();

std::string GbkToUtf8(std::string_view gbk);
std::string Utf8ToGbk(std::string_view utf8);

}  // namespace mmszolt::ui
