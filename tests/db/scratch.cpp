/*
 * Makes throw-away databases for tests from an admin connection string found in the environment. A
 * scratch object picks a name, creates the database over a short-lived admin connection, and keeps
 * a second string that points at the new database. Its destructor connects as admin once more to
 * drop it, and swallows failures because a destructor must not throw.
 */
#include "db/scratch.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

#include "db/db.h"

namespace mmszolt::db::test {

std::optional<std::string> PgAdmin() {
  const char* text = std::getenv("MMSZOLT_PG_ADMIN");
  if (text == nullptr || *text == '\0') return std::nullopt;
  return std::string(text);
}

std::optional<std::string> MariaDbAdmin() {
  const char* text = std::getenv("MMSZOLT_MARIADB_ODBC");
  if (text == nullptr || *text == '\0') return std::nullopt;
  return std::string(text);
}

bool RequirePg() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// The parser itself decides which keys mean the database; if none does, Database=name; is added at
// the end.
std::string WithDatabase(const std::string& connectionString, const std::string& database) {
  const ConnectionString parsed(connectionString);
  std::string text;
  bool done = false;
  for (const auto& [key, value] : parsed.Pairs()) {
    const bool isDatabase = ConnectionString(key + "=1").Has("Database");
    std::string v = isDatabase ? database : value;
    // A delimiter or quote inside a value would end it early, so a;b"c is written as "a;b""c".
    if (v.find_first_of(";\"'") != std::string::npos) {
      std::string quoted = "\"";
      for (char c : v) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      v = quoted + "\"";
    }
    text += key + "=" + v + ";";
    done = done || isDatabase;
  }
  if (!done) text += "Database=" + database + ";";
  return text;
}

namespace {

// The process id separates test programs running at once, the counter the databases within one.
std::string ScratchName() {
  static std::atomic<int> counter{0};
  return "mmszolt_dbtest_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

void ExecOn(const std::string& connectionString, const std::string& sql) {
  Connection conn(connectionString);
  conn.Open();
  Query q(conn);
  q.SetParamCheck(false);
  q.SetSQL(sql);
  q.Execute();
}

}  // namespace

ScratchPg::ScratchPg(const std::string& admin) : Admin(admin) {
  Name = ScratchName();
  Connection conn(Admin);
  conn.Open();
  Query q(conn);
  q.SetParamCheck(false);
  // Process ids come round again, so a killed run may have left this name behind.
  q.SetSQL("drop database if exists " + Name);
  q.Execute();
  q.SetSQL("create database " + Name + " encoding 'UTF8' template template0");
  q.Execute();
  Text = WithDatabase(Admin, Name);
}

ScratchPg::~ScratchPg() {
  try {
    Connection conn(Admin);
    conn.Open();
    Query q(conn);
    q.SetParamCheck(false);
    // Without force, PostgreSQL refuses to drop a database that still has sessions.
    q.SetSQL("drop database if exists " + Name + " with (force)");
    q.Execute();
  } catch (const std::exception&) {
    // A scratch database left behind goes with the throw-away cluster.
  }
}

// Text uses Name, which works because Name is declared before it.
ScratchMariaDb::ScratchMariaDb(const std::string& admin)
    : Admin(admin), Name(ScratchName()), Text(admin + ";Initial Catalog=" + Name) {
  ExecOn(Admin, "create database " + Name);
}

ScratchMariaDb::~ScratchMariaDb() {
  try {
    ExecOn(Admin, "drop database if exists " + Name);
  } catch (const std::exception&) {
    // A scratch database left behind goes with the throw-away instance.
  }
}

}  // namespace mmszolt::db::test
