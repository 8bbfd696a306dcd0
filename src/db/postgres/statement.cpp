#include <cstdlib>

#include "db/postgres/backend.h"

namespace mmszolt::db::postgres {

namespace {

constexpr Oid ByteaOid = 17;

struct FreeMem {
  void operator()(unsigned char* p) const { PQfreemem(p); }
};

bool Failed(const PGresult* result) {
  const ExecStatusType status = result != nullptr ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  return status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK;
}

// A prepared statement that no longer fits the tables it reads ("cached plan
// must not change result type"), or one the server no longer has (after
// DEALLOCATE ALL or DISCARD ALL): preparing it again is what a fresh
// connection would do.
bool Stale(const PGresult* result) {
  const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  if (state == nullptr) return false;
  const std::string code = state;
  return code == "0A000" || code == "26000";
}

}  // namespace

void PostgresSession::Deallocate(const std::string& name) {
  // Best effort: a statement left behind only costs server memory until the
  // connection ends.
  PQclear(PQexec(Conn.get(), ("deallocate " + name).c_str()));
}

ResultHandle PostgresSession::Execute(const std::string& key, const std::string& sql, int count, const Oid* types,
                                      const char* const* values, const int* lengths, const int* formats) {
  for (bool retried = false;; retried = true) {
    const std::string* cached = Statements.Find(key);
    std::string name = cached != nullptr ? *cached : std::string();
    if (cached == nullptr && Statements.RanBefore(key)) {
      std::optional<std::string> dropped;
      name = Statements.Add(key, &dropped);
      if (dropped) Deallocate(*dropped);
      ResultHandle prepared(PQprepare(Conn.get(), name.c_str(), sql.c_str(), count, types));
      if (Failed(prepared.get())) {
        Statements.Remove(key);  // a text the server refused is not kept
        return prepared;
      }
    }
    ResultHandle result(name.empty() ? PQexecParams(Conn.get(), sql.c_str(), count, types, values, lengths, formats, 0)
                                     : PQexecPrepared(Conn.get(), name.c_str(), count, values, lengths, formats, 0));
    if (!Failed(result.get()) || name.empty()) return result;
    // Outside a transaction the failed run changed nothing and may run again;
    // inside one the transaction is lost anyway.
    if (retried || !Stale(result.get()) || PQtransactionStatus(Conn.get()) != PQTRANS_IDLE) return result;
    Statements.Remove(key);
    Deallocate(name);
  }
}

detail::Rows PostgresSession::Run(const std::string& sql, const std::vector<const detail::Param*>& params) {
  const std::size_t n = params.size();
  // One spare slot each: g++ 12 warns wrongly about freeing empty vectors here.
  std::vector<Oid> types(n + 1, 0);  // 0: the server infers the type from the statement
  std::vector<const char*> values(n + 1, nullptr);
  std::vector<int> lengths(n + 1, 0);
  std::vector<int> formats(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const detail::Param& p = *params[i];
    if (!p.Value) continue;
    values[i] = p.Value->c_str();
    if (p.Type == DataType::Bytes) {
      // Bytes go in binary so NUL and every other byte arrive as they are.
      types[i] = ByteaOid;
      formats[i] = 1;
      lengths[i] = static_cast<int>(p.Value->size());
    }
  }
  // The key: the text and which parameters are typed as bytes.
  std::string key = sql;
  key += '\0';
  for (std::size_t i = 0; i < n; ++i) key += types[i] == ByteaOid ? 'b' : '-';
  ResultHandle result =
      Execute(key, sql, static_cast<int>(n), types.data(), values.data(), lengths.data(), formats.data());
  if (Failed(result.get())) {
    // The server's statements went with a lost connection.
    if (!Connected()) Statements.Clear();
    Throw(Conn.get(), result.get());
  }

  detail::Rows rows;
  const int columns = PQnfields(result.get());
  const int count = PQntuples(result.get());
  for (int c = 0; c < columns; ++c) rows.Columns.emplace_back(PQfname(result.get(), c));
  rows.Data.reserve(count);
  for (int r = 0; r < count; ++r) {
    auto& row = rows.Data.emplace_back();
    row.reserve(columns);
    for (int c = 0; c < columns; ++c) {
      if (PQgetisnull(result.get(), r, c)) {
        row.emplace_back(std::nullopt);
        continue;
      }
      const char* text = PQgetvalue(result.get(), r, c);
      if (PQftype(result.get(), c) == ByteaOid) {
        // bytea comes as escaped text: give back the raw bytes.
        std::size_t size = 0;
        std::unique_ptr<unsigned char, FreeMem> raw(
            PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &size));
        if (!raw) throw Error("Out of memory reading a bytea column");
        row.emplace_back(std::string(reinterpret_cast<const char*>(raw.get()), size));
      } else {
        row.emplace_back(std::string(text, PQgetlength(result.get(), r, c)));
      }
    }
  }
  const char* changed = PQcmdTuples(result.get());
  rows.Changed = changed != nullptr && *changed != '\0' ? std::strtoll(changed, nullptr, 10) : 0;
  return rows;
}

}  // namespace mmszolt::db::postgres
