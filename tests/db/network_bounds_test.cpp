// What bounds a connection's waits on the network: the libpq parameters the
// PostgreSQL backend connects with, the driver keys ODBC adds, and on the
// real servers that a slow statement is not cut while a silent one (past the
// driver's read bound) is a lost connection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "db/db.h"
#include "db/odbc/backend.h"
#include "db/postgres/backend.h"
#include "support/testdb.h"

namespace mmszolt::db {
namespace {

std::map<std::string, std::string> Params(const std::string& connStr, bool readOnly = false) {
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : postgres::ConnectParams(ConnectionString(connStr), readOnly)) {
    EXPECT_TRUE(out.emplace(key, value).second) << "twice: " << key;
  }
  return out;
}

TEST(PgNetworkBounds, DefaultsAndTheStringsOwnLibpqKeys) {
  const struct {
    const char* connStr;
    std::map<std::string, std::string> expected;  // "" : the key is absent
  } cases[] = {
      {"Provider=PostgreSQL;Host=h;Port=5432",
       {{"host", "h"},
        {"port", "5432"},
        {"keepalives", "1"},
        {"keepalives_idle", "10"},
        {"keepalives_interval", "5"},
        {"keepalives_count", "3"},
        {"tcp_user_timeout", "30000"},
        {"connect_timeout", "15"},
        {"target_session_attrs", ""}}},
      {"Provider=PostgreSQL;Host=h;tcp_user_timeout=3000;KEEPALIVES_IDLE=1;keepalives=0;Connect Timeout=2",
       {{"tcp_user_timeout", "3000"}, {"keepalives_idle", "1"}, {"keepalives", "0"}, {"connect_timeout", "2"}}},
      {"Provider=PostgreSQL;Host=h;connect_timeout=4", {{"connect_timeout", "4"}}},
      // Several servers: the one that takes writes, unless the string says otherwise.
      {"Provider=PostgreSQL;Host=h1,h2;Port=5432,5433",
       {{"host", "h1,h2"}, {"port", "5432,5433"}, {"target_session_attrs", "read-write"}}},
      {"Provider=PostgreSQL;Host=h1,h2;target_session_attrs=any", {{"target_session_attrs", "any"}}},
      {"Provider=PostgreSQL;Host=h;sslmode=require;application_name=zolt",
       {{"sslmode", "require"}, {"application_name", "zolt"}}},
      // Not libpq's: not passed. Ours: the string cannot change the texts' encoding.
      {"Provider=PostgreSQL;Host=h;Mode=fast;client_encoding=UTF8", {{"mode", ""}, {"client_encoding", "GBK"}}},
      {"Provider=PostgreSQL;Host=h;options=-c work_mem=8MB", {{"options", "-c DateStyle=ISO,YMD -c work_mem=8MB"}}},
  };
  for (const auto& c : cases) {
    const auto params = Params(c.connStr);
    for (const auto& [key, value] : c.expected) {
      const auto found = params.find(key);
      if (value.empty()) {
        EXPECT_EQ(found, params.end()) << c.connStr << ": " << key;
      } else {
        ASSERT_NE(found, params.end()) << c.connStr << ": " << key;
        EXPECT_EQ(found->second, value) << c.connStr << ": " << key;
      }
    }
  }
}

TEST(OdbcNetworkBounds, DriverKeysUnlessTheStringHasThem) {
  const struct {
    const char* connStr;
    const char* added;
  } cases[] = {
      {"Provider=ODBC;Driver={MariaDB Unicode};Server=h", "WRITE_TIMEOUT=30;READ_TIMEOUT=120;"},
      {"Provider=ODBC;Driver={MySQL ODBC 8.0};Server=h;read_timeout=5", "WRITE_TIMEOUT=30;"},
      {"Provider=ODBC;Driver={MariaDB};Extended Properties=\"WRITE_TIMEOUT=1;READ_TIMEOUT=2\"", ""},
      {"Provider=ODBC;Driver={PostgreSQL ANSI};Server=h",
       "pqopt={keepalives=1 keepalives_idle=10 keepalives_interval=5 keepalives_count=3 tcp_user_timeout=30000};"},
      {"Provider=ODBC;Driver={PostgreSQL Unicode};pqopt={tcp_user_timeout=1000}", ""},
      // Another driver's own keys (failover and timeouts included) pass as
      // they are and nothing is added; a DSN's driver is not known here.
      {"Provider=ODBC;Driver={Oracle 19 ODBC driver};DBQ=a;FailoverRetryCount=5", ""},
      {"Provider=MSDASQL;DSN=prod", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(odbc::NetworkBounds(ConnectionString(c.connStr)), c.added) << c.connStr;
  EXPECT_EQ(odbc::DriverConnectString(
                ConnectionString("Provider=ODBC;Driver={Oracle 19 ODBC driver};DBQ=a;FailoverRetryCount=5")),
            "Driver={Oracle 19 ODBC driver};DBQ=a;FailoverRetryCount=5;");
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string One(Connection& conn, const std::string& sql) {
  Query q(conn);
  q.SetParamCheck(false);
  q.SetSQL(sql);
  q.Open();
  return q.FieldByIndex(0).AsString();
}

// A statement the server works on longer than the user timeout: the server
// still answers the keepalive probes, so nothing is cut.
TEST(PgNetworkBounds, ASlowStatementIsNotCut) {
  const std::string admin = Env("MMSZOLT_PG_ADMIN");
  if (admin.empty()) GTEST_SKIP() << "*** SKIPPED: MMSZOLT_PG_ADMIN is not set (eval \"$(scripts/pg start)\") ***";
  Connection conn(admin + ";keepalives_idle=1;keepalives_interval=1;tcp_user_timeout=1000");
  conn.Open();
  EXPECT_EQ(One(conn, "select 7 from pg_sleep(3)"), "7");
}

// The first server named refuses: the next one is reached.
TEST(PgNetworkBounds, SeveralHostsReachTheOneThatAnswers) {
  const std::string admin = Env("MMSZOLT_PG_ADMIN");
  if (admin.empty()) GTEST_SKIP() << "*** SKIPPED: MMSZOLT_PG_ADMIN is not set (eval \"$(scripts/pg start)\") ***";
  const ConnectionString parsed(admin);
  std::string text = "Provider=PostgreSQL;Host=127.0.0.1," + parsed.Get("Host") + ";Port=1," + parsed.Get("Port") +
                     ";Database=" + parsed.Get("Database") + ";User ID=" + parsed.Get("User ID") +
                     ";Password=" + parsed.Get("Password");
  Connection conn(text);
  conn.Open();
  EXPECT_EQ(One(conn, "select current_setting('transaction_read_only')"), "off");
}

// psqlODBC hands its pqopt key to libpq: the connection made with the
// default bounds works, and one of the string's own pqopt settings arrives.
TEST(OdbcNetworkBounds, PsqlOdbcTakesLibpqOptions) {
  const std::string admin = Env("MMSZOLT_PG_ADMIN");
  if (admin.empty()) GTEST_SKIP() << "*** SKIPPED: MMSZOLT_PG_ADMIN is not set (eval \"$(scripts/pg start)\") ***";
  const std::string odbc = test::OdbcPgConnStr(admin);
  Connection bounded(odbc);
  bounded.Open();
  EXPECT_EQ(One(bounded, "select 7"), "7");
  Connection own(odbc + ";pqopt={application_name=zolt_probe tcp_user_timeout=5000}");
  own.Open();
  EXPECT_EQ(One(own, "select current_setting('application_name')"), "zolt_probe");
}

// Through MariaDB's driver a reply awaited past READ_TIMEOUT is a lost
// connection (the flag, not only the text); within it the statement runs.
TEST(OdbcNetworkBounds, MariaDbReadTimeoutIsALostConnection) {
  const std::string odbc = Env("MMSZOLT_MARIADB_ODBC");
  if (odbc.empty()) GTEST_SKIP() << "*** SKIPPED: MMSZOLT_MARIADB_ODBC is not set (scripts/mariadb start) ***";
  Connection slow(odbc + ";READ_TIMEOUT=5");
  slow.Open();
  EXPECT_EQ(One(slow, "select 7 from dual where sleep(2) = 0"), "7");
  Connection cut(odbc + ";READ_TIMEOUT=1");
  cut.Open();
  try {
    One(cut, "select 7 from dual where sleep(4) = 0");
    ADD_FAILURE() << "a reply awaited past READ_TIMEOUT came";
  } catch (const Error& e) {
    EXPECT_TRUE(e.ConnectionLost()) << e.what() << " (" << e.SqlState() << ")";
  }
}

}  // namespace
}  // namespace mmszolt::db
