// The PostgreSQL backend's own declarations; included by its files only.
#pragma once

#include <libpq-fe.h>

#include <memory>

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

// libpq's message without its closing line break.
std::string MessageText(const char* message);
// An Error with libpq's message for a failed statement (or for the connection
// when there is no result) and its SQLSTATE.
[[noreturn]] void Throw(PGconn* conn, const PGresult* result);

class PostgresSession final : public detail::Session {
 public:
  explicit PostgresSession(const ConnectionString& settings);
  bool Connected() const override;
  detail::Rows Run(const std::string& sql, const std::vector<const detail::Param*>& params) override;
  detail::Rows Call(const std::string& name, const std::vector<detail::Param>& params) override;
  detail::Placeholder PlaceholderStyle() const override { return detail::Placeholder::Dollar; }

 private:
  ConnHandle Conn;
};

}  // namespace mmszolt::db::postgres
