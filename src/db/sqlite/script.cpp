/*
 * Runs a script through one sqlite3_exec call, which stops at the first failing statement.
 */
#include "db/sqlite/backend.h"

namespace mmszolt::db::sqlite {

void SqliteSession::RunScript(const std::string& script) {
  const int rc = sqlite3_exec(Db.get(), script.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Throw(Db.get(), rc);
}

}  // namespace mmszolt::db::sqlite
