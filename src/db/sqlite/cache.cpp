/*
 * Keeps the list of statements, ordered by last use, in step with the index that finds them by
 * text.
 */
#include "db/sqlite/backend.h"

namespace mmszolt::db::sqlite {

sqlite3_stmt* StatementCache::Find(const std::string& sql) {
  const auto found = Index.find(sql);
  if (found == Index.end()) return nullptr;
  // Splicing moves the node itself, so the iterator in Index stays valid.
  Entries.splice(Entries.begin(), Entries, found->second);
  return found->second->Stmt.get();
}

sqlite3_stmt* StatementCache::Add(const std::string& sql, StmtHandle stmt) {
  if (const auto found = Index.find(sql); found != Index.end()) {
    Entries.erase(found->second);
    Index.erase(found);
  }
  while (!Entries.empty() && Entries.size() >= Capacity) {
    // The index entry goes first, as its key is read from the list entry.
    Index.erase(Entries.back().Sql);
    Entries.pop_back();
  }
  Entries.push_front(Entry{sql, std::move(stmt)});
  Index.emplace(sql, Entries.begin());
  return Entries.front().Stmt.get();
}

void StatementCache::Clear() noexcept {
  Index.clear();
  Entries.clear();
}

}  // namespace mmszolt::db::sqlite
