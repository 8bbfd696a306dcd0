#include "db/postgres/backend.h"
#include "mmszolt/format.h"

namespace mmszolt::db::postgres {

namespace {

// Names go into the statement text, so they must be plain identifiers.
bool PlainName(const std::string& name, bool dotted) {
  if (name.empty()) return false;
  bool start = true;
  for (char c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (dotted && c == '.' && !start) {
      start = true;
      continue;
    }
    if (!(letter || (digit && !start))) return false;
    start = false;
  }
  return !start;
}

}  // namespace

// A package procedure is a function in the schema of the package's name; it
// is called in named notation with its inputs, and its OUT parameters come
// back as the columns of its result.
detail::Rows PostgresSession::Call(const std::string& name, const std::vector<detail::Param>& params) {
  if (!PlainName(name, true)) throw Error(Format("Invalid stored procedure name '%s'", name.c_str()));
  std::string sql = "select * from " + name + "(";
  std::vector<detail::Param> inputs;
  for (const auto& p : params) {
    if (p.Dir != Direction::Input) continue;
    if (!PlainName(p.Name, false)) throw Error(Format("Invalid parameter name '%s'", p.Name.c_str()));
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
