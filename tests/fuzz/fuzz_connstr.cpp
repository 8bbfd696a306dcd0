// The connection-string parser over arbitrary text: it either parses or
// throws db::Error; a parsed string holds each key once, survives being
// written out and parsed again, and an error never shows a password.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "db/db.h"

namespace {

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Every value quoted, quotes doubled: the parser's own escape.
std::string Written(const mmszolt::db::ConnectionString& parsed) {
  std::string text;
  for (const auto& [key, value] : parsed.Pairs()) {
    text += key + "=\"";
    for (char c : value) {
      text += c;
      if (c == '"') text += '"';
    }
    text += "\";";
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const mmszolt::db::ConnectionString parsed(text);
    const auto& pairs = parsed.Pairs();
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      if (pairs[i].first.empty()) std::abort();
      for (std::size_t j = i + 1; j < pairs.size(); ++j)
        if (SameName(pairs[i].first, pairs[j].first)) std::abort();
      if (parsed.Get(pairs[i].first) != pairs[i].second) std::abort();
    }
    // Keys with '=' or ';' or outer blanks cannot be written back; they never parse.
    const mmszolt::db::ConnectionString again(Written(parsed));
    if (again.Pairs() != pairs) std::abort();

    mmszolt::db::Connection connection(text);
    try {
      (void)connection.GetDialect();
    } catch (const mmszolt::db::Error&) {
      // An unknown provider; the password check is below.
    }
  } catch (const mmszolt::db::Error&) {
    // Malformed text: the message names the item, never its value.
  }

  // A secret that follows a malformed or unknown part never appears in the error.
  const std::string secret = "Zq9SecretPw";
  try {
    mmszolt::db::Connection connection(text + ";Password=" + secret);
    (void)connection.GetDialect();
  } catch (const mmszolt::db::Error& error) {
    if (std::string_view(error.what()).find(secret) != std::string_view::npos &&
        text.find(secret) == std::string::npos) {
      std::abort();
    }
  }
  return 0;
}
