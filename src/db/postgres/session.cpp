#include <algorithm>
#include <set>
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

std::vector<std::pair<std::string, std::string>> ConnectParams(const ConnectionString& settings, bool readOnly) {
  std::vector<std::pair<std::string, std::string>> params;
  auto add = [&](const char* key, const std::string& value) {
    if (!value.empty()) params.emplace_back(key, value);
  };
  // host and port may be lists (h1,h2 and p1,p2): libpq tries each in turn.
  const std::string host = Pick(settings, {"Host", "Server", "Data Source"});
  add("host", host);
  add("port", Pick(settings, {"Port"}));
  add("dbname", Pick(settings, {"Database", "Initial Catalog"}));
  add("user", Pick(settings, {"User ID", "User", "UID", "User Name"}));
  add("password", Pick(settings, {"Password", "PWD"}));
  std::string timeout = Pick(settings, {"Connect Timeout", "Timeout", "connect_timeout"});
  add("connect_timeout", timeout.empty() ? "15" : timeout);  // ADO's default
  // Texts cross unchanged as GBK bytes; date-times come back as ISO text.
  add("client_encoding", "GBK");
  std::string options = std::string("-c DateStyle=ISO,YMD") + (readOnly ? " -c default_transaction_read_only=on" : "");
  if (settings.Has("options")) {
    // Piece by piece: g++ 12 at -O3 warns wrongly (restrict) on " " + a temporary.
    options += ' ';
    options += settings.Get("options");
  }
  add("options", options);

  // libpq's own keys pass through as written (sslmode, application_name,
  // keepalives_idle, ...); the ones above are ours to set.
  std::set<std::string> known;
  if (PQconninfoOption* defaults = PQconndefaults()) {
    for (const PQconninfoOption* o = defaults; o->keyword != nullptr; ++o) known.insert(o->keyword);
    PQconninfoFree(defaults);
  }
  for (const auto& [key, value] : settings.Pairs()) {
    const std::string name = LowerAscii(key);
    if (!known.contains(name)) continue;
    const bool ours = std::any_of(params.begin(), params.end(), [&](const auto& p) { return p.first == name; });
    if (!ours) params.emplace_back(name, value);
  }
  // A wait on the network is bounded: a peer that stops answering (a
  // partition, a host gone) is a lost connection after tcp_user_timeout,
  // found by keepalives even while a reply is awaited. A server that is busy
  // still acknowledges at the TCP level, so a slow statement is never cut.
  auto otherwise = [&](const char* key, const char* value) {
    if (!std::any_of(params.begin(), params.end(), [&](const auto& p) { return p.first == key; }))
      params.emplace_back(key, value);
  };
  otherwise("keepalives", "1");
  otherwise("keepalives_idle", DefaultKeepaliveIdle);
  otherwise("keepalives_interval", DefaultKeepaliveInterval);
  otherwise("keepalives_count", DefaultKeepaliveCount);
  otherwise("tcp_user_timeout", DefaultTcpUserTimeout);
  // With several servers named, a reconnect finds the one that takes writes
  // now (a promoted standby).
  if (host.find(',') != std::string::npos) otherwise("target_session_attrs", "read-write");
  return params;
}

PostgresSession::PostgresSession(const ConnectionString& settings, bool readOnly) {
  const std::vector<std::pair<std::string, std::string>> params = ConnectParams(settings, readOnly);
  std::vector<const char*> keys;
  std::vector<const char*> values;
  for (const auto& [key, value] : params) {
    keys.push_back(key.c_str());
    values.push_back(value.c_str());
  }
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
