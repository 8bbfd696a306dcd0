#include "db/sqlite/backend.h"

namespace mmszolt::db::sqlite {

void Throw(sqlite3* db, int rc) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  const int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  // SQLite's counterpart of a lost connection: the file cannot be opened or
  // read any more (gone, on a share that went away, a failing disk). Reopening
  // is the way back, as for a server.
  const int primary = code & 0xff;
  const bool lost = primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR;
  throw Error(message != nullptr ? message : sqlite3_errstr(rc), {}, code, lost);
}

}  // namespace mmszolt::db::sqlite
