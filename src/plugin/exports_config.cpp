// The configuration queries of the exports.
#include <cstring>
#include <string>

#include "config/config.h"
#include "mmszolt/exports.h"
#include "plugin/module.h"

extern "C" {

void MMSZOLT_CALL GetMMSZOLTPipe(std::int32_t /*ignored*/, char* buffer) {
  try {
    const std::string text = mmszolt::config::GetPipeList(mmszolt::plugin::Config().Pipes);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
  } catch (...) {
    // No error crosses the export; the buffer stays as it was.
  }
}

bool MMSZOLT_CALL MMSZOLTUseSend() { return mmszolt::config::AnyUseSend(mmszolt::plugin::Config().Pipes); }

bool MMSZOLT_CALL MMSZOLTProcessFail() { return mmszolt::config::AnyProcessFail(mmszolt::plugin::Config().Pipes); }

}  // extern "C"
