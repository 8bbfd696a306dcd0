// Starts the status page once, with the first start export, when MMSZOLT.ini's
// [Status] Listen (or the host's MMSZOLT_STATUS_LISTEN) asks for it.
#include <cstdlib>
#include <exception>

#include "config/ini.h"
#include "db/db.h"
#include "mmszolt/format.h"
#include "plugin/module.h"
#include "plugin/version.h"
#include "status/status.h"

namespace mmszolt::plugin {

namespace {

std::string ListenSetting() {
  if (const char* asked = std::getenv("MMSZOLT_STATUS_LISTEN"); asked != nullptr && *asked != '\0') return asked;
  config::TIniFile ini(config::DefaultIniPath());
  try {
    ini.Read();
  } catch (const config::TIniError&) {
    return {};  // the store's own load says why the file cannot be read
  }
  return ini.ReadString("Status", "Listen", "");
}

}  // namespace

void TModule::StartStatus(THostContext& host) {
  if (StatusTried) return;
  StatusTried = true;
  try {
    const std::string listen = ListenSetting();
    if (listen.empty()) return;
    const status::TListenAddress address = status::ParseListen(listen);
    Status = std::make_unique<status::TStatusServer>(address, host.dmCall->conn->ConnectionString(), PluginVersion);
    const bool v6 = address.Host.find(':') != std::string::npos;
    host.LogSink->LogInfo(Format("status page on http://%s%s%s:%d/ (also /metrics and /status)", v6 ? "[" : "",
                                 address.Host.c_str(), v6 ? "]" : "", Status->Port()));
  } catch (const std::exception& e) {
    host.LogSink->LogError(Format("the status page cannot start: %s", e.what()));
  }
}

}  // namespace mmszolt::plugin
