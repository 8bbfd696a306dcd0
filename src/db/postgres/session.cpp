#include <vector>

#ifdef MMSZOLT_LIBPQ_OPENSSL
#include <openssl/crypto.h>
#endif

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

// Where OpenSSL is linked in with libpq (the Windows DLL), it is started here
// before libpq's first connection does it: started by libpq, it would register
// its cleanup with the C runtime's exit handlers, which are the process's, not
// the module's, and which would call it at the process's end, after the host
// has unloaded the DLL. Its few allocations go with the process instead.
void StartOpenSsl() {
#ifdef MMSZOLT_LIBPQ_OPENSSL
  static const bool started = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
  static_cast<void>(started);
#endif
}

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

  StartOpenSsl();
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
