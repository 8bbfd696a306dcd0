#include <charconv>

#include "db/odbc/backend.h"
#include "mmszolt/format.h"

namespace mmszolt::db {

namespace odbc {

namespace {

// Keys of the ADO form that are ours, not the driver's.
bool OwnKey(const std::string& key) {
  return SameText(key, "Provider") || SameText(key, "Dialect") || SameText(key, "Extended Properties") ||
         SameText(key, "Connect Timeout");
}

// ADO's names of the usual keys and ODBC's; Data Source names a server when
// the string names a driver, otherwise a data source.
std::string OdbcKey(const std::string& key, bool driver) {
  if (SameText(key, "User ID")) return "UID";
  if (SameText(key, "Password")) return "PWD";
  if (SameText(key, "Initial Catalog")) return "DATABASE";
  if (SameText(key, "Data Source")) return driver ? "SERVER" : "DSN";
  return key;
}

// A value already in braces stays as it is; one holding a character that
// would end or open an item is braced, its closing braces doubled.
std::string OdbcValue(const std::string& value) {
  if (value.size() >= 2 && value.front() == '{' && value.back() == '}') return value;
  if (value.find_first_of(";{}=") == std::string::npos &&
      (value.empty() || (value.front() != ' ' && value.back() != ' '))) {
    return value;
  }
  std::string braced = "{";
  for (char c : value) {
    braced += c;
    if (c == '}') braced += '}';
  }
  return braced + "}";
}

Dialect DialectByName(const std::string& name) {
  const std::string lower = LowerAscii(name);
  if (lower.find("oracle") != std::string::npos) return Dialect::Oracle;
  if (lower.find("postgres") != std::string::npos) return Dialect::PostgreSQL;
  if (lower.find("sqlite") != std::string::npos) return Dialect::SQLite;
  throw Error(
      Format("The ODBC data source is a '%s' database, whose SQL dialect is not known; give "
             "Dialect=Oracle, PostgreSQL or SQLite",
             name.c_str()));
}

// The password may appear in no message: a driver that echoes its
// connection string must not carry it into the log.
std::string WithoutSecret(std::string message, const std::string& secret) {
  if (secret.empty()) return message;
  for (std::size_t at = message.find(secret); at != std::string::npos; at = message.find(secret, at + 3)) {
    message.replace(at, secret.size(), "***");
  }
  return message;
}

// The data source a string names: DSN, or ADO's Data Source without a
// Driver, also inside Extended Properties; empty when it names none.
std::string DataSourceName(const ConnectionString& settings) {
  if (!settings.Has("Driver")) {
    if (settings.Has("DSN")) return settings.Get("DSN");
    if (settings.Has("Data Source")) return settings.Get("Data Source");
  }
  try {
    const ConnectionString extended(settings.Get("Extended Properties"));
    if (!extended.Has("Driver")) return extended.Get("DSN");
  } catch (const Error&) {
    // the driver manager says what is wrong with it
  }
  return {};
}

// MariaDB's and MySQL's drivers reconnect by themselves when asked to
// (AUTO_RECONNECT=1, or its bit 4194304 of OPTION, in the string or the DSN):
// a statement then runs on a new session without a word, after the old one
// may have run it, and the lost connection never shows in the log. Given
// last, the key overrides both.
constexpr const char* NoAutoReconnect = "AUTO_RECONNECT=0;";

// A driver (its name in Driver= or its library's name) of MariaDB or MySQL.
bool ReconnectingDriver(const std::string& name) {
  const std::string lower = LowerAscii(name);
  for (const char* piece : {"mariadb", "mysql", "maodbc", "myodbc"}) {
    if (lower.find(piece) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::string DriverConnectString(const ConnectionString& settings) {
  const bool driver = settings.Has("Driver");
  std::string out;
  for (const auto& [key, value] : settings.Pairs()) {
    if (OwnKey(key)) continue;
    out += OdbcKey(key, driver) + "=" + OdbcValue(value) + ";";
  }
  const std::string extended = settings.Get("Extended Properties");
  if (!extended.empty()) out += extended;
  return out;
}

std::string NetworkBounds(const ConnectionString& settings) {
  const std::string driver = LowerAscii(settings.Get("Driver"));
  const std::string extended = LowerAscii(settings.Get("Extended Properties"));
  // A key given in the string, or inside Extended Properties, is the user's.
  const auto given = [&](const char* key) {
    return settings.Has(key) || extended.find(LowerAscii(key) + "=") != std::string::npos;
  };
  std::string out;
  if (driver.find("mariadb") != std::string::npos || driver.find("mysql") != std::string::npos) {
    if (!given("WRITE_TIMEOUT")) out += Format("WRITE_TIMEOUT=%d;", DefaultMariaDbWriteTimeout);
    if (!given("READ_TIMEOUT")) out += Format("READ_TIMEOUT=%d;", DefaultMariaDbReadTimeout);
  } else if (driver.find("postgres") != std::string::npos && !given("pqopt")) {
    out += "pqopt={keepalives=1 keepalives_idle=10 keepalives_interval=5 keepalives_count=3 tcp_user_timeout=30000};";
  }
  return out;
}

std::optional<Dialect> ParseDialect(const ConnectionString& settings) {
  if (!settings.Has("Dialect")) return std::nullopt;
  const std::string name = LowerAscii(settings.Get("Dialect"));
  if (name == "oracle") return Dialect::Oracle;
  if (name == "postgresql") return Dialect::PostgreSQL;
  if (name == "sqlite") return Dialect::SQLite;
  throw Error(Format("Unknown Dialect '%s': Oracle, PostgreSQL or SQLite", settings.Get("Dialect").c_str()));
}

OdbcSession::OdbcSession(const ConnectionString& settings, bool readOnly) {
  const std::optional<Dialect> given = ParseDialect(settings);
  Env = Handle(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
  SQLSetEnvAttr(Env.Get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  Dbc = Handle(SQL_HANDLE_DBC, Env.Get());
  int timeout = 15;  // ADO's default
  const std::string given_timeout = settings.Get("Connect Timeout");
  if (!given_timeout.empty()) {
    const auto [end, ec] = std::from_chars(given_timeout.data(), given_timeout.data() + given_timeout.size(), timeout);
    if (ec != std::errc() || end != given_timeout.data() + given_timeout.size() || timeout < 0) {
      throw Error(Format("Connect Timeout '%s' is not a number of seconds", given_timeout.c_str()));
    }
  }
  SQLSetConnectAttr(Dbc.Get(), SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeout)), 0);
  std::string text = DriverConnectString(settings);
  // Before Extended Properties' text, which may not end in ';'.
  const std::string extended = settings.Get("Extended Properties");
  text.insert(text.size() - extended.size(), NetworkBounds(settings));
  const auto connect = [&] {
    const SQLRETURN rc = SQLDriverConnect(Dbc.Get(), nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, nullptr,
                                          0, nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
      Diagnostic d = FirstDiagnostic(Dbc);
      if (d.Message.empty()) d.Message = "Cannot connect through ODBC";
      // The driver manager's "Data source name not found" does not say which.
      if (d.State == "IM002") {
        const std::string dsn = DataSourceName(settings);
        d.Message = dsn.empty() ? "The connection string names no ODBC data source (DSN) or Driver: " + d.Message
                                : Format("ODBC data source '%s' is not defined: %s", dsn.c_str(), d.Message.c_str());
      }
      std::string secret = settings.Get("Password");
      if (secret.empty()) secret = settings.Get("PWD");
      // Every failure to connect counts as a lost connection, as on the other backends.
      throw Error(WithoutSecret(d.Message, secret), d.State, d.Native, true);
    }
  };
  const auto withoutAutoReconnect = [&] {
    if (!text.empty() && text.back() != ';') text += ';';
    text += NoAutoReconnect;
  };
  bool reconnectOff = ReconnectingDriver(settings.Get("Driver"));
  if (reconnectOff) withoutAutoReconnect();
  connect();
  // A data source names its driver only once connected: one of those drivers
  // is connected again, with its own reconnecting turned off.
  SQLCHAR driverName[256] = {};
  SQLSMALLINT driverLength = 0;
  if (!reconnectOff &&
      SQL_SUCCEEDED(SQLGetInfo(Dbc.Get(), SQL_DRIVER_NAME, driverName, sizeof driverName, &driverLength)) &&
      ReconnectingDriver(reinterpret_cast<const char*>(driverName))) {
    SQLDisconnect(Dbc.Get());
    withoutAutoReconnect();
    connect();
  }
  Open = true;
  // Requests other than statements and the login (catalog calls, ...) end
  // after this on drivers that honour it; set once connected, so that no
  // driver takes it for the login's bound. One that does not know it warns,
  // which changes nothing.
  SQLSetConnectAttr(Dbc.Get(), SQL_ATTR_CONNECTION_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(DefaultConnectionTimeout)), 0);
  if (readOnly) {
    SQLSetConnectAttr(Dbc.Get(), SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0);
  }
  // Each statement commits on its own (ODBC's default, said once more).
  SQLSetConnectAttr(Dbc.Get(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  SQLCHAR name[256] = {};
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetInfo(Dbc.Get(), SQL_DBMS_NAME, name, sizeof name, &length))) Fail(Dbc);
  const std::string dbms = LowerAscii(reinterpret_cast<const char*>(name));
  MariaDb = dbms.find("mariadb") != std::string::npos || dbms.find("mysql") != std::string::npos;
  PostgreSql = dbms.find("postgres") != std::string::npos;
  SQLCHAR escape[8] = {};
  if (SQL_SUCCEEDED(SQLGetInfo(Dbc.Get(), SQL_SEARCH_PATTERN_ESCAPE, escape, sizeof escape, &length))) {
    PatternEscape = reinterpret_cast<const char*>(escape);
  }
  Kind = given ? *given : DialectByName(reinterpret_cast<const char*>(name));
}

OdbcSession::~OdbcSession() {
  Statements.Clear();  // before the disconnect, which would free them under the cache
  if (Open) SQLDisconnect(Dbc.Get());
}

bool OdbcSession::Connected() const {
  if (!Open || Lost) return false;
  SQLUINTEGER dead = SQL_CD_FALSE;
  if (SQL_SUCCEEDED(SQLGetConnectAttr(Dbc.Get(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr))) {
    return dead != SQL_CD_TRUE;
  }
  return true;
}

}  // namespace odbc

namespace detail {

std::unique_ptr<Session> OpenOdbc(const ConnectionString& settings, bool readOnly) {
  return std::make_unique<odbc::OdbcSession>(settings, readOnly);
}

std::optional<Dialect> OdbcDialect(const ConnectionString& settings) { return odbc::ParseDialect(settings); }

}  // namespace detail

}  // namespace mmszolt::db
