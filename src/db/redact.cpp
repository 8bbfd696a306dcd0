// Connection strings as they may be shown: in a status answer, a log line, a
// terminal line.
#include "common/text.h"
#include "db/db.h"

namespace mmszolt::db {

namespace {

bool IsSecretKey(const std::string& key) {
  const std::string name = LowerAscii(key);
  return name == "password" || name == "pwd";
}

}  // namespace

std::string WithoutPassword(const std::string& text) {
  try {
    const ConnectionString parsed(text);
    std::string shown;
    for (const auto& [key, value] : parsed.Pairs()) {
      if (IsSecretKey(key)) continue;
      // Extended Properties pass to the ODBC driver as they stand and may hold
      // its PWD: shown only as present.
      const bool opaque = LowerAscii(key) == "extended properties";
      shown += (shown.empty() ? "" : ";") + key + "=" + (opaque ? std::string("...") : value);
    }
    return shown;
  } catch (const Error&) {
    return "(a connection string that does not parse)";
  }
}

}  // namespace mmszolt::db
