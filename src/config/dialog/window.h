// The windows of the channel configuration dialog: FLTK on Linux (window.cpp,
// connstr_window.cpp), the system's own controls on Windows (win32/).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "config/config.h"
#include "mmszolt/host.h"

namespace mmszolt::config::dialog {

// Opens TfrmMMSZOLTSet modally over the owner window (an X11 window id on
// Linux, a window handle on Windows; 0 for none) and returns when it is closed;
// on OK the store and its file hold the edited channels. Errors while creating or opening it (no display, an
// unreadable zqico.ico) pass out before anything is shown.
void ShowConfigDialog(TMMSZOLTConfig& config, THostContext* hostContext, std::uint32_t owner);

// The connection-string editor, modal over the window owner: the edited string
// on OK, nothing on Cancel.
std::optional<std::string> EditConnectionString(const std::string& text, std::uint32_t owner);

// Where the host's zqico.ico would be: beside the running executable.
std::string HostIconPath();

}  // namespace mmszolt::config::dialog
