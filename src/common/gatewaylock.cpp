#include "common/gatewaylock.h"

#include <algorithm>
#include <map>
#include <memory>

#include "db/db.h"

namespace mmszolt {

namespace {

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// What names the database: provider and location, not who logs in.
std::string GatewayKey(const std::string& connStr) {
  try {
    const db::ConnectionString parsed(connStr);
    std::vector<std::pair<std::string, std::string>> items;
    for (const auto& [key, value] : parsed.Pairs()) {
      const std::string k = Lower(key);
      if (k == "user id" || k == "password") continue;
      // Provider names are case-insensitive; paths and database names are not.
      items.emplace_back(k, k == "provider" ? Lower(value) : value);
    }
    std::sort(items.begin(), items.end());
    std::string out;
    for (const auto& [key, value] : items) out += key + "=" + value + ";";
    return out;
  } catch (const std::exception&) {
    // Such a string cannot be opened anyway; it still gets a lock of its own.
    return "\x01" + connStr;
  }
}

}  // namespace

std::mutex& GatewayBlobLock(const std::string& gatewayConnStr) {
  static std::mutex tableLock;
  // Never shrinks: references handed out stay valid until the process ends.
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  const std::string key = GatewayKey(gatewayConnStr);
  std::lock_guard guard(tableLock);
  auto& slot = locks[key];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

}  // namespace mmszolt
