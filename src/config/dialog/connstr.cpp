#include "config/dialog/connstr.h"

#include <exception>
#include <vector>

#include "common/stringmgr.h"
#include "db/db.h"
#include "mmszolt/format.h"
#include "ui/ui.h"

namespace mmszolt::config::dialog {

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameKey(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// Quotes a value the parser would otherwise cut or trim.
std::string Quote(const std::string& value) {
  bool plain = value.find_first_of(";\"'") == std::string::npos;
  if (!value.empty() &&
      (static_cast<unsigned char>(value.front()) <= 0x20 || static_cast<unsigned char>(value.back()) <= 0x20))
    plain = false;
  if (plain) return value;
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

void Append(std::string& out, const char* key, const std::string& value) {
  if (value.empty()) return;
  out += ';';
  out += key;
  out += '=';
  out += Quote(value);
}

}  // namespace

TConnStrEditor::TConnStrEditor(const std::string& text) {
  RawText = text;
  if (TStringMgr::Trim(text).empty()) return;
  try {
    const db::ConnectionString parsed(text);
    const std::string provider = parsed.Get("Provider");
    std::vector<const char*> known;
    if (SameKey(provider, "SQLite")) {
      Provider = TProvider::SQLite;
      known = {"Provider", "Data Source"};
    } else if (SameKey(provider, "PostgreSQL")) {
      Provider = TProvider::PostgreSQL;
      known = {"Provider", "Host", "Port", "Database", "User ID", "Password"};
    } else {
      Raw = true;
      return;
    }
    // A key the form has no field for would be lost: edit the text instead.
    for (const auto& [key, value] : parsed.Pairs()) {
      bool found = false;
      for (const char* k : known) found = found || SameKey(key, k);
      if (!found) {
        Raw = true;
        return;
      }
    }
    File = parsed.Get("Data Source");
    Host = parsed.Get("Host");
    Port = parsed.Get("Port");
    Database = parsed.Get("Database");
    User = parsed.Get("User ID");
    Password = parsed.Get("Password");
  } catch (const std::exception&) {
    Raw = true;
  }
}

std::string TConnStrEditor::Build() const {
  if (Raw) return RawText;
  std::string out;
  if (Provider == TProvider::SQLite) {
    out = "Provider=SQLite";
    Append(out, "Data Source", File);
  } else {
    out = "Provider=PostgreSQL";
    Append(out, "Host", Host);
    Append(out, "Port", Port);
    Append(out, "Database", Database);
    Append(out, "User ID", User);
    Append(out, "Password", Password);
  }
  return out;
}

bool TConnStrEditor::btnTestClick(std::uint32_t owner) const {
  std::string failure;
  try {
    db::Connection connection(Build());
    connection.Open();
    connection.Close();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure.empty()) {
    ui::MessageBox(owner, "测试连接成功", "测试连接", ui::TMsgButtons::Ok, ui::TMsgIcon::Information);
    return true;
  }
  ui::MessageBox(owner, Format("测试连接失败: %s", failure.c_str()), "测试连接", ui::TMsgButtons::Ok,
                 ui::TMsgIcon::Error);
  return false;
}

}  // namespace mmszolt::config::dialog
