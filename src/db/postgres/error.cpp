#include "db/postgres/backend.h"

namespace mmszolt::db::postgres {

std::string MessageText(const char* message) {
  std::string text = message != nullptr ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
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
  throw Error(message, state);
}

}  // namespace mmszolt::db::postgres
