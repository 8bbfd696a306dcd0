#include "db/postgres/backend.h"

namespace mmszolt::db::postgres {

// The simple query protocol takes several statements in one text, function
// bodies in dollar quotes included, as psql sends a file; the first error
// ends it.
void PostgresSession::RunScript(const std::string& script) {
  if (PQsendQuery(Conn.get(), script.c_str()) != 1) Throw(Conn.get(), nullptr);
  ResultHandle failed;
  while (PGresult* result = PQgetResult(Conn.get())) {
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && !failed) {
      failed.reset(result);
      continue;
    }
    PQclear(result);
  }
  if (failed) Throw(Conn.get(), failed.get());
}

}  // namespace mmszolt::db::postgres
