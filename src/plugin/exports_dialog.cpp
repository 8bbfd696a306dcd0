// The configuration dialog's export.
#include <exception>

#include "config/dialog/window.h"
#include "mmszolt/exports.h"
#include "mmszolt/format.h"
#include "plugin/module.h"

namespace {

void LogSetError(mmszolt::THostContext* host, const char* text) noexcept {
  try {
    host->LogSink->LogToFile(mmszolt::Format("设置ZOLT彩信接口出错: %s", text));
  } catch (...) {
    // Nothing may leave an export, not even a failing log file.
  }
}

}  // namespace

extern "C" void MMSZOLT_CALL MMSZOLTSet(std::uint32_t ownerWindow, mmszolt::THostContext* host) {
  mmszolt::plugin::OwnerWindow = ownerWindow;
  try {
    mmszolt::plugin::LogConfigProblem(*host);
    mmszolt::config::dialog::ShowConfigDialog(mmszolt::plugin::Config(), host, ownerWindow);
    mmszolt::plugin::LogConfigProblem(*host);  // from the dialog's reload
  } catch (const std::exception& e) {
    LogSetError(host, e.what());
  } catch (...) {
    LogSetError(host, "unknown error");
  }
}
