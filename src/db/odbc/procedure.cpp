#include "db/odbc/backend.h"
#include "mmszolt/format.h"

namespace mmszolt::db::odbc {

// Called by the ODBC escape, every parameter in the order the call lists it
// (the routine's own order); outputs come back in their bound buffers.
detail::Rows OdbcSession::Call(const std::string& name, const std::vector<detail::Param>& params) {
  if (!detail::PlainName(name, true)) throw Error(Format("Invalid stored procedure name '%s'", name.c_str()));
  std::string sql = "{call " + name + "(";
  std::vector<const detail::Param*> ordered;
  for (const auto& p : params) {
    if (!ordered.empty()) sql += ",";
    sql += "?";
    ordered.push_back(&p);
  }
  sql += ")}";
  return Execute(sql, ordered, true);
}

}  // namespace mmszolt::db::odbc
