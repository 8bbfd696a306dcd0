#include <algorithm>

#include "db/odbc/backend.h"
#include "mmszolt/format.h"

namespace mmszolt::db::odbc {

namespace {

// The words, quoted names and marks of a PL/SQL text; comments and string
// literals left out, words lower-cased, quoted names without their quotes.
std::vector<std::string> PlSqlTokens(const std::string& text) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  const auto word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '#' || static_cast<unsigned char>(c) >= 0x80;
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      i = text.find('\n', i);
      if (i == std::string::npos) break;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      i = text.find("*/", i + 2);
      if (i == std::string::npos) break;
      i += 2;
    } else if (c == '\'' || c == '"' || c == '`') {
      const std::size_t end = text.find(c, i + 1);
      if (end == std::string::npos) break;
      if (c != '\'') tokens.push_back(LowerAscii(text.substr(i + 1, end - i - 1)));
      i = end + 1;
    } else if (word(c)) {
      std::size_t end = i;
      while (end < text.size() && word(text[end])) ++end;
      tokens.push_back(LowerAscii(text.substr(i, end - i)));
      i = end;
    } else {
      if (c == '(' || c == ')' || c == ',' || c == ';') tokens.emplace_back(1, c);
      ++i;
    }
  }
  return tokens;
}

bool CursorTypeName(const std::string& type) { return LowerAscii(type).find("cursor") != std::string::npos; }

}  // namespace

std::optional<DeclaredParams> PackageProcedureParams(const std::string& header, const std::string& procedure) {
  const std::vector<std::string> tokens = PlSqlTokens(header);
  const std::string wanted = LowerAscii(procedure);
  // The header's own cursor types: "type name is ref cursor".
  std::vector<std::string> cursorTypes = {"sys_refcursor"};
  for (std::size_t i = 0; i + 4 < tokens.size(); ++i) {
    if (tokens[i] == "type" && tokens[i + 2] == "is" && tokens[i + 3] == "ref" && tokens[i + 4] == "cursor")
      cursorTypes.push_back(tokens[i + 1]);
  }
  const auto isCursor = [&](const std::string& t) {
    return std::find(cursorTypes.begin(), cursorTypes.end(), t) != cursorTypes.end();
  };
  std::optional<DeclaredParams> found;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i] != "procedure" || tokens[i + 1] != wanted) continue;
    if (found) return std::nullopt;  // overloaded: which one the call means is the server's choice
    found.emplace();
    std::size_t at = i + 2;
    if (at >= tokens.size() || tokens[at] != "(") continue;
    // Each parameter is its name, its mode (in, out, in out; in when none),
    // its type, which may hold parentheses, and perhaps a default.
    int depth = 0;
    std::size_t place = 0;  // of the token within its parameter
    bool returned = false;  // the parameter is out or in out
    for (++at; at < tokens.size(); ++at) {
      const std::string& t = tokens[at];
      if (t == "(") {
        ++depth;
      } else if (t == ")") {
        if (depth-- == 0) break;
      } else if (t == "," && depth == 0) {
        place = 0;
        returned = false;
        continue;
      } else if (depth == 0 && place == 0) {
        found->push_back({t, false});
      } else if (depth == 0 && place == 1) {
        found->back().Output = t == "out";
      } else if (depth == 0 && place == 2 && tokens[at - 1] == "in" && t == "out") {
        found->back().Output = false;  // in out: an input that also comes back
        returned = true;
      } else if (depth == 0 && returned && isCursor(t)) {
        found->back().Cursor = true;  // its type, perhaps after the package's name
      }
      if (depth == 0 && place == 1) returned = t == "out";
      ++place;
    }
    if (at >= tokens.size()) return std::nullopt;  // no closing parenthesis
  }
  return found;
}

std::string OdbcSession::PatternValue(const std::string& name) const {
  if (PatternEscape.empty()) return name;
  std::string out;
  for (char c : name) {
    if (c == '_' || c == '%' || PatternEscape.find(c) != std::string::npos) out += PatternEscape;
    out += c;
  }
  return out;
}

// Drivers match the names as stored (psqlODBC: lower case unless quoted,
// Oracle's: upper case): the name as written first, then in either case.
std::optional<detail::Rows> OdbcSession::Catalog(bool columns, const std::string& catalog, const std::string& schema,
                                                 const std::string& procedure) {
  const std::string given = schema + "." + procedure;
  std::vector<std::string> tries = {given};
  for (const std::string& other : {LowerAscii(given), UpperAscii(given)}) {
    if (std::find(tries.begin(), tries.end(), other) == tries.end()) tries.push_back(other);
  }
  std::optional<detail::Rows> rows;
  for (const std::string& text : tries) {
    rows = CatalogAsWritten(columns, catalog, text.substr(0, schema.size()), text.substr(schema.size() + 1));
    if (!rows || !rows->Data.empty()) break;
  }
  return rows;
}

std::optional<detail::Rows> OdbcSession::CatalogAsWritten(bool columns, const std::string& catalog,
                                                          const std::string& schema, const std::string& procedure) {
  Handle stmt = NewStatement();
  std::string cat = catalog;
  std::string sch = PatternValue(schema);
  std::string proc = PatternValue(procedure);
  const auto arg = [](std::string& text) { return text.empty() ? nullptr : reinterpret_cast<SQLCHAR*>(text.data()); };
  const auto length = [](const std::string& text) { return static_cast<SQLSMALLINT>(text.empty() ? 0 : SQL_NTS); };
  const SQLRETURN rc =
      columns ? SQLProcedureColumns(stmt.Get(), arg(cat), length(cat), arg(sch), length(sch), arg(proc), length(proc),
                                    nullptr, 0)
              : SQLProcedures(stmt.Get(), arg(cat), length(cat), arg(sch), length(sch), arg(proc), length(proc));
  detail::Rows rows;
  try {
    if (!SQL_SUCCEEDED(rc)) Fail(stmt);
    SQLSMALLINT count = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(stmt.Get(), &count))) Fail(stmt);
    if (count < 3) return std::nullopt;
    ReadRows(*this, stmt, count, rows);
  } catch (const Error& e) {
    if (e.ConnectionLost()) throw;
    return std::nullopt;
  }
  // The pattern matched case-insensitively on some drivers; the name must be the procedure's own.
  std::erase_if(rows.Data, [&](const auto& row) { return !row[2] || !SameText(*row[2], procedure); });
  return rows;
}

std::optional<DeclaredParams> OdbcSession::LookUpDeclared(const std::string& name) {
  if (PostgreSql) {
    // The native backend's question, as a plain statement: psqlODBC's catalog
    // function crashes when the connection dies under it.
    const std::string key = LowerAscii(name);
    const std::size_t dot = key.find('.');
    if (dot == std::string::npos) return std::nullopt;
    const detail::Param schema{"", DataType::Text, Direction::Input, 0, key.substr(0, dot)};
    const detail::Param function{"", DataType::Text, Direction::Input, 0, key.substr(dot + 1)};
    const detail::Rows rows = Execute(
        "select distinct unnest(p.proargnames) from pg_catalog.pg_proc p join pg_catalog.pg_namespace n on "
        "n.oid = p.pronamespace where n.nspname = ? and p.proname = ?",
        {&schema, &function}, false);
    DeclaredParams declared;
    for (const auto& row : rows.Data) {
      if (!row.empty() && row.front()) declared.push_back({*row.front(), false});
    }
    if (declared.empty()) return std::nullopt;  // nothing known: the server says what is wrong
    return declared;
  }
  const std::size_t dot = name.rfind('.');
  const std::string qualifier = dot == std::string::npos ? std::string() : name.substr(0, dot);
  const std::string procedure = dot == std::string::npos ? name : name.substr(dot + 1);
  if (MariaDb) return MariaDbPackageParams(qualifier, procedure);
  const std::optional<detail::Rows> columns = Catalog(true, std::string(), qualifier, procedure);
  if (!columns) return std::nullopt;
  if (!columns->Data.empty()) return CatalogParams(columns->Data);
  // A procedure without parameters has no column rows, but is listed.
  const std::optional<detail::Rows> listed = Catalog(false, std::string(), qualifier, procedure);
  if (listed && !listed->Data.empty()) return DeclaredParams{};
  return std::nullopt;
}

// MariaDB's catalog lists no package procedure, and its information_schema
// queries (the driver's catalog functions among them) have crashed the server
// (10.11, a temporary table dropped after a prepared information_schema
// select) while sessions were being ended around them. The package's own
// text, as SHOW CREATE PACKAGE gives it, names the parameters; anything else
// is passed as the call gives it.
std::optional<DeclaredParams> OdbcSession::MariaDbPackageParams(const std::string& package,
                                                                const std::string& procedure) {
  if (package.empty() || package.find('.') != std::string::npos) return std::nullopt;
  // The name passed PlainName: letters, digits and underscores only.
  detail::Rows shown;
  try {
    shown = Execute("show create package " + package, {}, false);
  } catch (const Error& e) {
    if (e.ConnectionLost()) throw;
    return std::nullopt;  // no such package: the call itself says what is wrong
  }
  const auto column = std::find_if(shown.Columns.begin(), shown.Columns.end(),
                                   [](const std::string& c) { return SameText(c, "Create Package"); });
  if (shown.Data.empty() || column == shown.Columns.end()) return std::nullopt;
  const auto& text = shown.Data.front()[static_cast<std::size_t>(column - shown.Columns.begin())];
  if (!text) return std::nullopt;
  return PackageProcedureParams(*text, procedure);
}

// COLUMN_NAME (3), COLUMN_TYPE (4: 1 in, 2 in out, 4 out, 3 a result
// column, 5 the return value) and TYPE_NAME (6), which for a cursor names
// its type REF CURSOR as Oracle's catalog does (any name holding "cursor").
std::optional<DeclaredParams> CatalogParams(const std::vector<std::vector<std::optional<std::string>>>& rows) {
  DeclaredParams declared;
  for (const auto& row : rows) {
    if (row.size() < 5 || !row[3] || !row[4]) return std::nullopt;
    const std::string& type = *row[4];
    if (type != "1" && type != "2" && type != "4") continue;
    for (const DeclaredParam& seen : declared) {
      if (SameText(seen.Name, *row[3])) return std::nullopt;  // overloaded
    }
    const bool cursor = type != "1" && row.size() > 6 && row[6] && CursorTypeName(*row[6]);
    declared.push_back({*row[3], type == "4", cursor});
  }
  return declared;
}

std::vector<const detail::Param*> CallOrder(const std::string& name, const std::optional<DeclaredParams>& declared,
                                            const std::vector<detail::Param>& params) {
  std::vector<const detail::Param*> ordered;
  if (!declared) {
    for (const auto& p : params) ordered.push_back(&p);
    return ordered;
  }
  for (const DeclaredParam& wanted : *declared) {
    const auto same = [&](const detail::Param& p) { return SameText(p.Name, wanted.Name); };
    const auto found = std::find_if(params.begin(), params.end(), same);
    if (found != params.end()) {
      ordered.push_back(&*found);
    } else if (!wanted.Cursor) {
      throw Error(Format("Stored procedure '%s' has parameter '%s', which the call does not give", name.c_str(),
                         wanted.Name.c_str()));
    }
  }
  return ordered;
}

const std::optional<DeclaredParams>& OdbcSession::Declared(const std::string& name) {
  const std::string key = LowerAscii(name);
  if (const auto found = Procedures.find(key); found != Procedures.end()) return found->second;
  std::optional<DeclaredParams> declared = LookUpDeclared(name);
  return Procedures.emplace(key, std::move(declared)).first->second;
}

namespace {

// A procedure call on MariaDB as one transaction, so that a call that fails
// leaves nothing of its first statements, as a call on the other servers does.
class CallUnit {
 public:
  CallUnit(OdbcSession& session, SQLHDBC dbc, bool on) : Session(session), Dbc(dbc), On(on) {
    if (On) SQLSetConnectAttr(Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  }
  ~CallUnit() {
    if (!On) return;
    if (!Done) SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_ROLLBACK);
    SQLSetConnectAttr(Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  }
  CallUnit(const CallUnit&) = delete;
  CallUnit& operator=(const CallUnit&) = delete;
  // A commit that fails is rolled back: autocommit switched on again would
  // commit what is left of the transaction.
  void Commit(const Handle& dbc) {
    if (!On) return;
    if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_COMMIT))) Session.Fail(dbc);
    Done = true;
  }

 private:
  OdbcSession& Session;
  SQLHDBC Dbc;
  bool On;
  bool Done = false;
};

}  // namespace

// Called with the parameters the procedure declares, in its order; a
// parameter it does not declare is left out, as on the other backends, and so
// is a declared cursor output the call does not give, which Oracle's driver
// then returns as the call's result set (CallOrder). When
// the catalog does not know the procedure, every parameter goes in the order
// the call lists it. The call is the ODBC escape, its outputs bound as
// outputs. PostgreSQL's function is called as the native backend calls it:
// select in named notation with its declared inputs (the escape through
// psqlODBC fails on a function that gives its outputs no row). Outputs come
// back in their bound buffers, or as the like-named columns of the first
// result row (NULL without one).
detail::Rows OdbcSession::Call(const std::string& name, const std::vector<detail::Param>& params) {
  if (!detail::PlainName(name, true)) throw Error(Format("Invalid stored procedure name '%s'", name.c_str()));
  const std::optional<DeclaredParams> declared = Declared(name);
  std::vector<const detail::Param*> ordered;
  std::vector<const detail::Param*> outputs;
  for (const auto& p : params) {
    if (p.Dir == Direction::Output) outputs.push_back(&p);
  }
  if (PostgreSql) {
    std::string sql = "select * from " + name + "(";
    for (const auto& p : params) {
      if (p.Dir != Direction::Input) continue;
      if (!detail::PlainName(p.Name, false)) throw Error(Format("Invalid parameter name '%s'", p.Name.c_str()));
      const auto same = [&](const DeclaredParam& d) { return SameText(d.Name, p.Name); };
      if (declared && std::find_if(declared->begin(), declared->end(), same) == declared->end()) continue;
      sql += (ordered.empty() ? "" : ", ") + p.Name + " => ?";
      ordered.push_back(&p);
    }
    return CallStatement(name, sql + ")", ordered, outputs);
  }
  ordered = CallOrder(name, declared, params);
  std::string sql = "{call " + name + "(";
  for (std::size_t i = 0; i < ordered.size(); ++i) sql += i == 0 ? "?" : ",?";
  return CallStatement(name, sql + ")}", ordered, outputs);
}

detail::Rows OdbcSession::CallStatement(const std::string& name, const std::string& sql,
                                        const std::vector<const detail::Param*>& ordered,
                                        const std::vector<const detail::Param*>& outputs) {
  try {
    CallUnit unit(*this, Dbc.Get(), MariaDb);
    detail::Rows rows = Execute(sql, ordered, true, &outputs);
    unit.Commit(Dbc);
    return rows;
  } catch (const Error&) {
    // The procedure may have changed: its parameters are learnt afresh.
    Procedures.erase(LowerAscii(name));
    throw;
  }
}

}  // namespace mmszolt::db::odbc
