// Module-wide state of the loaded plug-in.
#pragma once

#include <cstdint>
#include <string>

#include "config/config.h"
#include "mmszolt/host.h"
#include "mmszolt/logsink.h"

namespace mmszolt::plugin {

// The one configuration object: created when the module loads (reading
// MMSZOLT.ini beside the host executable), freed when it unloads.
config::TMMSZOLTConfig& Config();

// The host's main window (an X11 window id; 0 = none). Set by
// CheckMMSZOLTVersion and MMSZOLTSet from their first argument; never reset.
// Every window and message box of the plug-in is owned by it.
extern std::uint32_t OwnerWindow;

// Logs in red, once per load of MMSZOLT.ini, why the file could not be used:
// the first export that brings a log sink says it.
inline void LogConfigProblem(THostContext& host) {
  const std::string problem = Config().TakeLoadProblem();
  if (!problem.empty()) host.LogSink->LogError(problem);
}

}  // namespace mmszolt::plugin
