// The SQLite backend's own declarations; included by its files only.
//
//   Provider=SQLite;Data Source=/path/file.db
//
// The file must exist (a GBK name found as FileSystemPath finds it). There
// are no procedures: the database's table sys_procedures(name, body) holds
// each procedure's statements, run in order with every :p_name bound by name,
// all in one transaction (a call is one unit, as on a server; inside an open
// transaction, in that one). The last result is the row source; an output
// parameter reads the like-named column of its first row (NULL without a
// row). A connection reads a body once and keeps its prepared statements: a
// body changed later is seen after the next Open.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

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

// An Error with SQLite's own message for the connection's last failure,
// flagged as a lost connection when the file cannot be opened or read.
[[noreturn]] void Throw(sqlite3* db, int rc);

// Prepared statements of one connection by their exact text, the least
// recently used going first when full. A statement here is always reset and
// has no bindings between uses: an active one would keep its WAL snapshot,
// holding up checkpoints and showing old rows on its next step.
class StatementCache {
 public:
  explicit StatementCache(std::size_t capacity) : Capacity(capacity) {}
  // Null when the text is not cached.
  sqlite3_stmt* Find(const std::string& sql);
  sqlite3_stmt* Add(const std::string& sql, StmtHandle stmt);
  void Clear() noexcept;
  std::size_t Size() const { return Entries.size(); }

 private:
  struct Entry {
    std::string Sql;
    StmtHandle Stmt;
  };
  std::size_t Capacity;
  std::list<Entry> Entries;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> Index;
};

// Resets a statement and drops its bindings (a bound blob can be megabytes)
// when its use ends, however it ends.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* stmt) : Stmt(stmt) {}
  ~StatementUse() {
    sqlite3_reset(Stmt);
    sqlite3_clear_bindings(Stmt);
  }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;

 private:
  sqlite3_stmt* Stmt;
};

class SqliteSession final : public detail::Session {
 public:
  SqliteSession(const ConnectionString& settings, bool readOnly);
  ~SqliteSession() override;
  bool Connected() const override { return Db != nullptr; }
  detail::Rows Run(const std::string& sql, const std::vector<const detail::Param*>& params) override;
  detail::Rows Call(const std::string& name, const std::vector<detail::Param>& params) override;
  detail::Placeholder PlaceholderStyle() const override { return detail::Placeholder::QuestionNumber; }
  void RunScript(const std::string& script) override;

 private:
  // A procedure's body as sys_procedures held it when this connection first
  // called it; Statements are its statement texts once a call has prepared
  // them all.
  struct Procedure {
    std::string Body;
    std::vector<std::string> Statements;
    bool Split = false;
  };

  // Prepares the first statement of [*text, end); moves *text past it. Null
  // when only blanks or comments remain.
  StmtHandle Prepare(const char*& text, const char* end);
  // The cached statement of a text holding exactly one statement.
  sqlite3_stmt* Cached(const std::string& sql);
  Procedure& FindProcedure(const std::string& name);
  // The body's statements in order; the last one's rows.
  detail::Rows RunBody(Procedure& proc, const std::string& name, const std::vector<detail::Param>& params);
  void BindValue(sqlite3_stmt* stmt, int index, const detail::Param& param);
  void BindByName(sqlite3_stmt* stmt, const std::string& procedure, const std::vector<detail::Param>& params);
  // Steps the statement to its end, reading every row.
  detail::Rows ReadAll(sqlite3_stmt* stmt);

  DbHandle Db;
  // Declared after Db: its statements are finalized before the handle closes.
  StatementCache Statements;
  std::unordered_map<std::string, Procedure> Procedures;  // by lower-case name
};

}  // namespace mmszolt::db::sqlite
