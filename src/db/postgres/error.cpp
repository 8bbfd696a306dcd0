#include "db/postgres/backend.h"

namespace mmszolt::db::postgres {

std::string MessageText(const char* message) {
  std::string text = message != nullptr ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Connection exceptions (class 08) and the server shutting the session down:
// administrator command (57P01), crash of another backend (57P02), server not
// accepting connections yet (57P03).
bool LostState(const std::string& state) {
  return state.rfind("08", 0) == 0 || state == "57P01" || state == "57P02" || state == "57P03";
}

void Throw(PGconn* conn, const PGresult* result) {
  std::string message;
  std::string state;
  if (result != nullptr) {
    message = MessageText(PQresultErrorMessage(result));
    const char* field = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    if (field != nullptr) state = field;
  }
  if (message.empty()) message = MessageText(PQerrorMessage(conn));
  if (message.empty()) message = "Unknown PostgreSQL error";
  const bool lost = conn == nullptr || PQstatus(conn) == CONNECTION_BAD || LostState(state);
  throw Error(message, state, 0, lost);
}

}  // namespace mmszolt::db::postgres
