/*
 * Turns SQL text into prepared statements, binds values to their placeholders and steps them to
 * the end, giving the whole result as text. Run takes these steps in order: Cached prepares a text
 * when the cache lacks it, and StatementUse resets the statement on the way out, even after an
 * exception. That reset matters because SQLite refuses to bind to a statement still in the middle
 * of a run.
 */
#include <cstdlib>

#include "db/sqlite/backend.h"
#include "mmszolt/format.h"

namespace mmszolt::db::sqlite {

StmtHandle SqliteSession::Prepare(const char*& text, const char* end) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  // Prepare reads the schema and can be busy like a step. A statement
  // prepared this way prepares itself again when the schema has changed.
  const int rc =
      sqlite3_prepare_v3(Db.get(), text, static_cast<int>(end - text), SQLITE_PREPARE_PERSISTENT, &raw, &tail);
  StmtHandle stmt(raw);
  if (rc != SQLITE_OK) Throw(Db.get(), rc);
  // For "select 1; select 2" text now stands just past the first semicolon, where the next call
  // goes on.
  text = tail != nullptr ? tail : end;
  return stmt;
}

sqlite3_stmt* SqliteSession::Cached(const std::string& sql) {
  if (sqlite3_stmt* stmt = Statements.Find(sql)) return stmt;
  const char* text = sql.data();
  const char* end = sql.data() + sql.size();
  StmtHandle stmt = Prepare(text, end);
  if (!stmt) throw Error("The statement is empty");
  // text has moved past the first statement, so this looks at the rest: a closing semicolon or
  // comment gives null and passes, while a second statement throws before either has run.
  if (Prepare(text, end)) throw Error("Only one statement can be run at a time");
  return Statements.Add(sql, std::move(stmt));
}

void SqliteSession::BindValue(sqlite3_stmt* stmt, int index, const detail::Param& param) {
  int rc = SQLITE_OK;
  if (!param.Value) {
    rc = sqlite3_bind_null(stmt, index);
  } else {
    const std::string& value = *param.Value;
    switch (param.Type) {
      case DataType::Integer:
        // Integers arrive as decimal text; binding the number keeps SQLite comparing and storing
        // it as one.
        rc = sqlite3_bind_int64(stmt, index, std::strtoll(value.c_str(), nullptr, 10));
        break;
      case DataType::Bytes:
        // A null pointer would bind NULL: an empty blob is a zero blob.
        rc = value.empty() ? sqlite3_bind_zeroblob(stmt, index, 0)
                           : sqlite3_bind_blob64(stmt, index, value.data(), value.size(), SQLITE_TRANSIENT);
        break;
      case DataType::Text:
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the value need not outlive this call.
        // An empty string has a non-null data pointer and is bound as empty text, not NULL.
        rc = sqlite3_bind_text64(stmt, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    }
  }
  if (rc != SQLITE_OK) Throw(Db.get(), rc);
}

detail::Rows SqliteSession::ReadAll(sqlite3_stmt* stmt) {
  detail::Rows rows;
  // A statement without rows, such as a plain insert, does all its work in this step and skips the
  // loop below.
  int rc = sqlite3_step(stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) Throw(Db.get(), rc);
  // The columns only after the first step: a cached statement whose tables
  // changed since its last use has prepared itself again by now.
  const int columns = sqlite3_column_count(stmt);
  for (int i = 0; i < columns; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    rows.Columns.emplace_back(name != nullptr ? name : "");
  }
  for (; rc == SQLITE_ROW; rc = sqlite3_step(stmt)) {
    auto& row = rows.Data.emplace_back();
    row.reserve(columns);
    for (int i = 0; i < columns; ++i) {
      switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_NULL:
          row.emplace_back(std::nullopt);
          break;
        case SQLITE_INTEGER:
          row.emplace_back(std::to_string(sqlite3_column_int64(stmt, i)));
          break;
        case SQLITE_BLOB: {
          const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, i));
          const int size = sqlite3_column_bytes(stmt, i);
          // A blob of length zero comes back as a null pointer; it becomes an empty value,
          // distinct from NULL.
          row.emplace_back(data != nullptr ? std::string(data, size) : std::string());
          break;
        }
        default: {  // text, and a float as SQLite writes it
          // The text call must come before the size: it converts a float in place, and the size is
          // then that of the text, 3 for "1.5".
          const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
          const int size = sqlite3_column_bytes(stmt, i);
          row.emplace_back(data != nullptr ? std::string(data, size) : std::string());
          break;
        }
      }
    }
  }
  // A failure partway throws, so the rows read before it are never returned as a whole result.
  if (rc != SQLITE_DONE) Throw(Db.get(), rc);
  // SQLite keeps the count of the last insert, update or delete, so a select would otherwise
  // report an earlier statement's changes.
  rows.Changed = sqlite3_stmt_readonly(stmt) ? 0 : sqlite3_changes64(Db.get());
  return rows;
}

detail::Rows SqliteSession::Run(const std::string& sql, const std::vector<const detail::Param*>& params) {
  sqlite3_stmt* stmt = Cached(sql);
  const StatementUse use(stmt);
  const int count = sqlite3_bind_parameter_count(stmt);
  // The count is the highest placeholder number: a text using ?1, ?2 and ?1 again needs two
  // values.
  if (count != static_cast<int>(params.size())) {
    throw Error(Format("The statement has %d parameters, %zu values are given", count, params.size()));
  }
  for (int i = 0; i < count; ++i) BindValue(stmt, i + 1, *params[i]);
  return ReadAll(stmt);
}

}  // namespace mmszolt::db::sqlite
