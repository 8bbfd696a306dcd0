/*
 * Tracks which statement keys have run once and which are prepared, in two separate
 * least-recently-used lists of the same capacity. RanBefore notes a key on its first run, and Add
 * later moves it to the prepared list under a new name. Nothing here contacts the server: names
 * pushed out or removed go back to the caller.
 */
#include <string>
#include <utility>

#include "db/postgres/backend.h"

namespace mmszolt::db::postgres {

std::string* StatementCache::Lru::Find(const std::string& key) {
  const auto found = Index.find(key);
  if (found == Index.end()) return nullptr;
  // Splicing moves the node without invalidating iterators, so Index needs no update.
  Entries.splice(Entries.begin(), Entries, found->second);
  return &found->second->second;
}

std::optional<std::string> StatementCache::Lru::Add(const std::string& key, std::string value, std::size_t capacity) {
  Entries.emplace_front(key, std::move(value));
  Index[key] = Entries.begin();
  if (Entries.size() <= capacity) return std::nullopt;
  std::optional<std::string> out = std::move(Entries.back().second);
  // The index entry goes first, because its key is read from the node about to be popped.
  Index.erase(Entries.back().first);
  Entries.pop_back();
  return out;
}

std::optional<std::string> StatementCache::Lru::Remove(const std::string& key) {
  const auto found = Index.find(key);
  if (found == Index.end()) return std::nullopt;
  std::optional<std::string> out = std::move(found->second->second);
  Entries.erase(found->second);
  Index.erase(found);
  return out;
}

const std::string* StatementCache::Find(const std::string& key) { return Prepared.Find(key); }

bool StatementCache::RanBefore(const std::string& key) {
  if (Seen.Find(key) != nullptr) return true;
  Seen.Add(key, {}, Capacity);
  return false;
}

std::string StatementCache::Add(const std::string& key, std::optional<std::string>* dropped) {
  Seen.Remove(key);
  // The counter only rises, even across Clear, so a dropped name is not reused.
  std::string name = "mmszolt_" + std::to_string(++Counter);
  *dropped = Prepared.Add(key, name, Capacity);
  return name;
}

std::optional<std::string> StatementCache::Remove(const std::string& key) { return Prepared.Remove(key); }

void StatementCache::Clear() noexcept {
  for (Lru* lru : {&Prepared, &Seen}) {
    lru->Index.clear();
    lru->Entries.clear();
  }
}

}  // namespace mmszolt::db::postgres
