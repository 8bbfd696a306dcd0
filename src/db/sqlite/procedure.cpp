#include "db/sqlite/backend.h"
#include "mmszolt/format.h"

namespace mmszolt::db::sqlite {

namespace {

constexpr const char* LookupSql = "select body from sys_procedures where name = ?1";

}  // namespace

// A body is read once per connection, as a server keeps a package loaded for
// its session: a procedure changed in sys_procedures is seen by connections
// opened afterwards. A name not found is looked up again at its next call.
SqliteSession::Procedure& SqliteSession::FindProcedure(const std::string& name) {
  const std::string key = LowerAscii(name);
  if (const auto found = Procedures.find(key); found != Procedures.end()) return found->second;
  std::string body;
  {
    sqlite3_stmt* stmt = nullptr;
    try {
      stmt = Cached(LookupSql);
    } catch (const Error& e) {
      throw Error(Format("Stored procedure '%s' not found: %s", name.c_str(), e.what()), {}, e.NativeCode(),
                  e.ConnectionLost());
    }
    const StatementUse use(stmt);
    const detail::Param param{"name", DataType::Text, Direction::Input, 0, name};
    BindValue(stmt, 1, param);
    const detail::Rows found = ReadAll(stmt);
    if (found.Data.empty() || !found.Data.front().front()) {
      throw Error(Format("Stored procedure '%s' not found", name.c_str()));
    }
    body = *found.Data.front().front();
  }
  return Procedures.emplace(key, Procedure{std::move(body), {}, false}).first->second;
}

void SqliteSession::BindByName(sqlite3_stmt* stmt, const std::string& procedure,
                               const std::vector<detail::Param>& params) {
  const int count = sqlite3_bind_parameter_count(stmt);
  for (int i = 1; i <= count; ++i) {
    const char* raw = sqlite3_bind_parameter_name(stmt, i);
    if (raw == nullptr) throw Error(Format("Stored procedure '%s' uses an unnamed parameter", procedure.c_str()));
    const std::string wanted(raw + 1);  // without its ':'
    const detail::Param* value = nullptr;
    for (const auto& p : params) {
      if (SameText(p.Name, wanted)) value = &p;
    }
    if (value == nullptr) {
      throw Error(Format("Stored procedure '%s' uses parameter '%s', which the call does not give", procedure.c_str(),
                         wanted.c_str()));
    }
    BindValue(stmt, i, *value);
  }
}

// SQLite has no procedures: the database keeps each one's SQL body in
// sys_procedures, and the body's statements run in order with the call's
// parameters bound by name. A call is one unit, as on a server: its
// statements commit together, or none does when one fails. Otherwise a host
// that dies between two of them leaves half a call behind (a message
// archived and still queued, so archived twice). The write lock is taken at
// the start (immediate), so that the call waits for it instead of failing
// when another writer comes between its read and its write.
detail::Rows SqliteSession::Call(const std::string& name, const std::vector<detail::Param>& params) {
  Procedure& proc = FindProcedure(name);
  if (sqlite3_get_autocommit(Db.get()) == 0) return RunBody(proc, name, params);  // inside the caller's transaction
  auto run = [this](const char* sql) {
    sqlite3_stmt* stmt = Cached(sql);
    const StatementUse use(stmt);
    ReadAll(stmt);
  };
  run("begin immediate");
  try {
    detail::Rows rows = RunBody(proc, name, params);
    run("commit");
    return rows;
  } catch (...) {
    if (sqlite3_get_autocommit(Db.get()) == 0) sqlite3_exec(Db.get(), "rollback", nullptr, nullptr, nullptr);
    throw;
  }
}

detail::Rows SqliteSession::RunBody(Procedure& proc, const std::string& name,
                                    const std::vector<detail::Param>& params) {
  detail::Rows last;
  if (proc.Split) {
    for (const std::string& sql : proc.Statements) {
      sqlite3_stmt* stmt = Cached(sql);
      const StatementUse use(stmt);
      BindByName(stmt, name, params);
      last = ReadAll(stmt);
    }
    return last;
  }
  // The first call prepares each statement just before it runs, as a later
  // statement may use a table an earlier one makes; it notes the statement
  // texts for the calls after it.
  std::vector<std::string> statements;
  const char* text = proc.Body.data();
  const char* end = proc.Body.data() + proc.Body.size();
  while (text < end) {
    const char* start = text;
    StmtHandle fresh = Prepare(text, end);
    if (!fresh) continue;  // blanks or a comment at the end
    std::string sql(start, text);
    sqlite3_stmt* stmt = Statements.Find(sql);
    if (stmt == nullptr) stmt = Statements.Add(sql, std::move(fresh));
    statements.push_back(std::move(sql));
    const StatementUse use(stmt);
    BindByName(stmt, name, params);
    last = ReadAll(stmt);
  }
  proc.Statements = std::move(statements);
  proc.Split = true;
  return last;
}

}  // namespace mmszolt::db::sqlite
