#include <charconv>
#include <limits>

#include "db/odbc/backend.h"

namespace mmszolt::db::odbc {

namespace {

bool BinaryType(SQLSMALLINT type) { return type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY; }

// Buffers of the bound values; they must stay put until the statement is done.
struct Bound {
  std::vector<SQLLEN> Lengths;
  std::vector<SQLBIGINT> Integers;
  std::vector<std::string> Outputs;
};

// Reads one column of the current row in pieces of any size.
std::optional<std::string> ReadColumn(OdbcSession& session, const Handle& stmt, SQLUSMALLINT column, bool binary) {
  const SQLSMALLINT type = binary ? SQL_C_BINARY : SQL_C_CHAR;
  const std::size_t terminator = binary ? 0 : 1;
  std::string value;
  std::string chunk(64 * 1024, '\0');
  for (;;) {
    SQLLEN length = 0;
    const SQLRETURN rc = SQLGetData(stmt.Get(), column, type, chunk.data(), static_cast<SQLLEN>(chunk.size()), &length);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) session.Fail(stmt);
    if (length == SQL_NULL_DATA) return std::nullopt;
    const std::size_t room = chunk.size() - terminator;
    const bool more = length == SQL_NO_TOTAL || static_cast<std::size_t>(length) > room;
    value.append(chunk.data(), more ? room : static_cast<std::size_t>(length));
    if (!more) break;
    // The rest in one piece when the driver says how much is left.
    if (length != SQL_NO_TOTAL) chunk.assign(static_cast<std::size_t>(length) - room + terminator + 1, '\0');
  }
  return value;
}

}  // namespace

void ReadRows(OdbcSession& session, const Handle& stmt, SQLSMALLINT columns, detail::Rows& rows) {
  std::vector<bool> binary;
  for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
    SQLCHAR name[256] = {};
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT nullable = 0;
    if (!SQL_SUCCEEDED(
            SQLDescribeCol(stmt.Get(), c, name, sizeof name, &nameLength, &type, &size, &digits, &nullable))) {
      session.Fail(stmt);
    }
    rows.Columns.emplace_back(reinterpret_cast<const char*>(name));
    binary.push_back(BinaryType(type));
  }
  for (;;) {
    const SQLRETURN rc = SQLFetch(stmt.Get());
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) session.Fail(stmt);
    auto& row = rows.Data.emplace_back();
    row.reserve(binary.size());
    for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
      row.push_back(ReadColumn(session, stmt, c, binary[c - 1]));
    }
  }
}

// Inputs: text as character data, integers as integers, bytes as binary
// data of their full size. Outputs: character buffers of their declared size.
Handle OdbcSession::Prepare(SQLHDBC, const std::string& sql, void* session) {
  Handle stmt = static_cast<OdbcSession*>(session)->NewStatement();
  if (!SQL_SUCCEEDED(SQLPrepare(stmt.Get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS))) {
    static_cast<OdbcSession*>(session)->Fail(stmt);
  }
  return stmt;
}

// Each text is prepared once per connection and run again with new values.
detail::Rows OdbcSession::Execute(const std::string& sql, const std::vector<const detail::Param*>& params, bool call,
                                  const std::vector<const detail::Param*>* outputs) {
  const Handle& stmt = Statements.Get(sql, &OdbcSession::Prepare, Dbc.Get(), this);
  try {
    return ExecutePrepared(stmt, params, call, outputs);
  } catch (...) {
    Statements.Forget(sql);
    throw;
  }
}

detail::Rows OdbcSession::ExecutePrepared(const Handle& stmt, const std::vector<const detail::Param*>& params,
                                          bool call, const std::vector<const detail::Param*>* outputs) {
  SQLFreeStmt(stmt.Get(), SQL_CLOSE);
  SQLFreeStmt(stmt.Get(), SQL_RESET_PARAMS);
  Bound bound;
  bound.Lengths.resize(params.size());
  bound.Integers.resize(params.size());
  bound.Outputs.resize(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    const detail::Param& p = *params[i];
    const auto number = static_cast<SQLUSMALLINT>(i + 1);
    SQLRETURN rc = SQL_SUCCESS;
    if (p.Dir == Direction::Output) {
      std::string& buffer = bound.Outputs[i];
      buffer.assign(static_cast<std::size_t>(p.Size > 0 ? p.Size : 4000) + 1, '\0');
      // Left as it is by a driver that hands back a NULL output without a word.
      bound.Lengths[i] = SQL_NULL_DATA;
      rc = SQLBindParameter(stmt.Get(), number, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, buffer.size() - 1, 0,
                            buffer.data(), static_cast<SQLLEN>(buffer.size()), &bound.Lengths[i]);
    } else if (!p.Value) {
      bound.Lengths[i] = SQL_NULL_DATA;
      rc = SQLBindParameter(stmt.Get(), number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, nullptr, 0,
                            &bound.Lengths[i]);
    } else if (p.Type == DataType::Integer) {
      const std::string& text = *p.Value;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bound.Integers[i]);
      if (ec != std::errc() || end != text.data() + text.size()) throw Error("Integer parameter is not a number");
      // A 32-bit value goes as one, so that servers which match a routine by
      // its argument types find an integer parameter.
      const bool small = bound.Integers[i] >= std::numeric_limits<std::int32_t>::min() &&
                         bound.Integers[i] <= std::numeric_limits<std::int32_t>::max();
      rc = SQLBindParameter(stmt.Get(), number, SQL_PARAM_INPUT, SQL_C_SBIGINT, small ? SQL_INTEGER : SQL_BIGINT, 0, 0,
                            &bound.Integers[i], 0, nullptr);
    } else {
      const std::string& value = *p.Value;
      const bool bytes = p.Type == DataType::Bytes;
      bound.Lengths[i] = static_cast<SQLLEN>(value.size());
      const SQLSMALLINT sqlType = bytes ? SQL_LONGVARBINARY : (value.size() > 4000 ? SQL_LONGVARCHAR : SQL_VARCHAR);
      rc = SQLBindParameter(stmt.Get(), number, SQL_PARAM_INPUT, bytes ? SQL_C_BINARY : SQL_C_CHAR, sqlType,
                            value.empty() ? 1 : value.size(), 0, const_cast<char*>(value.data()),
                            static_cast<SQLLEN>(value.size()), &bound.Lengths[i]);
    }
    if (!SQL_SUCCEEDED(rc)) Fail(stmt);
  }

  SQLRETURN rc = SQLExecute(stmt.Get());
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) Fail(stmt);
  detail::Rows rows;
  bool haveRows = false;
  bool haveCount = false;
  // The first result set is the row source; the rest are read past, which
  // also makes the driver hand over output parameters.
  while (rc != SQL_NO_DATA) {
    SQLSMALLINT columns = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(stmt.Get(), &columns))) Fail(stmt);
    if (columns > 0 && !haveRows) {
      ReadRows(*this, stmt, columns, rows);
      haveRows = true;
    } else if (columns == 0 && !haveCount) {
      SQLLEN count = 0;
      if (SQL_SUCCEEDED(SQLRowCount(stmt.Get(), &count)) && count > 0) rows.Changed = count;
      haveCount = true;
    }
    rc = SQLMoreResults(stmt.Get());
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) Fail(stmt);
  }
  // The buffers bound above go with this call.
  SQLFreeStmt(stmt.Get(), SQL_RESET_PARAMS);
  std::vector<const detail::Param*> boundOutputs;
  for (const auto* p : params) {
    if (p->Dir == Direction::Output) boundOutputs.push_back(p);
  }
  if (outputs == nullptr) outputs = &boundOutputs;
  if (call || !outputs->empty()) {
    rows.HasOutputs = true;
    for (const detail::Param* out : *outputs) {
      std::optional<std::string> value;
      // A driver that hands the outputs over as a result row of their own
      // names (MariaDB's) says NULL there, not in the buffer; an output the
      // procedure does not declare is such a column of its result (NULL
      // without a row), as on the other backends.
      bool fromRow = false;
      for (std::size_t c = 0; c < rows.Columns.size() && !rows.Data.empty(); ++c) {
        if (!fromRow && SameText(rows.Columns[c], out->Name)) {
          value = rows.Data.front()[c];
          fromRow = true;
        }
      }
      for (std::size_t i = 0; i < params.size() && !fromRow; ++i) {
        if (params[i] != out || bound.Lengths[i] == SQL_NULL_DATA) continue;
        std::string& buffer = bound.Outputs[i];
        buffer.resize(std::min<std::size_t>(static_cast<std::size_t>(bound.Lengths[i]), buffer.size() - 1));
        value = std::move(buffer);
      }
      rows.Outputs.emplace_back(out->Name, std::move(value));
    }
  }
  return rows;
}

namespace {

// Where "returning <columns> into <outputs>" ends its column list, or npos.
std::size_t ReturningInto(const std::string& sql) {
  const std::string lower = LowerAscii(sql);
  const std::size_t returning = lower.rfind(" returning ");
  if (returning == std::string::npos) return std::string::npos;
  return lower.find(" into ", returning);
}

}  // namespace

// MariaDB has "returning <columns>" as a result row but not Oracle's
// "returning ... into" output binds: there the statement goes without its
// into-list and the outputs take the row's columns in order.
detail::Rows OdbcSession::Run(const std::string& sql, const std::vector<const detail::Param*>& params) {
  const std::size_t into = MariaDb ? ReturningInto(sql) : std::string::npos;
  if (into == std::string::npos) return Execute(sql, params, false);
  std::vector<const detail::Param*> inputs;
  std::vector<const detail::Param*> outputs;
  for (const auto* p : params) (p->Dir == Direction::Output ? outputs : inputs).push_back(p);
  detail::Rows rows = Execute(sql.substr(0, into), inputs, false);
  rows.HasOutputs = true;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    std::optional<std::string> value;
    if (!rows.Data.empty() && i < rows.Columns.size()) value = rows.Data.front()[i];
    rows.Outputs.emplace_back(outputs[i]->Name, std::move(value));
  }
  rows.Columns.clear();
  rows.Data.clear();
  rows.Changed = 1;
  return rows;
}

}  // namespace mmszolt::db::odbc
