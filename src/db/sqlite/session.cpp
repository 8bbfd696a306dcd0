#include <chrono>
#include <thread>

#include "common/filepath.h"
#include "db/sqlite/backend.h"
#include "mmszolt/format.h"
#include "platform/platform.h"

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
// The timeout is measured, not counted in sleeps: a short sleep may last far
// less than asked (mingw-w64's comes back at once below a millisecond), which
// made the wait give up within a fraction of a second. One busy wait runs on
// the thread of its connection from its first call (count 0) to its end.
int WaitBriefly(void*, int count) {
  thread_local std::chrono::steady_clock::time_point started;
  const auto now = std::chrono::steady_clock::now();
  if (count == 0) started = now;
  if (now - started >= std::chrono::milliseconds(BusyTimeoutMs)) return 0;
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  return 1;
}

// Enough for every statement text a worker issues, with room for the
// procedures' statements.
constexpr std::size_t CachedStatements = 64;

// The open file of a Data Source; flags without SQLITE_OPEN_CREATE never make one.
DbHandle OpenFile(const std::string& file, int flags) {
  if (file.empty()) throw Error("SQLite connection string has no Data Source");
  const std::string path = FileSystemPath(file);
  if (!(flags & SQLITE_OPEN_CREATE) && platform::IsMissing(path)) {
    // As a file that cannot be opened: a share gone away may come back.
    throw Error(Format("SQLite database file \"%s\" does not exist", file.c_str()), {}, SQLITE_CANTOPEN, true);
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  DbHandle db(raw);  // also after a failed open, which leaves a handle to close
  if (rc != SQLITE_OK) Throw(db.get(), rc);
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_handler(db.get(), WaitBriefly, nullptr);
  return db;
}

}  // namespace

SqliteSession::SqliteSession(const ConnectionString& settings, bool readOnly) : Statements(CachedStatements) {
  // A read-only session runs queries only. The file itself is opened for
  // writing where it may be: a reader of a WAL database makes its -wal and
  // -shm, and only a connection that could write removes them when it is the
  // last to close, leaving the folder as it found it.
  Db = OpenFile(settings.Get("Data Source"), SQLITE_OPEN_READWRITE);
  if (readOnly) {
    Run("PRAGMA query_only=ON", {});
    return;
  }
  // WAL lets readers go on beside the one writer; the setting stays with the file.
  Run("PRAGMA journal_mode=WAL", {});
}

SqliteSession::~SqliteSession() { Statements.Clear(); }

}  // namespace sqlite

namespace detail {

std::unique_ptr<Session> OpenSqlite(const ConnectionString& settings, bool readOnly) {
  return std::make_unique<sqlite::SqliteSession>(settings, readOnly);
}

}  // namespace detail

void CreateSqliteDatabase(const std::string& file) {
  const sqlite::DbHandle db = sqlite::OpenFile(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // Writes the header, so that the file is a database from now on.
  char* error = nullptr;
  const int rc = sqlite3_exec(db.get(), "PRAGMA journal_mode=WAL", nullptr, nullptr, &error);
  sqlite3_free(error);
  if (rc != SQLITE_OK) sqlite::Throw(db.get(), rc);
}

}  // namespace mmszolt::db
