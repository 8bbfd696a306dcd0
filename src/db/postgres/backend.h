// The PostgreSQL backend's own declarations; included by its files only.
//
//   Provider=PostgreSQL;Host=...;Port=...;Database=...;User ID=...;Password=...
//
// Several hosts (Host=h1,h2;Port=p1,p2) go to libpq in its multi-host form;
// keepalives and tcp_user_timeout bound every wait on the network unless the
// string gives libpq's own keys, which pass through. The client encoding is
// GBK, so that texts cross unchanged. A package is a schema and its procedure
// a function in it, called as select * from pkg.proc(p_in => $1, ...) with
// the inputs it declares (read from pg_proc once per connection), each sent
// as untyped text for the server to coerce; its OUT parameters are the
// columns of the result. Statements are prepared on their second run
// (StatementCache). A Batch goes in pipeline mode, each step followed by a
// sync of its own (pipeline.cpp).
#pragma once

#include <libpq-fe.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/session.h"

namespace mmszolt::db::postgres {

// Handles that release themselves.
struct FinishConn {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct ClearResult {
  void operator()(PGresult* result) const { PQclear(result); }
};
using ConnHandle = std::unique_ptr<PGconn, FinishConn>;
using ResultHandle = std::unique_ptr<PGresult, ClearResult>;

// What bounds a wait on the network unless the connection string's own
// libpq keys say otherwise: keepalive probes after 10 s of silence, every
// 5 s, and 30 s (tcp_user_timeout, in ms) for data or probes to be answered.
inline constexpr const char* DefaultKeepaliveIdle = "10";
inline constexpr const char* DefaultKeepaliveInterval = "5";
inline constexpr const char* DefaultKeepaliveCount = "3";
inline constexpr const char* DefaultTcpUserTimeout = "30000";

// The libpq connection parameters (keyword, value) of a connection string:
// the ADO keys mapped to libpq's, libpq's own keys as given, and the
// defaults above for what they leave out.
std::vector<std::pair<std::string, std::string>> ConnectParams(const ConnectionString& settings, bool readOnly);

// libpq's message without its closing line break.
std::string MessageText(const char* message);
// Whether a SQLSTATE means the session is gone.
bool LostState(const std::string& state);
// An Error with libpq's message for a failed statement (or for the connection
// when there is no result) and its SQLSTATE, flagged as a lost connection when
// the connection is bad afterwards or the SQLSTATE says so.
[[noreturn]] void Throw(PGconn* conn, const PGresult* result);
// Whether a statement's result is a failure (null is one).
bool Failed(const PGresult* result);
// Whether a prepared statement failed because the server's statement no
// longer fits or is gone: preparing it again is what a fresh connection does.
bool Stale(const PGresult* result);

// Server-side prepared statements of one connection, by statement text and
// parameter types. A text is prepared on its second run: a text run once (a
// statement with a literal value in it) costs nothing more than before, and
// the server keeps no statement for it. The least recently used statement is
// deallocated when the cache is full.
class StatementCache {
 public:
  explicit StatementCache(std::size_t capacity) : Capacity(capacity) {}
  // The statement name of a prepared key, or null.
  const std::string* Find(const std::string& key);
  // Whether the key ran unprepared before; remembers that it has.
  bool RanBefore(const std::string& key);
  // A fresh statement name for key (which must not be prepared); the name of
  // the statement dropped to make room, if any, goes to *dropped.
  std::string Add(const std::string& key, std::optional<std::string>* dropped);
  // Forgets a prepared key (its statement is stale or gone).
  std::optional<std::string> Remove(const std::string& key);
  void Clear() noexcept;

 private:
  // Keys with a value each, most recently used first.
  struct Lru {
    std::list<std::pair<std::string, std::string>> Entries;
    std::unordered_map<std::string, std::list<std::pair<std::string, std::string>>::iterator> Index;
    std::string* Find(const std::string& key);
    // Adds at the front; returns the value pushed out when over capacity.
    std::optional<std::string> Add(const std::string& key, std::string value, std::size_t capacity);
    std::optional<std::string> Remove(const std::string& key);
  };
  std::size_t Capacity;
  std::uint64_t Counter = 0;
  Lru Prepared;  // key -> statement name
  Lru Seen;      // keys run once, unprepared
};

class PostgresSession final : public detail::Session {
 public:
  PostgresSession(const ConnectionString& settings, bool readOnly);
  bool Connected() const override;
  detail::Rows Run(const std::string& sql, const std::vector<const detail::Param*>& params) override;
  detail::Rows Call(const std::string& name, const std::vector<detail::Param>& params) override;
  detail::Placeholder PlaceholderStyle() const override { return detail::Placeholder::Dollar; }
  void RunScript(const std::string& script) override;
  // In pipeline mode, each step followed by a sync of its own, so that each
  // is its own implicit transaction and one failing aborts nothing after it.
  void RunBatch(std::vector<detail::BatchStep*>& steps, const std::function<void()>& meanwhile) override;
  bool Pipelines() const override { return true; }

 private:
  // An array of one value per parameter: held in place for the statements
  // of this plug-in (a dozen values at most), on the heap beyond.
  template <typename T>
  class Slots {
   public:
    Slots(std::size_t count, T value) : Heap(count > Held ? count : 0, value) { InPlace.fill(value); }
    T* data() { return Heap.empty() ? InPlace.data() : Heap.data(); }
    const T* data() const { return Heap.empty() ? InPlace.data() : Heap.data(); }
    T& operator[](std::size_t i) { return data()[i]; }
    const T& operator[](std::size_t i) const { return data()[i]; }

   private:
    static constexpr std::size_t Held = 24;
    std::array<T, Held> InPlace;
    std::vector<T> Heap;
  };
  // A statement's values as libpq takes them, and its cache key: the text
  // and which parameters are bytes.
  struct Bound {
    Bound(const std::string& sql, const std::vector<const detail::Param*>& params);
    std::string Key;
    int Count;
    Slots<Oid> Types;
    Slots<const char*> Values;
    Slots<int> Lengths;
    Slots<int> Formats;
  };
  // The rows of a result; throws its error for a failed one.
  detail::Rows ReadRows(const PGresult* result);
  // The statement that calls a procedure with the inputs it declares, which
  // go to inputs in placeholder order (pointers into params).
  std::string CallText(const std::string& name, const std::vector<detail::Param>& params,
                       std::vector<const detail::Param*>& inputs);
  // Runs the statement: prepared when its key ran before, else unnamed.
  ResultHandle Execute(const std::string& key, const std::string& sql, int count, const Oid* types,
                       const char* const* values, const int* lengths, const int* formats);
  void Deallocate(const std::string& name);
  // The argument names a package procedure declares, read once per
  // connection (as the SQLite backend reads a body once); empty when the
  // catalogue knows none.
  const std::vector<std::string>& DeclaredArguments(const std::string& name);

  ConnHandle Conn;
  StatementCache Statements{64};
  std::unordered_map<std::string, std::vector<std::string>> Arguments;  // by lower-case name
  // A call text as made for a procedure (by its name as given) and the names
  // and directions of the parameters it was made for: the same call again
  // takes it as it is, with the inputs at the positions kept.
  struct CallShape {
    std::vector<std::pair<std::string, Direction>> Params;
    std::vector<std::size_t> Inputs;
    std::string Sql;
  };
  std::unordered_map<std::string, CallShape> CallShapes;
};

}  // namespace mmszolt::db::postgres
