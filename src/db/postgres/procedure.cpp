#include "db/postgres/backend.h"
#include "mmszolt/format.h"

namespace mmszolt::db::postgres {

const std::vector<std::string>& PostgresSession::DeclaredArguments(const std::string& name) {
  const std::string key = LowerAscii(name);
  if (const auto found = Arguments.find(key); found != Arguments.end()) return found->second;
  std::vector<std::string> names;
  const std::size_t dot = key.find('.');
  if (dot != std::string::npos) {
    const detail::Param schema{"schema", DataType::Text, Direction::Input, 0, key.substr(0, dot)};
    const detail::Param function{"function", DataType::Text, Direction::Input, 0, key.substr(dot + 1)};
    const detail::Rows rows =
        Run("select distinct unnest(p.proargnames) from pg_catalog.pg_proc p join pg_catalog.pg_namespace n on "
            "n.oid = p.pronamespace where n.nspname = $1 and p.proname = $2",
            {&schema, &function});
    for (const auto& row : rows.Data)
      if (!row.empty() && row.front()) names.push_back(*row.front());
  }
  return Arguments.emplace(key, std::move(names)).first->second;
}

// A package procedure is a function in the schema of the package's name; it
// is called in named notation with its inputs, and its OUT parameters come
// back as the columns of its result. An input the function does not declare
// is left out, as the SQLite backend's bodies leave unused inputs alone: a
// call means the same on every backend.
std::string PostgresSession::CallText(const std::string& name, const std::vector<detail::Param>& params,
                                      std::vector<const detail::Param*>& inputs) {
  const auto same = [&](const CallShape& shape) {
    if (shape.Params.size() != params.size()) return false;
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (shape.Params[i].second != params[i].Dir || shape.Params[i].first != params[i].Name) return false;
    }
    return true;
  };
  if (const auto found = CallShapes.find(name); found != CallShapes.end() && same(found->second)) {
    for (const std::size_t i : found->second.Inputs) inputs.push_back(&params[i]);
    return found->second.Sql;
  }
  if (!detail::PlainName(name, true)) throw Error(Format("Invalid stored procedure name '%s'", name.c_str()));
  const std::vector<std::string>& declared = DeclaredArguments(name);
  const auto isDeclared = [&](const std::string& param) {
    if (declared.empty()) return true;  // nothing known: the server says what is wrong
    for (const std::string& d : declared)
      if (SameText(d, param)) return true;
    return false;
  };
  CallShape shape;
  std::string sql = "select * from " + name + "(";
  for (std::size_t i = 0; i < params.size(); ++i) {
    const detail::Param& p = params[i];
    shape.Params.emplace_back(p.Name, p.Dir);
    if (p.Dir != Direction::Input) continue;
    if (!detail::PlainName(p.Name, false)) throw Error(Format("Invalid parameter name '%s'", p.Name.c_str()));
    if (!isDeclared(p.Name)) continue;
    if (!inputs.empty()) sql += ", ";
    inputs.push_back(&p);
    shape.Inputs.push_back(i);
    sql += p.Name;
    sql += " => $";
    sql += std::to_string(inputs.size());
  }
  sql += ")";
  shape.Sql = sql;
  CallShapes[name] = std::move(shape);
  return sql;
}

detail::Rows PostgresSession::Call(const std::string& name, const std::vector<detail::Param>& params) {
  std::vector<const detail::Param*> inputs;
  const std::string sql = CallText(name, params, inputs);
  return Run(sql, inputs);
}

}  // namespace mmszolt::db::postgres
