// Test support: fresh service and gateway databases
// (SQLite files from sql/sqlite, PostgreSQL databases from the templates of
// scripts/pg), private PostgreSQL clusters, and fixtures and checks that go
// straight through sqlite3 and libpq, not through the plug-in's own layer.
//
// Connection strings are the layer's form:
//   Provider=SQLite;Data Source=<file>
//   Provider=PostgreSQL;Host=<h>;Port=<p>;Database=<db>;User ID=<u>;Password=<pw>
// PostgreSQL texts cross in GBK, like the layer's; all texts here are GBK bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/frames.h"

namespace mmszolt::test {

// The source tree (MMSZOLT_SOURCE_DIR, which mmszolt_test sets).
std::string SourceDir();

// Whether CI=true: then missing PostgreSQL fails a test instead of skipping it.
bool RunningUnderCi();

// Connection strings of one service and one gateway database. A PostgreSQL
// world drops its databases when the last copy goes (Keep); keep it alive
// longer than the connections to it.
struct TTestWorld {
  std::string Service;
  std::string Gateway;
  std::shared_ptr<void> Keep;
};

// Fresh files service.db and gateway.db in dir (replacing any there).
TTestWorld MakeSqliteWorld(const std::string& dir);

// A fresh pair of databases with unique names on the shared cluster
// (MMSZOLT_PG_ADMIN); nullopt when the variable is absent.
std::optional<TTestWorld> MakePgWorld();

// The same on the cluster that adminConnStr (superuser, database postgres) reaches.
TTestWorld MakePgWorldOn(const std::string& adminConnStr);

// The backends database tests run against, for parameterised suites: the two
// native ones, and through ODBC the MariaDB server of scripts/mariadb (the
// Oracle dialect, sql/oracle) and the shared PostgreSQL cluster (psqlODBC).
enum class TBackend { SQLite, PostgreSQL, OdbcMariaDB, OdbcPostgreSQL };
std::string BackendName(const ::testing::TestParamInfo<TBackend>& info);
// All four, for ::testing::ValuesIn.
const std::vector<TBackend>& AllBackends();
// Whether the backend's statements are the Oracle ones (MariaDB in Oracle mode).
inline bool OracleDialect(TBackend backend) { return backend == TBackend::OdbcMariaDB; }
// Whether the backend is a PostgreSQL database, natively or through ODBC.
inline bool PgDatabase(TBackend backend) {
  return backend == TBackend::PostgreSQL || backend == TBackend::OdbcPostgreSQL;
}

// A fresh world on that backend: SQLite files in dir, or databases on the
// shared PostgreSQL cluster or MariaDB instance (nullopt without one; see
// MMSZOLT_REQUIRE_PG).
std::optional<TTestWorld> MakeWorld(TBackend backend, const std::string& dir);

// A fresh pair of databases on the MariaDB instance that MMSZOLT_MARIADB_ODBC
// and MMSZOLT_MARIADB_NAME name (scripts/mariadb); nullopt without them.
std::optional<TTestWorld> MakeMariaDbWorld();

// What a connection string of these worlds reaches: a PostgreSQL database
// (natively or through ODBC), or the MariaDB server (through ODBC).
bool IsPgDatabase(const std::string& connStr);
bool IsMariaDb(const std::string& connStr);

// A PostgreSQL connection string of the layer's native form as the same
// database through psqlODBC.
std::string OdbcPgConnStr(const std::string& pgConnStr);

// Usage: auto world = MakePgWorld(); MMSZOLT_REQUIRE_PG(world);
// Fails under CI=true, otherwise skips loudly, when there is no cluster.
#define MMSZOLT_REQUIRE_PG(world)                                                                                   \
  do {                                                                                                              \
    if (!(world)) {                                                                                                 \
      if (::mmszolt::test::RunningUnderCi()) {                                                                      \
        FAIL() << "no server: these tests need eval \"$(scripts/pg start)\" and eval \"$(scripts/mariadb start)\""; \
      } else {                                                                                                      \
        GTEST_SKIP() << "*** SKIPPED: no server (MMSZOLT_PG_ADMIN or MMSZOLT_MARIADB_ODBC unset); run scripts/pg "  \
                        "or scripts/mariadb start ***";                                                             \
      }                                                                                                             \
    }                                                                                                               \
  } while (0)

// How a private cluster runs (the options of scripts/pg start).
struct TPgClusterOptions {
  bool Ssl = false;     // SSL on: clients keep libpq's sslmode=prefer and talk SSL
  bool Durable = true;  // fsync and synchronous_commit on, so a restart keeps every commit
};

// A watcher process that runs the stop command when this process ends, even
// killed (see testdb.cpp); releasing it runs the command and waits for it.
std::shared_ptr<void> WatchServer(const std::string& stopCommand);

// A private cluster (scripts/pg start <unique name>) for tests that restart
// or stop a server; removed in the destructor, and when the test process
// ends without it (killed, or a timeout) by a watcher it leaves behind.
class TPgCluster {
 public:
  explicit TPgCluster(TPgClusterOptions options = {});
  ~TPgCluster();
  TPgCluster(const TPgCluster&) = delete;
  TPgCluster& operator=(const TPgCluster&) = delete;

  const std::string& Name() const { return ClusterName; }
  const std::string& Admin() const { return AdminConnStr; }
  int Port() const { return ServerPort; }
  TTestWorld MakeWorld() const { return MakePgWorldOn(AdminConnStr); }

  void Restart();  // fast restart, same port and data
  void Down();     // stop the server, keep the data
  void Up();       // start it again

 private:
  void Run(const std::string& command) const;
  std::shared_ptr<void> Watch;
  std::string ClusterName;
  std::string AdminConnStr;
  int ServerPort = 0;
};

// A private MariaDB instance (scripts/mariadb start <unique name>) for tests
// that restart a server; removed in the destructor, or by its watcher as the
// cluster's.
class TMariaDbInstance {
 public:
  TMariaDbInstance();
  ~TMariaDbInstance();
  TMariaDbInstance(const TMariaDbInstance&) = delete;
  TMariaDbInstance& operator=(const TMariaDbInstance&) = delete;

  const std::string& Name() const { return InstanceName; }
  TTestWorld MakeWorld() const;
  void Restart();  // same port and data
  void Down();     // stop the server, keep the data
  void Up();       // start it again

 private:
  std::shared_ptr<void> Watch;
  std::string InstanceName;
  std::string OdbcConnStr;
};

// A private server of a server backend for tests that restart it: a
// PostgreSQL cluster (worlds through libpq or psqlODBC) or a MariaDB instance
// (which has no SSL and ignores the options).
class TPrivateServer {
 public:
  explicit TPrivateServer(TBackend backend, TPgClusterOptions options = {});
  // With options.Ssl, psqlODBC's strings ask for SSL as libpq's default does.
  TTestWorld MakeWorld() const;
  void Restart();
  void Down();
  void Up();

 private:
  TBackend Backend;
  bool Ssl = false;
  std::unique_ptr<TPgCluster> Pg;
  std::unique_ptr<TMariaDbInstance> Maria;
};

// Ends every other session on the database that connStr reaches (PostgreSQL
// natively or through ODBC: pg_terminate_backend; MariaDB: KILL), waits until
// they are gone and returns how many it ended.
std::size_t KillOtherSessions(const std::string& connStr);

using TRow = std::vector<std::optional<std::string>>;

// Runs one or more statements; throws std::runtime_error with the database's message.
void ExecSql(const std::string& connStr, const std::string& sql);

// Rows of a query; NULL is nullopt, numbers come as decimal text, blobs
// (SQLite blob, PostgreSQL bytea) as their raw bytes.
std::vector<TRow> QuerySql(const std::string& connStr, const std::string& sql);

// A value bound to $1, $2, ... of ExecSqlArgs/QuerySqlArgs.
struct TArg {
  std::optional<std::string> Value;  // nullopt binds NULL
  bool Bytes = false;                // bind as a blob (bytea) instead of text
};
inline TArg Text(std::string value) { return {std::move(value), false}; }
inline TArg Bytes(std::string value) { return {std::move(value), true}; }
inline TArg Null() { return {std::nullopt, false}; }
inline TArg Opt(const std::optional<std::string>& value) { return {value, false}; }

void ExecSqlArgs(const std::string& connStr, const std::string& sql, const std::vector<TArg>& args);
std::vector<TRow> QuerySqlArgs(const std::string& connStr, const std::string& sql, const std::vector<TArg>& args);

// One pending MMS of the service database. Empty dates are stored as NULL.
struct TPendingMms {
  std::optional<std::int64_t> SerialNo;  // nullopt: the database numbers it
  int ChildPipe = 1;
  int Carrier = 0;  // 0 mobile, 1 unicom, 2 telecom
  int State = 0;    // 0 pending, 1 handed out
  std::string TaskCode = "T0001";
  std::string Mobile = "13900000001";
  std::string Subject = "subject";
  std::string Priority = "1";
  std::string DateBegin;  // YYYY-MM-DD; empty: the worker uses today
  std::string DateEnd;
  std::optional<int> HourBegin = 8;
  std::optional<int> HourEnd = 22;
  std::string CreateDate = "2012-06-28 10:20:30";
  std::optional<std::string> Content = TextFrame("hello");
};

// Inserts the message; returns its l_serialno.
std::int64_t AddPendingMms(const std::string& serviceConnStr, const TPendingMms& mms);

// A row of the pending table as it stands.
struct TPendingState {
  std::int64_t SerialNo = 0;
  int State = 0;
  int ResendCount = 0;
  std::string ClientIp;
  std::string ThreadNo;
};
std::vector<TPendingState> ReadPending(const std::string& serviceConnStr);  // by serial

// One sendArchive call as the database recorded it; NULL reads as "".
struct TArchiveRow {
  std::string Del, Serial, SendSerial, Order, Content, User, SerialMode, SerialResidual, SpSeqInt, SpSeqStr, AdContent,
      SplitCount, SpStatus;
  std::string ChildPipe, TaskCode, Mobile;  // copied from the pending row, if it was there
};
std::vector<TArchiveRow> ReadArchive(const std::string& serviceConnStr);  // in call order

// Resend bookkeeping of one message.
struct TResendRow {
  std::int64_t SerialNo = 0;
  int RetryCount = 0;
  std::string Content;
  std::string Del;
};
std::vector<TResendRow> ReadResends(const std::string& serviceConnStr);  // by serial

// One doFail call; Package is "pkg_sms_up" or "pkg_sms_up_base".
struct TFailReport {
  std::string Package, TaskCode, Mobile, Content, SendTime, ReportTime, ErrorCode, ErrorInfo, Pipe, SendSerial;
};
std::vector<TFailReport> ReadFailReports(const std::string& serviceConnStr);  // in call order

// Sets one queue setting of the service database (t_mms_setting: hold_seconds,
// resend_delay_seconds, resend_limit).
void SetQueueSetting(const std::string& serviceConnStr, const std::string& key, const std::string& value);

// The date pkg_sms_send.GetPublishedDate returns; nullopt stores NULL.
void SetPublishedDate(const std::string& serviceConnStr, const std::optional<std::string>& date);

// A failed message of the gateway (sm_unsent_sm_list); nullopt stores NULL.
struct TUnsentRow {
  std::optional<int> SerialNo;  // nullopt: the database numbers it
  std::optional<std::string> ServiceId = "T0001";
  std::optional<std::string> SmContent = "MMS:1";
  std::optional<std::string> SendTarget = "13900000001";
  std::optional<std::string> Priority = "1";
  std::optional<std::string> RequestTime = "2012-06-28 10:20:30";  // YYYY-MM-DD HH:MM:SS
  std::optional<std::string> FailReason = "failed";
  std::optional<std::string> Pad2;
  std::optional<std::string> Pad3;
  std::optional<std::string> Pad4;
  std::optional<std::string> Pad5;
};
// Inserts the row; returns its serialno.
int AddUnsentRow(const std::string& gatewayConnStr, const TUnsentRow& row);

}  // namespace mmszolt::test
