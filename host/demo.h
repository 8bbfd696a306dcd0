// mmszolt-host demo: a fresh demo world (SQLite service and gateway databases,
// pending MMS with generated attachments, one channel) run until every message
// has reached the gateway or been handed back and every refused send has been
// reported, then a short summary.
#pragma once

#include <string>

namespace mmszolt::host {

// dir empty: a new directory under the current one.
int Demo(const std::string& dir);

}  // namespace mmszolt::host
