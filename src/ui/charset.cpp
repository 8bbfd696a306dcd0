// GBK<->UTF-8 at the screen; the conversion itself is the platform's.
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "ui/ui.h"

namespace mmszolt::ui {

std::string GbkToUtf8(std::string_view gbk) { return platform::GbkToUtf8(gbk); }

std::string Utf8ToGbk(std::string_view utf8) { return platform::Utf8ToGbk(utf8); }

}  // namespace mmszolt::ui
