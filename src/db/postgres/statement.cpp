#include <cstdlib>

#include "db/postgres/backend.h"

namespace mmszolt::db::postgres {

namespace {

constexpr Oid ByteaOid = 17;

struct FreeMem {
  void operator()(unsigned char* p) const { PQfreemem(p); }
};

}  // namespace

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
  ResultHandle result(PQexecParams(Conn.get(), sql.c_str(), static_cast<int>(n), types.data(), values.data(),
                                   lengths.data(), formats.data(), 0));
  const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) Throw(Conn.get(), result.get());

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
