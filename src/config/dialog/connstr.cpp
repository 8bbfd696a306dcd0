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

// Quotes a value the parser would otherwise cut or trim: one holding ';',
// beginning with a quote, or with a blank at either end. Any other value
// reads back as it is written (braces and inner quotes included).
std::string Quote(const std::string& value) {
  bool plain = value.find(';') == std::string::npos;
  if (!value.empty() &&
      (value.front() == '"' || value.front() == '\'' || static_cast<unsigned char>(value.front()) <= 0x20 ||
       static_cast<unsigned char>(value.back()) <= 0x20))
    plain = false;
  if (plain) return value;
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

void Append(std::string& out, const std::string& key, const std::string& value, bool evenEmpty = false) {
  if (value.empty() && !evenEmpty) return;
  out += ';';
  out += key;
  out += '=';
  out += Quote(value);
}

bool IsPasswordKey(const std::string& key) { return SameText(key, "Password") || SameText(key, "PWD"); }

// Where one Key=Value item of a string lies, found as the layer's parser
// reads it, but never failing: an unclosed quote runs to the end.
struct TSegment {
  std::string Key;    // trimmed
  std::size_t Begin;  // the value as written, quotes included, blanks around it not
  std::size_t End;
  std::string Value;  // as the parser reads it
};

std::vector<TSegment> Segments(const std::string& text) {
  std::vector<TSegment> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t eq = text.find_first_of("=;", pos);
    if (eq == std::string::npos) break;
    if (text[eq] == ';') {
      pos = eq + 1;
      continue;
    }
    TSegment s{Trim(text.substr(pos, eq - pos)), eq + 1, eq + 1, {}};
    std::size_t at = eq + 1;
    while (at < text.size() && static_cast<unsigned char>(text[at]) <= 0x20 && text[at] != ';') ++at;
    s.Begin = at;
    if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
      const char quote = text[at++];
      while (at < text.size()) {
        if (text[at] == quote) {
          if (at + 1 < text.size() && text[at + 1] == quote) {
            s.Value += quote;
            at += 2;
            continue;
          }
          ++at;
          break;
        }
        s.Value += text[at++];
      }
      s.End = at;
      const std::size_t next = text.find(';', at);
      pos = next == std::string::npos ? text.size() : next + 1;
    } else {
      const std::size_t next = text.find(';', at);
      const std::size_t end = next == std::string::npos ? text.size() : next;
      std::size_t last = end;
      while (last > at && static_cast<unsigned char>(text[last - 1]) <= 0x20) --last;
      s.End = last;
      s.Value = text.substr(at, last - at);
      pos = next == std::string::npos ? text.size() : next + 1;
    }
    out.push_back(std::move(s));
  }
  return out;
}

// One '*' for each character of a GBK text.
std::string Stars(const std::string& gbk) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < gbk.size(); ++i, ++count)
    if (static_cast<unsigned char>(gbk[i]) >= 0x81 && i + 1 < gbk.size()) ++i;
  return std::string(count, '*');
}

}  // namespace

std::string MaskPassword(const std::string& connStr) {
  std::string out = connStr;
  const std::vector<TSegment> segments = Segments(connStr);
  for (auto s = segments.rbegin(); s != segments.rend(); ++s)
    if (IsPasswordKey(s->Key)) out.replace(s->Begin, s->End - s->Begin, Stars(s->Value));
  return out;
}

std::string UnmaskPassword(const std::string& shown, const std::string& real) {
  const std::vector<TSegment> secrets = Segments(real);
  std::string out = shown;
  const std::vector<TSegment> segments = Segments(shown);
  for (auto s = segments.rbegin(); s != segments.rend(); ++s) {
    if (!IsPasswordKey(s->Key)) continue;
    // The last item of a key counts, as the parser reads it.
    for (auto r = secrets.rbegin(); r != secrets.rend(); ++r) {
      if (!SameText(r->Key, s->Key)) continue;
      if (shown.compare(s->Begin, s->End - s->Begin, Stars(r->Value)) == 0)
        out.replace(s->Begin, s->End - s->Begin, real.substr(r->Begin, r->End - r->Begin));
      break;
    }
  }
  return out;
}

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
    } else if (SameText(provider, "ODBC") || SameText(provider, "MSDASQL")) {
      // Every key has its place in the ODBC form: the fields, or the others.
      Provider = TProvider::ODBC;
      ParseOdbc(parsed.Pairs());
      return;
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

namespace {

// The keys each ODBC field is read from, ADO's and ODBC's names alike (the
// layer passes ODBC's to the driver). Data Source is a server beside a
// Driver, a data source name without one.
struct TOdbcKeys {
  TOdbcField Field;
  std::vector<const char*> Keys;
  const char* Default;  // the key a new value is written under
};

const std::vector<TOdbcKeys>& OdbcKeys() {
  static const std::vector<TOdbcKeys> keys{
      {TOdbcField::Server, {"Server"}, "Server"},
      {TOdbcField::Port, {"Port"}, "Port"},
      {TOdbcField::Database, {"Database", "Initial Catalog"}, "Database"},
      {TOdbcField::User, {"User ID", "UID"}, "User ID"},
      {TOdbcField::Password, {"Password", "PWD"}, "Password"},
      {TOdbcField::Dialect, {"Dialect"}, "Dialect"},
  };
  return keys;
}

}  // namespace

void TConnStrEditor::ParseOdbc(const std::vector<std::pair<std::string, std::string>>& pairs) {
  bool driver = false;
  for (const auto& [key, value] : pairs) driver = driver || SameText(key, "Driver");
  UseDsn = !driver;
  std::vector<std::pair<std::string, std::string>> other;
  bool taken[7] = {};
  const auto take = [&](TOdbcField field, const std::string& key, const std::string& value) {
    auto& done = taken[static_cast<int>(field)];
    if (done) return false;  // a second key of one field stays among the others
    done = true;
    OdbcSlots.push_back({true, field, key, value.empty()});
    std::string* target[] = {&Source, &Host, &Port, &Database, &User, &Password, &Dialect};
    *target[static_cast<int>(field)] = value;
    return true;
  };
  for (const auto& [key, value] : pairs) {
    if (SameText(key, "Provider")) {
      OdbcProvider = value;
      continue;
    }
    bool placed = false;
    if (SameText(key, "Driver") || (UseDsn && (SameText(key, "DSN") || SameText(key, "Data Source"))))
      placed = take(TOdbcField::Source, key, value);
    else if (driver && SameText(key, "Data Source"))
      placed = take(TOdbcField::Server, key, value);
    for (const TOdbcKeys& k : OdbcKeys())
      for (const char* name : k.Keys)
        if (!placed && SameText(key, name)) placed = take(k.Field, key, value);
    if (placed) continue;
    OdbcSlots.push_back({false, TOdbcField::Source, key, value.empty()});
    other.emplace_back(key, value);
  }
  for (const auto& [key, value] : other) {
    if (!OdbcOther.empty()) OdbcOther += ';';
    OdbcOther += key + "=" + Quote(value);
  }
}

const std::string& TConnStrEditor::OdbcValue(TOdbcField field) const {
  const std::string* source[] = {&Source, &Host, &Port, &Database, &User, &Password, &Dialect};
  return *source[static_cast<int>(field)];
}

// The key a field is written under: the one it was read from, unless the
// choice of driver or data source changed what that key means.
std::string TConnStrEditor::OdbcKey(TOdbcField field, const std::string& written) const {
  if (field == TOdbcField::Source) {
    if (UseDsn) return !written.empty() && !SameText(written, "Driver") ? written : "DSN";
    return "Driver";
  }
  if (field == TOdbcField::Server && (written.empty() || (UseDsn && SameText(written, "Data Source")))) return "Server";
  if (!written.empty()) return written;
  for (const TOdbcKeys& k : OdbcKeys())
    if (k.Field == field) return k.Default;
  return {};
}

std::string TConnStrEditor::BuildOdbc() const {
  const db::ConnectionString other(OdbcOther);  // throws on a malformed list
  std::string out = "Provider=" + Quote(OdbcProvider.empty() ? std::string("ODBC") : OdbcProvider);
  bool written[7] = {};
  std::vector<std::string> otherWritten;
  for (const TOdbcSlot& slot : OdbcSlots) {
    if (slot.IsField) {
      written[static_cast<int>(slot.Field)] = true;
      Append(out, OdbcKey(slot.Field, slot.Key), OdbcValue(slot.Field), slot.WasEmpty);
    } else if (other.Has(slot.Key)) {
      Append(out, slot.Key, other.Get(slot.Key), true);
      otherWritten.push_back(slot.Key);
    }
  }
  for (TOdbcField field : {TOdbcField::Source, TOdbcField::Server, TOdbcField::Port, TOdbcField::Database,
                           TOdbcField::User, TOdbcField::Password, TOdbcField::Dialect})
    if (!written[static_cast<int>(field)]) Append(out, OdbcKey(field, {}), OdbcValue(field));
  for (const auto& [key, value] : other.Pairs()) {
    bool done = false;
    for (const std::string& k : otherWritten) done = done || SameText(k, key);
    if (!done) Append(out, key, value, true);
  }
  return out;
}

std::string TConnStrEditor::Build() const {
  if (Raw) return RawText;
  std::string out;
  if (Provider == TProvider::SQLite) {
    out = "Provider=SQLite";
    Append(out, "Data Source", File);
  } else if (Provider == TProvider::PostgreSQL) {
    out = "Provider=PostgreSQL";
    Append(out, "Host", Host);
    Append(out, "Port", Port);
    Append(out, "Database", Database);
    Append(out, "User ID", User);
    Append(out, "Password", Password);
  } else {
    out = BuildOdbc();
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
