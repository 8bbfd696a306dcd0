#include <utility>

#include "common/stringmgr.h"
#include "db/session.h"
#include "mmszolt/format.h"

namespace mmszolt::db {

namespace {

// Providers of the production database: only their dialect is known here.
bool IsOracleProvider(const std::string& provider) {
  const std::string name = LowerAscii(provider);
  return name.starts_with("oraoledb.oracle") || name.starts_with("msdaora");
}

// ADO's OLE DB providers, which this layer cannot load, with the ODBC form
// that reaches the same database (the name may carry a version: ".1").
struct OleDbProvider {
  const char* Name;  // lower case, as the provider's name begins
  const char* Database;
  const char* OdbcForm;  // "@": the string's Data Source, or "..."
};
constexpr OleDbProvider OleDbProviders[] = {
    {"oraoledb.oracle", "Oracle",
     "Provider=ODBC;Driver={Oracle 19 ODBC driver};DBQ=@;User ID=...;Password=...;Dialect=Oracle"},
    {"msdaora", "Oracle", "Provider=ODBC;Driver={Oracle 19 ODBC driver};DBQ=@;User ID=...;Password=...;Dialect=Oracle"},
    {"sqloledb", "SQL Server",
     "Provider=ODBC;Driver={ODBC Driver 18 for SQL Server};Server=@;Database=...;User ID=...;Password=..."},
    {"sqlncli", "SQL Server",
     "Provider=ODBC;Driver={ODBC Driver 18 for SQL Server};Server=@;Database=...;User ID=...;Password=..."},
    {"msoledbsql", "SQL Server",
     "Provider=ODBC;Driver={ODBC Driver 18 for SQL Server};Server=@;Database=...;User ID=...;Password=..."},
    {"microsoft.jet.oledb", "Access", "Provider=ODBC;Driver={Microsoft Access Driver (*.mdb, *.accdb)};DBQ=@"},
    {"microsoft.ace.oledb", "Access", "Provider=ODBC;Driver={Microsoft Access Driver (*.mdb, *.accdb)};DBQ=@"},
    {"pgnp", "PostgreSQL", "Provider=PostgreSQL;Host=@;Port=5432;Database=...;User ID=...;Password=..."},
    {"ibmdadb2", "DB2",
     "Provider=ODBC;Driver={IBM DB2 ODBC DRIVER};Hostname=@;Port=50000;Database=...;User ID=...;Password=..."},
    {"mysqlprov", "MySQL",
     "Provider=ODBC;Driver={MySQL ODBC 8.0 Unicode Driver};Server=@;Database=...;User "
     "ID=...;Password=..."},
};

// The error of a provider this layer has no backend for. Only the provider
// and the Data Source are named, never the password.
[[noreturn]] void RefuseProvider(const ConnectionString& settings) {
  const std::string provider = settings.Get("Provider");
  const std::string name = LowerAscii(provider);
  for (const OleDbProvider& known : OleDbProviders) {
    if (!name.starts_with(known.Name)) continue;
    const std::string source = settings.Get("Data Source");
    std::string form = known.OdbcForm;
    form.replace(form.find('@'), 1, source.empty() ? "..." : source);
    throw Error(
        Format("Provider '%s' (OLE DB, %s) is not available in this build; reach the database through "
               "its ODBC driver instead: %s",
               provider.c_str(), known.Database, form.c_str()));
  }
  throw Error(Format("Unknown provider '%s'", provider.c_str()));
}

// ODBC, by this layer's name or by ADO's.
bool IsOdbcProvider(const std::string& provider) {
  const std::string name = LowerAscii(provider);
  return name == "odbc" || name.starts_with("msdasql");
}

}  // namespace

// Messages name the item by its position and key only: a value may be the
// password.
ConnectionString::ConnectionString(const std::string& text) {
  std::size_t pos = 0;
  int item = 0;
  while (pos < text.size()) {
    ++item;
    const std::size_t eq = text.find_first_of("=;", pos);
    if (eq == std::string::npos || text[eq] == ';') {
      const std::string rest = Trim(text.substr(pos, eq == std::string::npos ? std::string::npos : eq - pos));
      if (!rest.empty()) throw Error(Format("Malformed connection string: item %d has no '='", item));
      if (eq == std::string::npos) break;
      pos = eq + 1;
      continue;
    }
    const std::string key = Trim(text.substr(pos, eq - pos));
    if (key.empty()) throw Error(Format("Malformed connection string: item %d has no key", item));
    pos = eq + 1;
    while (pos < text.size() && static_cast<unsigned char>(text[pos]) <= 0x20 && text[pos] != ';') ++pos;
    std::string value;
    if (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) {
      // A quoted value may hold ';'; a doubled quote stands for one.
      const char quote = text[pos++];
      bool closed = false;
      while (pos < text.size()) {
        if (text[pos] == quote) {
          if (pos + 1 < text.size() && text[pos + 1] == quote) {
            value += quote;
            pos += 2;
            continue;
          }
          ++pos;
          closed = true;
          break;
        }
        value += text[pos++];
      }
      if (!closed)
        throw Error(Format("Malformed connection string: the value of '%s' has no closing quote", key.c_str()));
      while (pos < text.size() && text[pos] != ';') {
        if (static_cast<unsigned char>(text[pos]) > 0x20) {
          throw Error(Format("Malformed connection string: text after the quoted value of '%s'", key.c_str()));
        }
        ++pos;
      }
    } else {
      const std::size_t end = text.find(';', pos);
      value = Trim(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
      pos = end == std::string::npos ? text.size() : end;
    }
    if (pos < text.size()) ++pos;  // the ';'
    bool replaced = false;
    for (auto& [k, v] : Items) {
      if (SameText(k, key)) {
        v = value;  // the last one counts
        replaced = true;
      }
    }
    if (!replaced) Items.emplace_back(key, std::move(value));
  }
}

std::string ConnectionString::Get(const std::string& key) const {
  for (const auto& [k, v] : Items) {
    if (SameText(k, key)) return v;
  }
  return {};
}

bool ConnectionString::Has(const std::string& key) const {
  for (const auto& item : Items) {
    if (SameText(item.first, key)) return true;
  }
  return false;
}

Connection::Connection() = default;
Connection::Connection(std::string connectionString) : Text(std::move(connectionString)) {}
Connection::~Connection() = default;

void Connection::SetConnectionString(std::string connectionString) {
  Close();
  std::lock_guard lock(TextLock);
  Text = std::move(connectionString);
  Named.reset();
}

std::string Connection::ConnectionString() const {
  std::lock_guard lock(TextLock);
  return Text;
}

void Connection::Open() {
  Close();
  const db::ConnectionString settings(ConnectionString());
  if (!settings.Has("Provider")) throw Error("Connection string names no Provider");
  const std::string provider = settings.Get("Provider");
  const std::string name = LowerAscii(provider);
  if (name == "sqlite") {
    Impl = detail::OpenSqlite(settings, ReadOnly);
  } else if (name == "postgresql") {
    Impl = detail::OpenPostgres(settings, ReadOnly);
  } else if (IsOdbcProvider(provider)) {
    Impl = detail::OpenOdbc(settings, ReadOnly);
  } else {
    RefuseProvider(settings);
  }
}

void Connection::Close() noexcept { Impl.reset(); }

bool Connection::Connected() const { return Impl && Impl->Connected(); }

namespace {

// The dialect the string itself names; nullopt for an ODBC string without a
// Dialect key, whose driver names its database at open.
std::optional<Dialect> DialectNamedBy(const ConnectionString& settings) {
  const std::string provider = settings.Get("Provider");
  const std::string name = LowerAscii(provider);
  if (name == "sqlite") return Dialect::SQLite;
  if (name == "postgresql") return Dialect::PostgreSQL;
  if (IsOracleProvider(provider)) return Dialect::Oracle;
  if (IsOdbcProvider(provider)) return detail::OdbcDialect(settings);
  if (!settings.Has("Provider")) throw Error("Connection string names no Provider");
  RefuseProvider(settings);
}

}  // namespace

// A string that names no dialect it can have throws every time: only what
// parsed is kept.
std::optional<Dialect> Connection::NamedDialect() const {
  std::lock_guard lock(TextLock);
  if (!Named) Named = DialectNamedBy(db::ConnectionString(Text));
  return *Named;
}

Dialect Connection::GetDialect() const {
  if (const auto named = NamedDialect()) return *named;
  if (!Impl) const_cast<Connection*>(this)->Open();
  return Impl->SessionDialect().value_or(Dialect::Oracle);
}

void Connection::CheckDialect() const { NamedDialect(); }

// As a dataset opens its closed connection: after a reconnect that failed,
// the next statement tries again and fails with the backend's own connect
// error, which names the failed connection.
detail::Session& Connection::Session() {
  if (!Impl) Open();
  return *Impl;
}

bool MeansConnectionLost(const std::exception& error) {
  if (const auto* db = dynamic_cast<const Error*>(&error); db != nullptr && db->ConnectionLost()) return true;
  return TDBErrorType::IsConnectionLost(error.what());
}

}  // namespace mmszolt::db
