// The database access layer: what the workers use of a database, nothing more.
//
// What it promises, on every backend alike:
// - A Connection takes an ADO-form string ("Key=Value;...", keys in any case)
//   whose Provider picks the backend: SQLite (an existing file), PostgreSQL,
//   or ODBC (ADO's MSDASQL too). The dialect of the plug-in's statement texts
//   follows from the string, or for ODBC without a Dialect key from the
//   driver at open.
// - Statements take named parameters (:name) bound as text, integer or bytes;
//   stored procedures are called by name with named, typed, sized parameters,
//   an input the procedure does not declare left out, and read back as a row
//   source whose like-named column (or bound output) gives an output.
// - Each statement and each call commits on its own, also as a step of a
//   Batch: a backend that pipelines (PostgreSQL) sends a batch's steps in one
//   wait, the others run them one by one, and each step gets its own rows or
//   error, as it would run alone.
// - Every failure is a db::Error with the backend's own message (without its
//   closing line break), and its SQLSTATE and native code where there are
//   any; Error::ConnectionLost says the backend knows the connection is gone,
//   and db::MeansConnectionLost is what the workers decide on.
// - No password in any message of the layer's own.
// - No backend header is included here or above src/db. Objects of this layer
//   are used by one thread at a time; the only member another thread may call
//   is Connection::ConnectionString().
//
// How each backend keeps these (its calling conventions, what its connection
// string may carry) is said at the backend: db/sqlite/backend.h,
// db/postgres/backend.h, db/odbc/backend.h.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "mmszolt/hostconnection.h"

namespace mmszolt::db {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, std::string sqlState = {}, int nativeCode = 0, bool connectionLost = false)
      : std::runtime_error(message), State(std::move(sqlState)), Code(nativeCode), Lost(connectionLost) {}
  const std::string& SqlState() const { return State; }
  int NativeCode() const { return Code; }
  // Set by the backend when it knows the connection is gone or could not be
  // made, whatever the message says (its wording depends on SSL, the server's
  // locale and the client library's release): PostgreSQL when the connection
  // is bad after the failure or the SQLSTATE is of class 08 or 57P01-57P03;
  // SQLite when the file cannot be opened or read (CANTOPEN, IOERR); ODBC
  // when the SQLSTATE is of class 08 or the driver reports the connection
  // dead (SQL_ATTR_CONNECTION_DEAD), and for every failed connect.
  bool ConnectionLost() const { return Lost; }

 private:
  std::string State;
  int Code;
  bool Lost;
};

// What the workers decide on: an error means a lost or failed connection
// when the layer's flag says so (Error::ConnectionLost), or, for any error,
// when its text does (TDBErrorType::IsConnectionLost).
bool MeansConnectionLost(const std::exception& error);

// The SQL dialect of a connection; picks the plug-in's statement texts.
enum class Dialect { SQLite, PostgreSQL, Oracle };

enum class DataType { Text, Integer, Bytes };
enum class Direction { Input, Output };

// Date and time as a database column holds it. A null date-time reads as the
// base date 30 December 1899, midnight.
struct DateTime {
  int Year = 1899;
  int Month = 12;
  int Day = 30;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
};

namespace detail {
class Session;
struct Rows;
struct Param;
struct BatchStep;
}  // namespace detail

class Batch;

// Parses "Key=Value;Key=Value" (keys case-insensitive, values trimmed). Throws
// Error naming the problem; the message never contains a password.
class ConnectionString {
 public:
  explicit ConnectionString(const std::string& text);
  // Empty when the key is absent.
  std::string Get(const std::string& key) const;
  bool Has(const std::string& key) const;
  const std::vector<std::pair<std::string, std::string>>& Pairs() const { return Items; }

 private:
  std::vector<std::pair<std::string, std::string>> Items;
};

// The string without its passwords (Password, PWD; an Extended Properties value
// shown only as present), for showing; a string that does not parse is shown
// as such, not echoed.
std::string WithoutPassword(const std::string& text);

// Also what a host lends the plug-in as its service connection.
class Connection final : public THostConnection {
 public:
  Connection();
  explicit Connection(std::string connectionString);
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Setting the string of an open connection closes it first.
  void SetConnectionString(std::string connectionString);
  std::string ConnectionString() const override;  // safe from any thread

  void Open();  // throws Error with the backend's message
  void Close() noexcept;
  // A read-only connection never changes its database, not even on opening:
  // SQLite runs queries only (query_only) and keeps the journal mode,
  // PostgreSQL makes every transaction read-only. Takes effect at the next Open.
  void SetReadOnly(bool readOnly) { ReadOnly = readOnly; }
  bool Connected() const override;
  // A stored procedure with one text output parameter (StoredProc below).
  bool CallForTextOutput(const std::string& procedure, const std::string& output, int size,
                         std::string& value) override;
  // The dialect of the string's provider; throws Error for an unknown provider.
  Dialect GetDialect() const;
  // Runs a script of several statements (a schema file) on the open
  // connection, as the backend's own client would: SQLite and PostgreSQL;
  // other backends throw Error.
  void RunScript(const std::string& script);
  // Throws GetDialect's Error for a string whose dialect cannot be known, but
  // never opens the connection for it: an ODBC string without a Dialect key
  // passes, its driver naming the database at open.
  void CheckDialect() const;

  // For the layer's own statement classes. A closed connection is opened
  // first, so a statement after a failed reopen meets the connect error.
  detail::Session& Session();

 private:
  // The dialect the string names, parsed once per string (nullopt inside:
  // an ODBC string whose driver names it at open).
  std::optional<Dialect> NamedDialect() const;

  mutable std::mutex TextLock;
  std::string Text;
  mutable std::optional<std::optional<Dialect>> Named;  // with TextLock; reset with Text
  bool ReadOnly = false;
  std::unique_ptr<detail::Session> Impl;
};

// SQLite opens only database files that exist, so that a mistyped name is an
// error instead of a new empty database. What makes a new world on purpose
// (the demo, the tests) makes its files with this: an empty database at that
// path (GBK, as a Data Source), or nothing when a file is there already.
void CreateSqliteDatabase(const std::string& file);

// A column of the current row.
class Field {
 public:
  bool IsNull() const;
  std::string AsString() const;    // null gives ""; bytes as they are
  std::int64_t AsInteger() const;  // null gives 0; a non-integer text throws Error
  DateTime AsDateTime() const;     // null gives 1899-12-30 00:00:00; unreadable text throws
  std::string AsBlob() const;      // the raw bytes; null gives ""
  const std::string& Name() const;

 private:
  friend class RowSource;
  Field(const std::string* name, const std::optional<std::string>* value) : ColumnName(name), Value(value) {}
  const std::string* ColumnName;
  const std::optional<std::string>* Value;
};

// Rows of an opened statement or procedure. Open reads the whole result.
class RowSource {
 public:
  RowSource();
  virtual ~RowSource();
  bool IsOpen() const;
  virtual void Close();
  bool Eof() const;
  bool IsEmpty() const;
  // Whether a row follows the current one.
  bool HasNext() const;
  void Next();
  std::size_t RecordCount() const;
  // By column name, case-insensitive; Error "Field 'x' not found" when missing.
  // Valid until the next Next, Close or Open.
  Field FieldByName(std::string_view name) const;
  Field FieldByIndex(std::size_t index) const;

 protected:
  void SetRows(detail::Rows rows);

 private:
  std::unique_ptr<detail::Rows> Result;
  std::size_t Current = 0;
};

// A statement whose text is replaced before each use.
class Query : public RowSource {
 public:
  explicit Query(Connection& connection);
  ~Query() override;

  // Replaces the text (closing the statement if open) and drops bound values.
  void SetSQL(std::string_view text);
  const std::string& SQL() const { return Text; }
  // false: the text is sent unchanged, without looking for :name parameters.
  void SetParamCheck(bool check) { ParamCheck = check; }

  void SetText(std::string_view name, std::string value);
  void SetInteger(std::string_view name, std::int64_t value);
  void SetBytes(std::string_view name, std::string bytes);
  void SetNull(std::string_view name);
  // An output parameter (Oracle's "returning ... into :name"), text of at
  // most size bytes; its value after Open or Execute is OutputText's.
  void SetOutput(std::string_view name, int size);
  // nullopt for NULL; Error when name is no output parameter.
  std::optional<std::string> OutputText(const std::string& name) const;

  // Runs the statement and reads its rows. Every :name of the text needs a
  // value, and every value a :name; otherwise Error.
  void Open();
  // Runs a statement without rows; returns the number of rows it changed.
  std::int64_t Execute();

  // The text and its bound values, one line, for the log file.
  std::string Describe() const;

 private:
  friend class Batch;
  Connection& Conn;
  std::string Text;
  bool ParamCheck = true;
  std::vector<detail::Param> Params;
};

// A stored-procedure call by name.
class StoredProc : public RowSource {
 public:
  StoredProc(Connection& connection, std::string procedureName);
  ~StoredProc() override;

  const std::string& ProcedureName() const { return Name; }
  void ClearParameters();
  void AddText(std::string_view name, int size, std::string value, Direction direction = Direction::Input);
  void AddInteger(std::string_view name, int size, std::int64_t value);
  // Output text parameter, sent empty.
  void AddOutputText(std::string_view name, int size) { AddText(name, size, {}, Direction::Output); }

  void Open();     // as a row source
  void Execute();  // without rows
  // The value of an output parameter after the call; nullopt for NULL.
  std::optional<std::string> OutputText(const std::string& name) const;

  std::string Describe() const;

 private:
  friend class Batch;
  Connection& Conn;
  std::string Name;
  std::vector<detail::Param> Params;
};

// Statements and calls of one connection that do not depend on each other,
// run in the order added, each as its Open would run it alone: its own
// transaction outside an open one, its own rows or its own error, one
// failing leaves the others alone. PostgreSQL sends them all before reading
// the first answer (libpq's pipeline mode; inside an open transaction one by
// one); the other backends run them one after the other.
class Batch {
 public:
  explicit Batch(Connection& connection);
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Queues the statement or call with its values as they are now; it must
  // stay alive and unchanged until Run.
  std::size_t Add(Query& query);
  std::size_t Add(StoredProc& call);
  std::size_t Size() const { return Steps.size(); }
  // Whether the open connection sends a batch whole before the first answer
  // (PostgreSQL); false for a closed one, which this never opens.
  bool Pipelined() const;

  // Runs the queue and empties it. A step that ran has its rows, as after
  // Open; a step that failed has none and keeps the error Open would have
  // thrown (Failed, Rethrow). Throws nothing for a step's failure.
  // meanwhile, when given, runs once: on a connection that sends the batch
  // whole, after the steps went and before the first answer is read (so that
  // it costs no wait of its own); elsewhere before the first step. What it
  // throws is thrown once the steps are done.
  void Run(const std::function<void()>& meanwhile = {});
  bool Failed(std::size_t step) const;
  // Throws the step's error, if it had one.
  void Rethrow(std::size_t step) const;

 private:
  struct TStep {
    Query* Statement = nullptr;
    StoredProc* Call = nullptr;
  };
  void RunSteps(const std::function<void()>& meanwhile);
  Connection& Conn;
  std::vector<TStep> Steps;
  std::vector<std::exception_ptr> Errors;  // of the last Run, by step
};

}  // namespace mmszolt::db
