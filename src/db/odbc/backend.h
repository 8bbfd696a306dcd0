// The ODBC backend's own declarations (unixODBC); included by its files only.
//
//   Provider=ODBC;Driver={...};Server=...;User ID=...;Password=...;Dialect=Oracle
//
// Provider=ODBC (or ADO's MSDASQL) passes the other keys, and Extended
// Properties as it stands, to SQLDriverConnect; User ID, Password, Data
// Source and Initial Catalog become UID, PWD, SERVER (DSN without a Driver)
// and DATABASE. The dialect is the Dialect key's, else the one the driver's
// database name says at open. A procedure is called as {call pkg.proc(?, ...)}
// with the parameters it declares, in its order (learnt from the driver's
// catalog, or the text of MariaDB's package header, once per connection;
// every parameter in the order given when the catalog does not know it),
// outputs bound as outputs; PostgreSQL's function as
// select * from pkg.proc(?, ...) with its inputs; a MariaDB call runs as one
// transaction. The first result set is the row source, and an output that is
// not bound reads its like-named column.
#pragma once

#include "platform/odbc.h"

#include <list>
#include <string>
#include <unordered_map>

#include "db/session.h"

namespace mmszolt::db::odbc {

// An ODBC handle that frees itself.
class Handle {
 public:
  Handle() = default;
  Handle(SQLSMALLINT type, SQLHANDLE parent);  // throws Error when allocation fails
  ~Handle();
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept;
  Handle& operator=(Handle&& other) noexcept;

  SQLHANDLE Get() const { return Raw; }
  SQLSMALLINT Type() const { return Kind; }

 private:
  SQLSMALLINT Kind = 0;
  SQLHANDLE Raw = SQL_NULL_HANDLE;
};

// The first diagnostic record of a handle: its message as the driver wrote
// it (without a closing line break), SQLSTATE and native code.
struct Diagnostic {
  std::string Message;
  std::string State;
  int Native = 0;
};
Diagnostic FirstDiagnostic(const Handle& handle);

// Whether a SQLSTATE says the connection is gone (class 08).
bool ConnectionState(const std::string& state);

// The ADO-form settings as the ODBC connection string SQLDriverConnect takes:
// Provider and Dialect dropped, Extended Properties passed as they are, the
// ADO names of user, password, server and database mapped to ODBC's, values
// holding ;{}= braced.
std::string DriverConnectString(const ConnectionString& settings);

// What bounds a wait on the network unless the string sets it itself, as
// items for SQLDriverConnect: for MariaDB's driver (Driver names MariaDB or
// MySQL) WRITE_TIMEOUT and READ_TIMEOUT, for psqlODBC (Driver names
// PostgreSQL) libpq's keepalives and tcp_user_timeout through its pqopt
// key; nothing for another driver or a DSN, whose driver is not known here.
std::string NetworkBounds(const ConnectionString& settings);
// Seconds of SQL_ATTR_CONNECTION_TIMEOUT (requests other than statements and
// the login), and of MariaDB's WRITE_TIMEOUT and READ_TIMEOUT. A read waits
// for the server's answer: its bound is well above a lock wait that the
// server ends itself (innodb_lock_wait_timeout, 50 s), so that only a
// statement silent for longer is cut.
inline constexpr int DefaultConnectionTimeout = 30;
inline constexpr int DefaultMariaDbWriteTimeout = 30;
inline constexpr int DefaultMariaDbReadTimeout = 120;

// The Dialect key's dialect; nullopt without the key, Error for an unknown one.
std::optional<Dialect> ParseDialect(const ConnectionString& settings);

// A parameter as a procedure declares it.
struct DeclaredParam {
  std::string Name;
  bool Output = false;  // out (in out counts as an input)
  // An out or in out parameter of a cursor type (SYS_REFCURSOR, a REF CURSOR
  // type): Oracle's driver returns it as the call's result set when the call
  // leaves it out.
  bool Cursor = false;
};
using DeclaredParams = std::vector<DeclaredParam>;

// The parameters SQLProcedureColumns lists (its rows, columns in the
// standard's order): inputs and outputs, not a return value or result
// columns; nullopt when a row lacks a name or type, or a name comes twice
// (an overloaded procedure).
std::optional<DeclaredParams> CatalogParams(const std::vector<std::vector<std::optional<std::string>>>& rows);

// The call's parameters in the order the procedure declares them. A given
// parameter it does not declare is left out, and so is a declared cursor
// output the call does not give (the driver hands it back as the result
// set); any other declared parameter the call does not give is an Error.
// Without a declaration (nullopt), every parameter in the call's order.
std::vector<const detail::Param*> CallOrder(const std::string& name, const std::optional<DeclaredParams>& declared,
                                            const std::vector<detail::Param>& params);

// The parameters, in order, of a procedure that a PL/SQL package header
// (its declarations) declares (MariaDB's catalog does not list a package's
// procedures); nullopt when the text declares it not exactly once.
std::optional<DeclaredParams> PackageProcedureParams(const std::string& header, const std::string& procedure);

// Prepared statements by text, the least recently used dropped beyond the
// capacity. A statement that failed is dropped, so that a changed table or
// routine is prepared afresh.
class StatementCache {
 public:
  explicit StatementCache(std::size_t capacity) : Capacity(capacity) {}
  // The statement of this text, made by prepare when it is not there yet.
  const Handle& Get(const std::string& sql, Handle (*prepare)(SQLHDBC, const std::string&, void*), SQLHDBC dbc,
                    void* context);
  void Forget(const std::string& sql) noexcept;
  void Clear() noexcept;

 private:
  struct Entry {
    std::string Sql;
    Handle Stmt;
  };
  std::size_t Capacity;
  std::list<Entry> Entries;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> Index;
};

class OdbcSession final : public detail::Session {
 public:
  OdbcSession(const ConnectionString& settings, bool readOnly);
  ~OdbcSession() override;
  bool Connected() const override;
  detail::Rows Run(const std::string& sql, const std::vector<const detail::Param*>& params) override;
  detail::Rows Call(const std::string& name, const std::vector<detail::Param>& params) override;
  detail::Placeholder PlaceholderStyle() const override { return detail::Placeholder::Question; }
  std::optional<Dialect> SessionDialect() const override { return Kind; }

  // Throws the Error of a failed call on handle, with the lost-connection
  // flag when the state or the connection says so.
  [[noreturn]] void Fail(const Handle& handle);
  // A new statement of the connection; a connection that is gone refuses
  // one, and the Error says so as a failed statement would.
  Handle NewStatement();

 private:
  // The parameter names a procedure declares, in its order; nullopt when the
  // catalog does not say. Learnt once per procedure and connection.
  const std::optional<DeclaredParams>& Declared(const std::string& name);
  std::optional<DeclaredParams> LookUpDeclared(const std::string& name);
  std::optional<DeclaredParams> MariaDbPackageParams(const std::string& package, const std::string& procedure);
  // Runs the call's statement (one transaction on MariaDB); a failure
  // forgets what the procedure declares.
  detail::Rows CallStatement(const std::string& name, const std::string& sql,
                             const std::vector<const detail::Param*>& ordered,
                             const std::vector<const detail::Param*>& outputs);
  // The rows SQLProcedureColumns (columns) or SQLProcedures gives for the
  // procedure in that catalog and schema (empty: not given), only those of
  // its very name; nullopt when the driver refuses (a lost connection throws).
  std::optional<detail::Rows> Catalog(bool columns, const std::string& catalog, const std::string& schema,
                                      const std::string& procedure);
  std::optional<detail::Rows> CatalogAsWritten(bool columns, const std::string& catalog, const std::string& schema,
                                               const std::string& procedure);
  // A name as a catalog search pattern that matches only itself.
  std::string PatternValue(const std::string& name) const;
  detail::Rows Execute(const std::string& sql, const std::vector<const detail::Param*>& params, bool call,
                       const std::vector<const detail::Param*>* outputs = nullptr);
  // outputs: the outputs to read back (every output of a procedure call,
  // bound or not); nullptr for the bound ones.
  detail::Rows ExecutePrepared(const Handle& stmt, const std::vector<const detail::Param*>& params, bool call,
                               const std::vector<const detail::Param*>* outputs);
  static Handle Prepare(SQLHDBC dbc, const std::string& sql, void* session);
  Handle Env;
  Handle Dbc;
  StatementCache Statements{64};  // declared after Dbc: freed before it
  bool Open = false;
  bool Lost = false;
  Diagnostic LostDiagnostic;  // of the failure that found the connection gone
  // Procedures by lower-cased name; emptied when the connection is lost.
  std::unordered_map<std::string, std::optional<DeclaredParams>> Procedures;
  std::string PatternEscape;
  // MariaDB (or MySQL): its returning clause has no into-list, its catalog
  // lists no package procedure, and a procedure called in autocommit mode
  // commits each of its statements on its own.
  bool MariaDb = false;
  // PostgreSQL through psqlODBC: functions are called as the native backend
  // calls them.
  bool PostgreSql = false;
  Dialect Kind = Dialect::Oracle;
};

// Reads every row of the current result set of stmt.
void ReadRows(OdbcSession& session, const Handle& stmt, SQLSMALLINT columns, detail::Rows& rows);

}  // namespace mmszolt::db::odbc
