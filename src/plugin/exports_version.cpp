// The version family of the exports.
#include <cstring>

#include "mmszolt/exports.h"
#include "plugin/module.h"
#include "plugin/version.h"

extern "C" {

void MMSZOLT_CALL GetMMSZOLTVersion(char* buffer) {
  std::memcpy(buffer, mmszolt::plugin::VersionText, sizeof mmszolt::plugin::VersionText);
}

bool MMSZOLT_CALL CheckMMSZOLTVersion(std::uint32_t ownerWindow, mmszolt::THostContext* host) {
  try {
    // The host's first call with its log sink: the place to say why
    // MMSZOLT.ini could not be read.
    mmszolt::plugin::LogConfigProblem(*host);
    return mmszolt::plugin::CheckPackageVersion(ownerWindow, *host);
  } catch (...) {
    // Only a failing log sink gets here; no error crosses the export.
    return false;
  }
}

}  // extern "C"
