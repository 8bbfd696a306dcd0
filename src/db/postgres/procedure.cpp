#include "db/postgres/backend.h"
#include "mmszolt/format.h"

namespace mmszolt::db::postgres {

// A package procedure is a function in the schema of the package's name; it
// is called in named notation with its inputs, and its OUT parameters come
// back as the columns of its result.
detail::Rows PostgresSession::Call(const std::string& name, const std::vector<detail::Param>& params) {
  if (!detail::PlainName(name, true)) throw Error(Format("Invalid stored procedure name '%s'", name.c_str()));
  std::string sql = "select * from " + name + "(";
  std::vector<detail::Param> inputs;
  for (const auto& p : params) {
    if (p.Dir != Direction::Input) continue;
    if (!detail::PlainName(p.Name, false)) throw Error(Format("Invalid parameter name '%s'", p.Name.c_str()));
    if (!inputs.empty()) sql += ", ";
    inputs.push_back(p);
    sql += p.Name + " => $" + std::to_string(inputs.size());
  }
  sql += ")";
  std::vector<const detail::Param*> ordered;
  for (const auto& p : inputs) ordered.push_back(&p);
  return Run(sql, ordered);
}

}  // namespace mmszolt::db::postgres
