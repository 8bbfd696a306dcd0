// The hook that answers every message box in place of a window (tests set
// it), the same on both systems; private to src/ui.
#pragma once

#include <optional>
#include <string>

#include "ui/ui.h"

namespace mmszolt::ui::detail {

// What the hook answered; nullopt when no hook is set.
std::optional<TMsgResult> AskHook(const std::string& text, const std::string& caption, TMsgButtons buttons,
                                  TMsgIcon icon);

}  // namespace mmszolt::ui::detail
