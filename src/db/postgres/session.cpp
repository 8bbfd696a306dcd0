#include <vector>

#include "db/postgres/backend.h"

namespace mmszolt::db {

namespace postgres {

namespace {

// The first key of each list that the connection string has.
std::string Pick(const ConnectionString& settings, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (settings.Has(key)) return settings.Get(key);
  }
  return {};
}

void IgnoreNotice(void*, const char*) {}

}  // namespace

PostgresSession::PostgresSession(const ConnectionString& settings, bool readOnly) {
  const std::string host = Pick(settings, {"Host", "Server", "Data Source"});
  const std::string port = Pick(settings, {"Port"});
  const std::string database = Pick(settings, {"Database", "Initial Catalog"});
  const std::string user = Pick(settings, {"User ID", "User", "UID", "User Name"});
  const std::string password = Pick(settings, {"Password", "PWD"});
  std::string timeout = Pick(settings, {"Connect Timeout", "Timeout"});
  if (timeout.empty()) timeout = "15";  // ADO's default

  std::vector<const char*> keys;
  std::vector<const char*> values;
  auto add = [&](const char* key, const std::string& value) {
    if (value.empty()) return;
    keys.push_back(key);
    values.push_back(value.c_str());
  };
  add("host", host);
  add("port", port);
  add("dbname", database);
  add("user", user);
  add("password", password);
  add("connect_timeout", timeout);
  // Texts cross unchanged as GBK bytes; date-times come back as ISO text.
  const std::string encoding = "GBK";
  const std::string options =
      std::string("-c DateStyle=ISO,YMD") + (readOnly ? " -c default_transaction_read_only=on" : "");
  add("client_encoding", encoding);
  add("options", options);
  keys.push_back(nullptr);
  values.push_back(nullptr);

  // expand_dbname 0: a database name is never read as a connection string.
  ConnHandle conn(PQconnectdbParams(keys.data(), values.data(), 0));
  if (!conn) throw Error("Out of memory connecting to PostgreSQL");
  // A connection that could not be made counts as lost: the caller's way out
  // is the same, to try again later.
  if (PQstatus(conn.get()) != CONNECTION_OK) throw Error(MessageText(PQerrorMessage(conn.get())), {}, 0, true);
  // Notices (e.g. "skipping") are not errors and must not reach stderr.
  PQsetNoticeProcessor(conn.get(), IgnoreNotice, nullptr);
  Conn = std::move(conn);
}

bool PostgresSession::Connected() const { return Conn && PQstatus(Conn.get()) == CONNECTION_OK; }

}  // namespace postgres

namespace detail {

std::unique_ptr<Session> OpenPostgres(const ConnectionString& settings, bool readOnly) {
  return std::make_unique<postgres::PostgresSession>(settings, readOnly);
}

}  // namespace detail

}  // namespace mmszolt::db
