#include "db/sqlite/backend.h"

namespace mmszolt::db::sqlite {

void Throw(sqlite3* db, int rc) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  const int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  throw Error(message != nullptr ? message : sqlite3_errstr(rc), {}, code);
}

}  // namespace mmszolt::db::sqlite
