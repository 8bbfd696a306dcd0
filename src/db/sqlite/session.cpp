#include <chrono>
#include <thread>

#include "db/sqlite/backend.h"

namespace mmszolt::db {

namespace sqlite {

namespace {

// Several workers of one process write one file through their own
// connections: writers wait for each other instead of failing at once.
constexpr int BusyTimeoutMs = 30000;

// SQLite's own busy wait sleeps up to 100 ms at a time: with several workers
// of one file a waiter keeps missing the short moments the lock is free, and
// with statements that no longer prepare each time the writers fell to a
// fraction of their pace. Short sleeps, still giving up after the timeout.
int WaitBriefly(void*, int count) {
  constexpr int StepUs = 200;
  if (count >= BusyTimeoutMs * 1000 / StepUs) return 0;
  std::this_thread::sleep_for(std::chrono::microseconds(StepUs));
  return 1;
}

// Enough for every statement text a worker issues, with room for the
// procedures' statements.
constexpr std::size_t CachedStatements = 64;

}  // namespace

SqliteSession::SqliteSession(const ConnectionString& settings) : Statements(CachedStatements) {
  const std::string file = settings.Get("Data Source");
  if (file.empty()) throw Error("SQLite connection string has no Data Source");
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  DbHandle db(raw);  // also after a failed open, which leaves a handle to close
  if (rc != SQLITE_OK) Throw(db.get(), rc);
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_handler(db.get(), WaitBriefly, nullptr);
  Db = std::move(db);
  // WAL lets readers go on beside the one writer; the setting stays with the file.
  Run("PRAGMA journal_mode=WAL", {});
}

SqliteSession::~SqliteSession() { Statements.Clear(); }

}  // namespace sqlite

namespace detail {

std::unique_ptr<Session> OpenSqlite(const ConnectionString& settings) {
  return std::make_unique<sqlite::SqliteSession>(settings);
}

}  // namespace detail

}  // namespace mmszolt::db
