// The SQLite backend's own declarations; included by its files only.
#pragma once

#include <sqlite3.h>

#include <memory>

#include "db/session.h"

namespace mmszolt::db::sqlite {

// Handles that release themselves.
struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStmt {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using DbHandle = std::unique_ptr<sqlite3, CloseDb>;
using StmtHandle = std::unique_ptr<sqlite3_stmt, FinalizeStmt>;

// An Error with SQLite's own message for the connection's last failure.
[[noreturn]] void Throw(sqlite3* db, int rc);

class SqliteSession final : public detail::Session {
 public:
  explicit SqliteSession(const ConnectionString& settings);
  bool Connected() const override { return Db != nullptr; }
  detail::Rows Run(const std::string& sql, const std::vector<const detail::Param*>& params) override;
  detail::Rows Call(const std::string& name, const std::vector<detail::Param>& params) override;
  detail::Placeholder PlaceholderStyle() const override { return detail::Placeholder::QuestionNumber; }

 private:
  // Prepares the first statement of [*text, end); moves *text past it. Null
  // when only blanks or comments remain.
  StmtHandle Prepare(const char*& text, const char* end);
  void BindValue(sqlite3_stmt* stmt, int index, const detail::Param& param);
  // Steps the statement to its end, reading every row.
  detail::Rows ReadAll(sqlite3_stmt* stmt);

  DbHandle Db;
};

}  // namespace mmszolt::db::sqlite
