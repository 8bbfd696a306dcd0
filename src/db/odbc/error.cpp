/*
 * Owns ODBC handles and turns a failed ODBC call into an Error. A Handle frees its raw handle
 * once, and a move passes that duty on. Fail reads the first diagnostic record, decides whether
 * the connection is gone and throws. A lost connection stays marked in the session, so later
 * failures carry the flag too.
 */
#include "db/odbc/backend.h"

namespace mmszolt::db::odbc {

Handle::Handle(SQLSMALLINT type, SQLHANDLE parent) : Kind(type) {
  const SQLRETURN rc = SQLAllocHandle(type, parent, &Raw);
  if (!SQL_SUCCEEDED(rc)) {
    Raw = SQL_NULL_HANDLE;
    throw Error("Cannot allocate an ODBC handle");
  }
}

Handle::~Handle() {
  if (Raw != SQL_NULL_HANDLE) SQLFreeHandle(Kind, Raw);
}

Handle::Handle(Handle&& other) noexcept : Kind(other.Kind), Raw(other.Raw) { other.Raw = SQL_NULL_HANDLE; }

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    if (Raw != SQL_NULL_HANDLE) SQLFreeHandle(Kind, Raw);
    Kind = other.Kind;
    Raw = other.Raw;
    // Without this both objects would free the same handle.
    other.Raw = SQL_NULL_HANDLE;
  }
  return *this;
}

Diagnostic FirstDiagnostic(const Handle& handle) {
  Diagnostic d;
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  std::string text(1024, '\0');
  SQLRETURN rc = SQLGetDiagRec(handle.Type(), handle.Get(), 1, state, &native, reinterpret_cast<SQLCHAR*>(text.data()),
                               static_cast<SQLSMALLINT>(text.size()), &length);
  // The length excludes the terminator, so a message of 1024 bytes does not fit the 1024-byte
  // buffer and is read again into 1025.
  if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(text.size())) {
    text.assign(static_cast<std::size_t>(length) + 1, '\0');
    rc = SQLGetDiagRec(handle.Type(), handle.Get(), 1, state, &native, reinterpret_cast<SQLCHAR*>(text.data()),
                       static_cast<SQLSMALLINT>(text.size()), &length);
  }
  // Without a record all fields stay empty, which tells Fail to look elsewhere for a message.
  if (!SQL_SUCCEEDED(rc)) return d;
  text.resize(std::min<std::size_t>(static_cast<std::size_t>(length), text.size()));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  d.Message = std::move(text);
  d.State = reinterpret_cast<const char*>(state);
  d.Native = static_cast<int>(native);
  return d;
}

// For example 08S01 passes, while HY000 and the empty state of a missing record do not.
bool ConnectionState(const std::string& state) { return state.size() == 5 && state.starts_with("08"); }

Handle OdbcSession::NewStatement() {
  try {
    return Handle(SQL_HANDLE_STMT, Dbc.Get());
  } catch (const Error&) {
    Fail(Dbc);  // the driver's reason stands on the connection
  }
}

void OdbcSession::Fail(const Handle& handle) {
  Diagnostic d = FirstDiagnostic(handle);
  if (d.Message.empty() && handle.Type() == SQL_HANDLE_STMT) d = FirstDiagnostic(Dbc);
  // A connection known to be gone fails every later statement (drivers
  // refuse even to make one, often without a word) as it failed the first.
  if (d.Message.empty() && Lost) d = LostDiagnostic;
  if (d.Message.empty()) d.Message = "Unknown ODBC error";
  bool lost = Lost || ConnectionState(d.State);
  // Asked only after the diagnostics are read, since another call on the connection replaces its
  // records. When the driver cannot answer, lost stays false.
  if (!lost && Dbc.Get() != SQL_NULL_HANDLE) {
    SQLUINTEGER dead = SQL_CD_FALSE;
    if (SQL_SUCCEEDED(SQLGetConnectAttr(Dbc.Get(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr))) {
      lost = dead == SQL_CD_TRUE;
    }
  }
  if (lost) {
    Lost = true;
    LostDiagnostic = d;
    Procedures.clear();  // a new connection learns them afresh
  }
  throw Error(d.Message, d.State, d.Native, lost);
}

}  // namespace mmszolt::db::odbc
