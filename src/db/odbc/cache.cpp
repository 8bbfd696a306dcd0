/*
 * Keeps prepared statements in a list ordered by last use, with an index from SQL text to list
 * position, so a repeated text skips the prepare.
 */
#include "db/odbc/backend.h"

namespace mmszolt::db::odbc {

const Handle& StatementCache::Get(const std::string& sql, Handle (*prepare)(SQLHDBC, const std::string&, void*),
                                  SQLHDBC dbc, void* context) {
  if (const auto found = Index.find(sql); found != Index.end()) {
    Entries.splice(Entries.begin(), Entries, found->second);
    return found->second->Stmt;
  }
  // Prepared before anything is evicted, so a prepare that throws leaves the cache as it was.
  Handle stmt = prepare(dbc, sql, context);
  while (!Entries.empty() && Entries.size() >= Capacity) {
    // The index goes first, as its key is read from the list entry.
    Index.erase(Entries.back().Sql);
    Entries.pop_back();
  }
  Entries.push_front(Entry{sql, std::move(stmt)});
  Index.emplace(sql, Entries.begin());
  return Entries.front().Stmt;
}

void StatementCache::Forget(const std::string& sql) noexcept {
  if (const auto found = Index.find(sql); found != Index.end()) {
    Entries.erase(found->second);
    Index.erase(found);
  }
}

void StatementCache::Clear() noexcept {
  Index.clear();
  Entries.clear();
}

}  // namespace mmszolt::db::odbc
