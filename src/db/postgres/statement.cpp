#include <cstdlib>

#include "db/postgres/backend.h"

namespace mmszolt::db::postgres {

namespace {

constexpr Oid ByteaOid = 17;

struct FreeMem {
  void operator()(unsigned char* p) const { PQfreemem(p); }
};

}  // namespace

bool Failed(const PGresult* result) {
  const ExecStatusType status = result != nullptr ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  return status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK;
}

// A prepared statement that no longer fits the tables it reads ("cached plan
// must not change result type"), or one the server no longer has (after
// DEALLOCATE ALL or DISCARD ALL).
bool Stale(const PGresult* result) {
  const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  if (state == nullptr) return false;
  const std::string code = state;
  return code == "0A000" || code == "26000";
}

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

PostgresSession::Bound::Bound(const std::string& sql, const std::vector<const detail::Param*>& params)
    : Count(static_cast<int>(params.size())),
      // One spare slot each: g++ 12 warns wrongly about freeing empty vectors here.
      Types(params.size() + 1, 0),  // 0: the server infers the type from the statement
      Values(params.size() + 1, nullptr),
      Lengths(params.size() + 1, 0),
      Formats(params.size() + 1, 0) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    const detail::Param& p = *params[i];
    if (!p.Value) continue;
    Values[i] = p.Value->c_str();
    if (p.Type == DataType::Bytes) {
      // Bytes go in binary so NUL and every other byte arrive as they are.
      Types[i] = ByteaOid;
      Formats[i] = 1;
      Lengths[i] = static_cast<int>(p.Value->size());
    }
  }
  // The key: the text and which parameters are typed as bytes.
  Key.reserve(sql.size() + 1 + params.size());
  Key = sql;
  Key += '\0';
  for (std::size_t i = 0; i < params.size(); ++i) Key += Types[i] == ByteaOid ? 'b' : '-';
}

detail::Rows PostgresSession::Run(const std::string& sql, const std::vector<const detail::Param*>& params) {
  const Bound bound(sql, params);
  ResultHandle result = Execute(bound.Key, sql, bound.Count, bound.Types.data(), bound.Values.data(),
                                bound.Lengths.data(), bound.Formats.data());
  return ReadRows(result.get());
}

detail::Rows PostgresSession::ReadRows(const PGresult* result) {
  if (Failed(result)) {
    // The server's statements went with a lost connection.
    if (!Connected()) Statements.Clear();
    Throw(Conn.get(), result);
  }

  detail::Rows rows;
  const int columns = PQnfields(result);
  const int count = PQntuples(result);
  for (int c = 0; c < columns; ++c) rows.Columns.emplace_back(PQfname(result, c));
  rows.Data.reserve(count);
  for (int r = 0; r < count; ++r) {
    auto& row = rows.Data.emplace_back();
    row.reserve(columns);
    for (int c = 0; c < columns; ++c) {
      if (PQgetisnull(result, r, c)) {
        row.emplace_back(std::nullopt);
        continue;
      }
      const char* text = PQgetvalue(result, r, c);
      if (PQftype(result, c) == ByteaOid) {
        // bytea comes as escaped text: give back the raw bytes.
        std::size_t size = 0;
        std::unique_ptr<unsigned char, FreeMem> raw(
            PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &size));
        if (!raw) throw Error("Out of memory reading a bytea column");
        row.emplace_back(std::string(reinterpret_cast<const char*>(raw.get()), size));
      } else {
        row.emplace_back(std::string(text, PQgetlength(result, r, c)));
      }
    }
  }
  const char* changed = PQcmdTuples(const_cast<PGresult*>(result));
  rows.Changed = changed != nullptr && *changed != '\0' ? std::strtoll(changed, nullptr, 10) : 0;
  return rows;
}

}  // namespace mmszolt::db::postgres
