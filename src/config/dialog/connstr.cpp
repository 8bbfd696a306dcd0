#include "config/dialog/connstr.h"

#include <exception>
#include <vector>

#include "common/stringmgr.h"
#include "common/text.h"
#include "db/db.h"
#include "mmszolt/format.h"
#include "ui/ui.h"

namespace mmszolt::config::dialog {

namespace {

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
  if (Trim(text).empty()) return;
  try {
    const db::ConnectionString parsed(text);
    const std::string provider = parsed.Get("Provider");
    std::vector<const char*> known;
    if (SameText(provider, "SQLite")) {
      Provider = TProvider::SQLite;
      known = {"Provider", "Data Source"};
    } else if (SameText(provider, "PostgreSQL")) {
      Provider = TProvider::PostgreSQL;
      known = {"Provider", "Host", "Port", "Database", "User ID", "Password"};
    } else {
      Raw = true;
      return;
    }
    // A key the form has no field for would be lost: edit the text instead.
    for (const auto& [key, value] : parsed.Pairs()) {
      bool found = false;
      for (const char* k : known) found = found || SameText(key, k);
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

namespace {

// The tables of a channel's gateway database that cannot be read through the
// open connection. A lost connection throws.
std::vector<std::string> MissingTables(db::Connection& connection) {
  std::vector<std::string> missing;
  for (const char* table : {"SM_MMS_Blob", "SM_MMS_List", "SM_Send_SM_List", "sm_unsent_sm_list"}) {
    // What the workers need: this user can read the table. The same statement
    // on every backend; the names are our own constants.
    db::Query probe(connection);
    probe.SetParamCheck(false);
    probe.SetSQL(std::string("select count(*) from ") + table + " where 1 = 0");
    try {
      probe.Open();
    } catch (const std::exception& e) {
      // A connection lost in between is no missing table.
      if (TDBErrorType::IsConnectionLost(e.what()) || !connection.Connected()) throw;
      missing.push_back(table);
    }
  }
  return missing;
}

}  // namespace

bool TConnStrEditor::btnTestClick(std::uint32_t owner) const {
  std::string failure;
  try {
    db::Connection connection(Build());
    connection.SetReadOnly(true);  // a test changes nothing, not even the journal mode
    connection.Open();
    std::string missing;
    for (const std::string& table : MissingTables(connection)) missing += (missing.empty() ? "" : "、") + table;
    connection.Close();
    if (!missing.empty()) failure = Format("网关数据库缺少数据表%s", missing.c_str());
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
