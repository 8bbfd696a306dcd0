// mmszolt-host demo: a fresh demo world (SQLite service and gateway databases,
// pending MMS with generated attachments, one channel) run until every message
// has reached the gateway or been handed back and every refused send has been
// reported, then a short summary.
#pragma once

#include <functional>
#include <string>

namespace mmszolt::host {

// dir empty: a new directory under the current one.
int Demo(const std::string& dir);

// For the host run that Demo starts in the world at dir: true, when asked,
// once the demo is done or five minutes have passed.
std::function<bool()> DemoDone(const std::string& dir);

}  // namespace mmszolt::host
