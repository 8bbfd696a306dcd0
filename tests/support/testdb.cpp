/*
 * Gives tests a fresh pair of databases, service and gateway, on SQLite, PostgreSQL or MariaDB,
 * plus helpers that fill and read their tables. A connection string in the layer's own form picks
 * the path: Run parses it and hands the SQL to SqliteRun, PgRun or OdbcRun, which open a
 * connection for that one call and return text cells. Server databases live as long as some copy
 * of TTestWorld holds its Keep pointer, whose last release drops them. Private servers are started
 * by scripts and stopped by a watcher process tied to a pipe, so the watcher has to exist before
 * the start command runs.
 */
#include "support/testdb.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include "platform/odbc.h"
#include "support/stepclock.h"

#ifdef _WIN32
// The Windows build runs the SQLite worlds only (there are no servers under
// Wine); the process id and the shell pipe under the C runtime's names.
#include <process.h>
#define getpid _getpid
#define popen _popen
#define pclose _pclose
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace mmszolt::test {

namespace {

namespace fs = std::filesystem;

// Only ASCII letters change and the locale plays no part; used for keys, provider and driver
// names, while the other values keep their case.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Strips spaces and tabs at both ends: for " a b " first is 1 and last is 3, so substr(1, 3) gives
// "a b". Text of blanks alone gives an empty string.
std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The layer's "Key=Value;Key=Value" form, keys lower-cased.
struct TConnParts {
  // A key absent from the string leaves its field empty; libpq takes an empty host or port as its
  // default.
  std::string Provider, DataSource, Host, Port, Database, User, Password;
  std::string Odbc;  // Provider odbc: the string SQLDriverConnect takes
};

// Items are cut at each semicolon and at the first equals sign after that, so a value may hold "="
// but not ";", not even inside braces. An item without "=" is skipped, and of two items with the
// same key the later one wins for the named fields.
TConnParts ParseConnStr(const std::string& text) {
  TConnParts parts;
  std::stringstream in(text);
  std::string item;
  std::string driver;
  while (std::getline(in, item, ';')) {
    const auto eq = item.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = Lower(Trimmed(item.substr(0, eq)));
    const std::string value = Trimmed(item.substr(eq + 1));
    // The ODBC names, for strings through ODBC.
    if (key == "driver") driver = Lower(value);
    // Server and Host fill the same field, as do Initial Catalog and Database, UID and User ID,
    // PWD and Password, so a string written for ODBC yields the same parts as one written for
    // libpq.
    if (key == "server") parts.Host = value;
    if (key == "initial catalog") parts.Database = value;
    if (key == "uid") parts.User = value;
    if (key == "pwd") parts.Password = value;
    // The provider and dialect keys are for the layer and not for the driver manager, so they stay
    // out of the ODBC string. Example: "Provider=ODBC;User ID=u;Initial Catalog=d" becomes
    // "UID=u;DATABASE=d;", while keys without a translation keep their own spelling.
    if (key != "provider" && key != "dialect") {
      const std::string odbcKey = key == "user id"           ? "UID"
                                  : key == "password"        ? "PWD"
                                  : key == "initial catalog" ? "DATABASE"
                                                             : Trimmed(item.substr(0, eq));
      parts.Odbc += odbcKey + "=" + value + ";";
    }
    if (key == "provider") parts.Provider = Lower(value);
    if (key == "data source") parts.DataSource = value;
    if (key == "host") parts.Host = value;
    if (key == "port") parts.Port = value;
    if (key == "database") parts.Database = value;
    if (key == "user id") parts.User = value;
    if (key == "password") parts.Password = value;
  }
  // A PostgreSQL database reached through ODBC is set up through libpq.
  if (parts.Provider == "odbc" && driver.find("postgres") != std::string::npos) parts.Provider = "postgresql";
  // Checked after the ODBC rewrite above, so from here on the provider is one of three lower-case
  // words, and "odbc" means a driver whose name does not contain "postgres".
  if (parts.Provider != "sqlite" && parts.Provider != "postgresql" && parts.Provider != "odbc") {
    throw std::runtime_error("test support: unknown provider in connection string");
  }
  return parts;
}

// Keeps server and login and swaps the database, which turns the admin string into the string of a
// newly created database.
std::string PgConnStr(const TConnParts& p, const std::string& database) {
  return "Provider=PostgreSQL;Host=" + p.Host + ";Port=" + p.Port + ";Database=" + database + ";User ID=" + p.User +
         ";Password=" + p.Password;
}

// The _v2 close accepts a connection that still has open statements and frees it after the last of
// them, so the order of destruction cannot leave it half closed.
struct TSqliteClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct TStmtClose {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
// libpq wants PQfinish for a connection that failed as well, since the object still holds the
// error text and memory; the deleter covers both outcomes.
struct TPgClose {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct TResultClear {
  void operator()(PGresult* result) const { PQclear(result); }
};
using TSqlite = std::unique_ptr<sqlite3, TSqliteClose>;
using TStmt = std::unique_ptr<sqlite3_stmt, TStmtClose>;
using TPg = std::unique_ptr<PGconn, TPgClose>;
using TResult = std::unique_ptr<PGresult, TResultClear>;

// Creates the file if it does not exist, but not its directory.
TSqlite OpenSqlite(const std::string& file) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // SQLite usually hands back a handle even when opening fails, so it gets its owner before rc is
  // looked at; otherwise the throw below would leak it. The handle is null only if there was no
  // memory for it, hence the choice between the two error texts.
  TSqlite db(raw);
  if (rc != SQLITE_OK) {
    throw std::runtime_error("sqlite open " + file + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  }
  // Waits up to 30 s for a lock held by another connection instead of failing with SQLITE_BUSY at
  // once.
  sqlite3_busy_timeout(db.get(), 30000);
  return db;
}

// The session encoding is GBK, so text arguments are sent as GBK bytes and text cells come back as
// GBK, whatever encoding the server stores. The connect timeout is in seconds.
TPg OpenPg(const TConnParts& p) {
  const char* keys[] = {"host", "port", "dbname", "user", "password", "client_encoding", "connect_timeout", nullptr};
  const char* values[] = {p.Host.c_str(), p.Port.c_str(), p.Database.c_str(), p.User.c_str(), p.Password.c_str(), "GBK",
                          "10",           nullptr};
  // Both arrays end with a null entry, which is how libpq finds their length; a new key needs its
  // value at the same index.
  TPg conn(PQconnectdbParams(keys, values, 0));
  if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
    throw std::runtime_error(std::string("postgres connect: ") + (conn ? PQerrorMessage(conn.get()) : "out of memory"));
  }
  return conn;
}

// SQLite knows ?NNN; the fixtures are written with $NNN as for PostgreSQL.
std::string SqlitePlaceholders(std::string sql) {
  // Replaces each dollar sign, inside literals too, so SQL passed with arguments may use "$" only
  // for placeholders. "$14" becomes "?14", which SQLite also binds by number and not by position.
  for (char& c : sql) {
    if (c == '$') c = '?';
  }
  return sql;
}

// Runs the statements of the text one after another and returns the rows of the last one, as
// PQexec does for PostgreSQL. A failure throws with the earlier statements already done, unless
// the text opened a transaction itself.
std::vector<TRow> SqliteRun(const std::string& file, const std::string& sql, const std::vector<TArg>* args) {
  TSqlite db = OpenSqlite(file);
  std::vector<TRow> rows;
  const std::string text = args ? SqlitePlaceholders(sql) : sql;
  const char* next = text.c_str();
  // Prepare compiles one statement and points tail behind it; the loop goes on from there until
  // the terminating zero.
  while (*next != '\0') {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db.get(), next, -1, &raw, &tail) != SQLITE_OK) {
      throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db.get()) + " in: " + sql);
    }
    next = tail;
    TStmt stmt(raw);
    // A stretch of blanks or a comment compiles to no statement; skipping it keeps the rows of the
    // statement before it.
    if (!stmt) continue;
    if (args) {
      for (std::size_t i = 0; i < args->size(); ++i) {
        // The arguments are bound anew for each statement of the text. SQLite counts parameters
        // from 1, the vector from 0.
        const TArg& a = (*args)[i];
        const int index = static_cast<int>(i + 1);
        if (!a.Value) {
          sqlite3_bind_null(stmt.get(), index);
        } else if (a.Bytes) {
          // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes, so the binding does not
          // depend on the argument's lifetime.
          sqlite3_bind_blob64(stmt.get(), index, a.Value->data(), a.Value->size(), SQLITE_TRANSIENT);
        } else {
          // The length is passed explicitly, and SQLite does not check the bytes against the UTF-8
          // label, so other encodings are stored as they are.
          sqlite3_bind_text64(stmt.get(), index, a.Value->data(), a.Value->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
      }
    }
    // Drops the rows of the previous statement: "insert ...; select ..." returns what the select
    // found.
    rows.clear();
    for (;;) {
      const int rc = sqlite3_step(stmt.get());
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db.get()) + " in: " + sql);
      }
      TRow row;
      for (int c = 0; c < sqlite3_column_count(stmt.get()); ++c) {
        // Asked before the value is read, because sqlite3_column_text may convert the cell and the
        // type is undefined after that.
        const int type = sqlite3_column_type(stmt.get(), c);
        if (type == SQLITE_NULL) {
          row.emplace_back();
          continue;
        }
        const void* data = type == SQLITE_BLOB ? sqlite3_column_blob(stmt.get(), c)
                                               : static_cast<const void*>(sqlite3_column_text(stmt.get(), c));
        // Has to follow the column_text call: for an integer cell that call makes the text, and
        // only then does the byte count describe it, for example 3 for the number 120.
        const int size = sqlite3_column_bytes(stmt.get(), c);
        row.emplace_back(std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)));
      }
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// Without arguments PQexec runs several statements in one string and returns the last result. With
// arguments PostgreSQL takes a single statement, so a fixture that needs two must make two calls.
std::vector<TRow> PgRun(const TConnParts& p, const std::string& sql, const std::vector<TArg>* args) {
  TPg conn = OpenPg(p);
  TResult result;
  if (!args) {
    result.reset(PQexec(conn.get(), sql.c_str()));
  } else {
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (const TArg& a : *args) {
      // A null pointer is how libpq marks SQL NULL; an empty string still has a valid pointer and
      // stays an empty string.
      values.push_back(a.Value ? a.Value->data() : nullptr);
      // Used for binary arguments only; for text ones libpq reads up to the terminating zero,
      // which std::string provides.
      lengths.push_back(a.Value ? static_cast<int>(a.Value->size()) : 0);
      formats.push_back(a.Bytes ? 1 : 0);
    }
    // No parameter types are given, so the server infers them from the statement. The final 0 asks
    // for results as text, bytea included.
    result.reset(PQexecParams(conn.get(), sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                              lengths.data(), formats.data(), 0));
  }
  // libpq returns no result object when memory runs out or the command could not be sent; that
  // counts as a fatal error, and the message is then taken from the connection.
  const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    throw std::runtime_error(std::string("postgres: ") + PQerrorMessage(conn.get()) + " in: " + sql);
  }
  std::vector<TRow> rows;
  constexpr Oid kByteaOid = 17;
  for (int r = 0; r < PQntuples(result.get()); ++r) {
    TRow row;
    for (int c = 0; c < PQnfields(result.get()); ++c) {
      if (PQgetisnull(result.get(), r, c)) {
        row.emplace_back();
        continue;
      }
      const char* text = PQgetvalue(result.get(), r, c);
      // In text form a bytea cell is escaped, for example "\x4142" for the two bytes "AB". It is
      // decoded here so that a test gets the same raw bytes as from SQLite.
      if (PQftype(result.get(), c) == kByteaOid) {
        std::size_t size = 0;
        unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &size);
        row.emplace_back(std::string(reinterpret_cast<const char*>(raw), size));
        // The buffer was allocated inside libpq and has to be freed by libpq, after the row has
        // taken its copy.
        PQfreemem(raw);
      } else {
        row.emplace_back(std::string(text, static_cast<std::size_t>(PQgetlength(result.get(), r, c))));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// ODBC handles that free themselves.
struct TOdbcHandle {
  SQLSMALLINT Type;
  SQLHANDLE Raw = SQL_NULL_HANDLE;
  // If the allocation fails the constructor throws, the destructor does not run, and there is no
  // handle to free.
  TOdbcHandle(SQLSMALLINT type, SQLHANDLE parent) : Type(type) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(type, parent, &Raw))) throw std::runtime_error("odbc: cannot allocate a handle");
  }
  ~TOdbcHandle() { SQLFreeHandle(Type, Raw); }
  // A copy would free the same handle a second time.
  TOdbcHandle(const TOdbcHandle&) = delete;
  TOdbcHandle& operator=(const TOdbcHandle&) = delete;
};

// Reads the first diagnostic record of the handle, so it must be called before another ODBC call
// on that handle replaces the records. With no record the zeroed buffer gives an empty message.
[[noreturn]] void OdbcFail(const TOdbcHandle& h, const std::string& sql) {
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLCHAR text[2048] = {};
  SQLSMALLINT length = 0;
  SQLGetDiagRec(h.Type, h.Raw, 1, state, &native, text, sizeof text, &length);
  throw std::runtime_error(std::string("odbc: ") + reinterpret_cast<const char*>(text) + " in: " + sql);
}

// $n placeholders become ?, each bound to its argument in the order of the text.
std::vector<TRow> OdbcRun(const TConnParts& p, const std::string& sql, const std::vector<TArg>* args) {
  TOdbcHandle env(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
  // ODBC requires the version to be set on the environment before a connection handle can be
  // allocated from it.
  SQLSetEnvAttr(env.Raw, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  TOdbcHandle dbc(SQL_HANDLE_DBC, env.Raw);
  // A writable copy, because SQLDriverConnect takes a non-const pointer.
  std::string connect = p.Odbc;
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc.Raw, nullptr, reinterpret_cast<SQLCHAR*>(connect.data()), SQL_NTS, nullptr, 0,
                                      nullptr, SQL_DRIVER_NOPROMPT))) {
    OdbcFail(dbc, "connect");
  }
  std::vector<TRow> rows;
  {
    // The block ends the statement's life before SQLDisconnect below, so the connection is closed
    // with no statement left on it.
    TOdbcHandle stmt(SQL_HANDLE_STMT, dbc.Raw);
    std::string text;
    // ODBC knows only positional parameters, so this records which argument each "?" stands for.
    // "$14, $1" becomes "?, ?" with order holding args[13] and args[0]; a number used twice
    // appears twice.
    std::vector<const TArg*> order;
    for (std::size_t i = 0; i < sql.size(); ++i) {
      // Without arguments the text passes through unchanged, and a dollar sign not followed by a
      // digit is copied as it stands.
      if (args && sql[i] == '$' && i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1]))) {
        std::size_t end = i + 1;
        while (end < sql.size() && std::isdigit(static_cast<unsigned char>(sql[end]))) ++end;
        // The digits alone are parsed, and at() throws for a number beyond the arguments; "$0"
        // wraps round to a huge index and throws as well.
        order.push_back(&args->at(std::stoul(sql.substr(i + 1, end - i - 1)) - 1));
        text += '?';
        // The loop's own ++i then lands on the first character after the digits.
        i = end - 1;
      } else {
        text += sql[i];
      }
    }
    // ODBC keeps the addresses given to SQLBindParameter and reads them only during execution. The
    // vector therefore gets its full size before the first binding; growing it later would move
    // the elements and leave the driver with stale pointers.
    std::vector<SQLLEN> lengths(order.size() + 1);
    for (std::size_t i = 0; i < order.size(); ++i) {
      const TArg& a = *order[i];
      lengths[i] = a.Value ? static_cast<SQLLEN>(a.Value->size()) : SQL_NULL_DATA;
      // The column size is the value's length but at least 1, since drivers may refuse a zero
      // size: "abc" gives 3, an empty string and a null both give 1. Null is told by SQL_NULL_DATA
      // in lengths[i], not by the size.
      const SQLRETURN bound = SQLBindParameter(
          stmt.Raw, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, a.Bytes ? SQL_C_BINARY : SQL_C_CHAR,
          a.Bytes ? SQL_LONGVARBINARY : SQL_VARCHAR, a.Value && !a.Value->empty() ? a.Value->size() : 1, 0,
          a.Value ? const_cast<char*>(a.Value->data()) : nullptr, a.Value ? lengths[i] : 0, &lengths[i]);
      if (!SQL_SUCCEEDED(bound)) OdbcFail(stmt, sql);
    }
    SQLRETURN rc = SQLExecDirect(stmt.Raw, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS);
    // SQL_NO_DATA is what an update or delete that matched no row returns in ODBC 3, so it is not
    // a failure.
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) OdbcFail(stmt, sql);
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt.Raw, &columns);
    // Found once per result and used for each row: character columns are read as text, binary ones
    // as raw bytes, because reading them as SQL_C_CHAR would give hexadecimal digits.
    std::vector<bool> binary;
    for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
      SQLSMALLINT type = 0;
      SQLDescribeCol(stmt.Raw, c, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr);
      binary.push_back(type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY);
    }
    // A statement without a result set has 0 columns, and fetching from it would be an error, so
    // the loop is not entered.
    while (columns > 0 && SQL_SUCCEEDED(SQLFetch(stmt.Raw))) {
      TRow row;
      for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
        const bool bin = binary[c - 1];
        std::string value;
        bool null = false;
        char chunk[65536];
        // Reads one cell in pieces. SQLGetData reports the length still left before the call: for
        // 100000 characters the first call says 100000 and delivers 65535, the second says 34465
        // and ends the loop.
        for (;;) {
          SQLLEN length = 0;
          rc = SQLGetData(stmt.Raw, c, bin ? SQL_C_BINARY : SQL_C_CHAR, chunk, sizeof chunk, &length);
          if (rc == SQL_NO_DATA) break;
          if (!SQL_SUCCEEDED(rc)) OdbcFail(stmt, sql);
          if (length == SQL_NULL_DATA) {
            null = true;
            break;
          }
          // Text pieces end with a zero byte that takes one place of the buffer, leaving 65535;
          // binary pieces use the full 65536.
          const std::size_t room = sizeof chunk - (bin ? 0 : 1);
          // SQL_NO_TOTAL means the driver does not know how much is left, only that the buffer was
          // too small. It is negative, so it has to be tested before the cast to an unsigned type.
          const bool more = length == SQL_NO_TOTAL || static_cast<std::size_t>(length) > room;
          value.append(chunk, more ? room : static_cast<std::size_t>(length));
          if (!more) break;
        }
        row.push_back(null ? std::nullopt : std::optional<std::string>(std::move(value)));
      }
      rows.push_back(std::move(row));
    }
  }
  SQLDisconnect(dbc.Raw);
  return rows;
}

// The single way from SQL text to a database. A null args means "no placeholders", which is
// different from an empty vector: the latter still takes the parameter path of each backend.
std::vector<TRow> Run(const std::string& connStr, const std::string& sql, const std::vector<TArg>* args) {
  const TConnParts p = ParseConnStr(connStr);
  if (p.Provider == "sqlite") return SqliteRun(p.DataSource, sql, args);
  if (p.Provider == "odbc") return OdbcRun(p, sql, args);
  return PgRun(p, sql, args);
}

// Also true for an ODBC string whose driver is a PostgreSQL one, because ParseConnStr turns that
// provider into "postgresql".
bool IsPg(const std::string& connStr) { return ParseConnStr(connStr).Provider == "postgresql"; }
// The MariaDB server of the Oracle schemas (a PostgreSQL one through ODBC counts as PostgreSQL).
bool IsOdbc(const std::string& connStr) { return ParseConnStr(connStr).Provider == "odbc"; }

// Binary mode keeps the bytes of the schema scripts as they are, line ends included.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("test support: cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Null and an empty string look the same afterwards; a test that must tell them apart has to look
// at the row itself. A column index out of range throws.
std::string Cell(const TRow& row, std::size_t index) { return row.at(index).value_or(std::string()); }

// The counterpart for writing: optional text fields of the fixtures are given as empty strings and
// stored as NULL.
std::optional<std::string> NullIfEmpty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> IntText(const std::optional<int>& value) {
  if (!value) return std::nullopt;
  return std::to_string(*value);
}

// Drops the databases of a PostgreSQL world once nothing refers to it.
struct TPgDrop {
  std::string Admin;
  std::vector<std::string> Names;
  // Each name is dropped in a call of its own, since PostgreSQL refuses DROP DATABASE in a
  // transaction block and several statements in one string form one; it also lets the rest go on
  // after a failure. The force option ends sessions a test left open. An exception leaving a
  // destructor would end the process.
  ~TPgDrop() {
    for (const auto& name : Names) {
      try {
        ExecSql(Admin, "drop database if exists " + name + " with (force)");
      } catch (const std::exception&) {
        // The cluster may be gone already; its databases went with it.
      }
    }
  }
};

// Gives names such as "t_s_4321_0_123456789". The process id separates test processes running at
// once, the counter separates calls within one process, and the clock part helps when an id is
// used again. With the lower-case prefixes used here the name needs no quoting in SQL or in the
// shell.
std::string UniqueName(const char* prefix) {
  static std::atomic<int> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count() % 1000000000;
  return std::string(prefix) + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" +
         std::to_string(stamp);
}

// Runs a command through the shell; returns its standard output.
std::string Shell(const std::string& command) {
  // The deleter closes the pipe if reading throws. Only standard output arrives here; a command
  // whose error text should appear in the exception has to add "2>&1".
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) throw std::runtime_error("test support: cannot run " + command);
  std::string out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  // release() takes the pipe from its owner first, so that it is not closed a second time, and
  // pclose is called by hand because its result is the command's exit status.
  const int status = ::pclose(pipe.release());
  if (status != 0) throw std::runtime_error("test support: command failed: " + command + "\n" + out);
  return out;
}

#ifndef _WIN32
// A process of its own (its own session, so that a Ctrl+C or a kill of the
// test's process group leaves it) that runs the stop command once the pipe
// from this process closes: when the owner goes, normally or killed, its end
// of the pipe closes with it. Servers are started with --owner too, so that
// one whose watcher was killed as well is stopped by the next start.
class TServerWatch {
 public:
  explicit TServerWatch(const std::string& stopCommand) {
    // cat blocks on the pipe, which nobody writes to, and returns when the last write end is
    // closed. exec then replaces the shell, so the process waited for in the destructor is the
    // stop command itself.
    const std::string script = "cat >/dev/null; exec " + stopCommand;
    int ends[2];
    // Close-on-exec matters for the write end: a program started later, or the watcher's own
    // shell, would otherwise keep a copy open, cat would never see the end, and the server would
    // not be stopped. dup2 clears the flag on descriptor 0, so the read end survives in the
    // watcher.
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("test support: no pipe for the server's watcher");
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setsid();
      // Output goes to /dev/null so that the watcher does not hold the test's own output open
      // after the test has ended.
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(ends[0], 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      // A descriptor numbered 0 to 2 is itself one of the standard streams just set up and must
      // stay open.
      if (ends[0] > 2) ::close(ends[0]);
      if (null > 2) ::close(null);
      ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ends[0]);
    // The destructor does not run for a constructor that throws, so both ends are closed by hand
    // on this path.
    if (pid < 0) {
      ::close(ends[1]);
      throw std::runtime_error("test support: cannot start the server's watcher");
    }
    Pid = pid;
    Fd = ends[1];
  }
  // Closes the pipe and waits until the watcher has stopped the server.
  ~TServerWatch() {
    ::close(Fd);
    int status = 0;
    ::waitpid(Pid, &status, 0);
  }
  // A copy would close the descriptor and wait for the child twice.
  TServerWatch(const TServerWatch&) = delete;
  TServerWatch& operator=(const TServerWatch&) = delete;

 private:
  pid_t Pid = -1;
  int Fd = -1;
};
#endif

// The value of "export KEY='value'" in the output of scripts/pg.
std::string ExportedValue(const std::string& output, const std::string& key) {
  const std::string head = "export " + key + "='";
  const auto at = output.find(head);
  if (at == std::string::npos) throw std::runtime_error("scripts/pg printed no " + key + ":\n" + output);
  const auto begin = at + head.size();
  const auto end = output.find('\'', begin);
  return output.substr(begin, end - begin);
}

// The option of scripts/pg and scripts/mariadb start that makes this process
// the server's owner.
std::string OwnerOption() { return " --owner " + std::to_string(::getpid()); }

}  // namespace

// A watcher that stops the server when this process ends (none on Windows,
// where there are no servers).
std::shared_ptr<void> WatchServer(const std::string& stopCommand) {
#ifdef _WIN32
  (void)stopCommand;
  // A null pointer tells the server classes that they have to run the stop command in their own
  // destructor.
  return nullptr;
#else
  // shared_ptr<void> remembers how to destroy a TServerWatch, so resetting the last copy closes
  // the pipe and blocks until the stop command has ended.
  return std::make_shared<TServerWatch>(stopCommand + " >/dev/null 2>&1");
#endif
}

// An empty variable counts as unset; otherwise the paths built from it would start at the root
// directory.
std::string SourceDir() {
  const char* dir = std::getenv("MMSZOLT_SOURCE_DIR");
  if (dir == nullptr || *dir == '\0') throw std::runtime_error("MMSZOLT_SOURCE_DIR is not set (run through ctest)");
  return dir;
}

// Compares with the exact word "true": "1" or "TRUE" does not count.
bool RunningUnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// Writes service.db and gateway.db into dir, which must exist, and replaces databases of an
// earlier call there. Keep stays unset, so the files are not removed with the world.
TTestWorld MakeSqliteWorld(const std::string& dir) {
  TTestWorld world;
  for (const char* kind : {"service", "gateway"}) {
    const std::string file = dir + "/" + kind + ".db";
    // The write-ahead log and its index go too: a log left beside a new database file of the same
    // name could be taken for its own.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::error_code ignored;
      fs::remove(file + suffix, ignored);
    }
    const std::string schema = ReadFile(SourceDir() + "/sql/sqlite/" + kind + ".sql");
    TSqlite db = OpenSqlite(file);
    char* error = nullptr;
    if (sqlite3_exec(db.get(), schema.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string message = error ? error : "unknown error";
      // sqlite3_exec allocates the message and leaves it to the caller, so it is copied first and
      // freed before the throw.
      sqlite3_free(error);
      throw std::runtime_error("sqlite schema " + std::string(kind) + ": " + message);
    }
    const std::string connStr = "Provider=SQLite;Data Source=" + file;
    (std::string(kind) == "service" ? world.Service : world.Gateway) = connStr;
  }
  return world;
}

// Clones both databases from templates that must already exist on the admin's server,
// mmszolt_service_template and mmszolt_gateway_template. If the second clone fails, the exception
// releases drop, which removes the first.
TTestWorld MakePgWorldOn(const std::string& adminConnStr) {
  const TConnParts admin = ParseConnStr(adminConnStr);
  auto drop = std::make_shared<TPgDrop>();
  drop->Admin = adminConnStr;
  TTestWorld world;
  for (const char* kind : {"service", "gateway"}) {
    // The first letter of the kind goes into the name: "t_s_..." for service, "t_g_..." for
    // gateway.
    const std::string name = UniqueName(std::string("t_").append(kind, 1).append("_").c_str());
    const std::string create = "create database " + name + " template mmszolt_" + std::string(kind) + "_template";
    // A template in use by a concurrent CREATE DATABASE can refuse briefly.
    for (int attempt = 1;; ++attempt) {
      try {
        ExecSql(adminConnStr, create);
        break;
      } catch (const std::exception&) {
        // Five attempts with pauses of 200, 400, 600 and 800 ms between them, 2 s in all; the
        // fifth failure goes to the caller. The kind of error is not looked at, so a missing
        // template is reported only after those pauses as well.
        if (attempt == 5) throw;
        std::this_thread::sleep_for(std::chrono::milliseconds(200 * attempt));
      }
    }
    // Recorded only after the creation succeeded, so the destructor has no name to drop that was
    // never created.
    drop->Names.push_back(name);
    (std::string(kind) == "service" ? world.Service : world.Gateway) = PgConnStr(admin, name);
  }
  // Copies of the world share this pointer; the databases are dropped with the last copy, so a
  // test must keep one while it uses the connection strings.
  world.Keep = drop;
  return world;
}

// Without an admin string in the environment there is no server to use, which the caller sees as
// nullopt and not as a failure.
std::optional<TTestWorld> MakePgWorld() {
  const char* admin = std::getenv("MMSZOLT_PG_ADMIN");
  if (admin == nullptr || *admin == '\0') return std::nullopt;
  return MakePgWorldOn(admin);
}

TPgCluster::TPgCluster(TPgClusterOptions options) : ClusterName(UniqueName("t")) {
  // Comes before the start: if the start fails, throws or is interrupted halfway, the watcher
  // still runs the stop command. When the constructor throws, the members already built are
  // destroyed, and Watch is one of them.
  Watch = WatchServer(SourceDir() + "/scripts/pg stop " + ClusterName);
  std::string command = SourceDir() + "/scripts/pg start " + ClusterName + OwnerOption();
  if (options.Ssl) command += " --ssl";
  if (options.Durable) command += " --durable";
  // The options alone choose: not what the caller's environment says.
  const std::string out = Shell("MMSZOLT_PG_SSL=0 MMSZOLT_PG_DURABLE=0 " + command);
  AdminConnStr = ExportedValue(out, "MMSZOLT_PG_ADMIN");
  ServerPort = std::stoi(ExportedValue(out, "MMSZOLT_PG_PORT"));
}

// Resetting the watcher waits for the stop command, so the server has been told to stop before the
// members go. The direct command below is only for a cluster without a watcher.
TPgCluster::~TPgCluster() {
  if (Watch) {
    Watch.reset();  // the watcher stops it
    return;
  }
  try {
    Run("stop");
  } catch (const std::exception&) {
    // Nothing to do in a destructor; the directory is under /tmp.
  }
}

// Inside the class this name hides the SQL helper Run. A script that fails throws through Shell,
// so the caller learns that the server did not change state.
void TPgCluster::Run(const std::string& command) const {
  Shell(SourceDir() + "/scripts/pg " + command + " " + ClusterName + " >/dev/null");
}

void TPgCluster::Restart() { Run("restart"); }
void TPgCluster::Down() { Run("down"); }
void TPgCluster::Up() { Run("up"); }

// The text is passed on unchanged, dollar signs included, and may hold several statements.
void ExecSql(const std::string& connStr, const std::string& sql) { Run(connStr, sql, nullptr); }

std::vector<TRow> QuerySql(const std::string& connStr, const std::string& sql) { return Run(connStr, sql, nullptr); }

void ExecSqlArgs(const std::string& connStr, const std::string& sql, const std::vector<TArg>& args) {
  Run(connStr, sql, &args);
}

std::vector<TRow> QuerySqlArgs(const std::string& connStr, const std::string& sql, const std::vector<TArg>& args) {
  return Run(connStr, sql, &args);
}

std::int64_t AddPendingMms(const std::string& serviceConnStr, const TPendingMms& mms) {
  const bool pg = IsPg(serviceConnStr);
  // Without a given serial the database has to choose one, and "returning" reports it. A given
  // serial is the last argument but the first placeholder in the text: libpq and SQLite go by the
  // number 14, while OdbcRun puts args[13] in front of args[0].
  const char* serial = mms.SerialNo ? "$14" : (pg ? "default" : "null");
  const std::string sql =
      "insert into t_mms_send (l_serialno, l_childpipe, l_carrier, l_state, c_taskcode, c_mobile, c_subject, "
      "c_priority, c_limmitdatebegin, c_limmitdateend, l_limmittimebegin, l_limmittimeend, d_createdate, "
      "b_mmscontent) values (" +
      std::string(serial) + ", $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13) returning l_serialno";
  // Argument i belongs to placeholder i + 1, so the order here must follow $1 to $13 above. Empty
  // dates and unset hours go in as NULL.
  std::vector<TArg> args = {Text(std::to_string(mms.ChildPipe)),
                            Text(std::to_string(mms.Carrier)),
                            Text(std::to_string(mms.State)),
                            Text(mms.TaskCode),
                            Text(mms.Mobile),
                            Text(mms.Subject),
                            Text(mms.Priority),
                            Opt(NullIfEmpty(mms.DateBegin)),
                            Opt(NullIfEmpty(mms.DateEnd)),
                            Opt(IntText(mms.HourBegin)),
                            Opt(IntText(mms.HourEnd)),
                            Text(mms.CreateDate),
                            mms.Content ? Bytes(*mms.Content) : Null()};
  if (mms.SerialNo) args.push_back(Text(std::to_string(*mms.SerialNo)));
  const auto rows = QuerySqlArgs(serviceConnStr, sql, args);
  // Throws if the insert returned no row, or a null serial, which Cell turns into an empty string.
  const std::int64_t id = std::stoll(Cell(rows.at(0), 0));
  // A serial given by hand would collide with the PostgreSQL sequence later.
  if (pg && mms.SerialNo) {
    // Moves the sequence to the highest serial in the table: after a row with 500 the next default
    // is 501. greatest(..., 1) keeps the value within a sequence's default minimum when the given
    // serials are zero or negative.
    ExecSql(serviceConnStr,
            "select setval('t_mms_send_l_serialno_seq', greatest((select max(l_serialno) from t_mms_send), 1))");
  }
  // The same for MariaDB, with the maximum read by a query of its own and pasted in as a number.
  if (IsOdbc(serviceConnStr) && mms.SerialNo) {
    const auto top = QuerySql(serviceConnStr, "select max(l_serialno) from t_mms_send");
    ExecSql(serviceConnStr, "select setval(seq_t_mms_send, " + Cell(top.at(0), 0) + ")");
  }
  return id;
}

// Ordered by serial so that tests can compare by index. A null in one of the three numeric columns
// throws from the conversion, while a null client address or thread number reads as empty.
std::vector<TPendingState> ReadPending(const std::string& serviceConnStr) {
  std::vector<TPendingState> out;
  for (const auto& row : QuerySql(serviceConnStr,
                                  "select l_serialno, l_state, l_resendcount, c_clientip, c_threadno "
                                  "from t_mms_send order by l_serialno")) {
    out.push_back(
        {std::stoll(Cell(row, 0)), std::stoi(Cell(row, 1)), std::stoi(Cell(row, 2)), Cell(row, 3), Cell(row, 4)});
  }
  return out;
}

std::vector<TArchiveRow> ReadArchive(const std::string& serviceConnStr) {
  std::vector<TArchiveRow> out;
  for (const auto& row :
       QuerySql(serviceConnStr,
                "select c_del, l_serialno, l_sendserial, l_order, c_content, c_user, l_serialmode, "
                "l_serialresidual, l_spseqint, c_spseqstr, c_adcontent, l_splitcount, c_spstatus, l_childpipe, "
                "c_taskcode, c_mobile from t_mms_sendarchive order by l_id")) {
    TArchiveRow a;
    // The pointers follow the column order of the select, 16 of each; a column added to one list
    // must be added to the other at the same place, or the values land in the wrong fields.
    std::string* fields[] = {&a.Del,        &a.Serial,         &a.SendSerial, &a.Order,    &a.Content,   &a.User,
                             &a.SerialMode, &a.SerialResidual, &a.SpSeqInt,   &a.SpSeqStr, &a.AdContent, &a.SplitCount,
                             &a.SpStatus,   &a.ChildPipe,      &a.TaskCode,   &a.Mobile};
    for (std::size_t i = 0; i < std::size(fields); ++i) *fields[i] = Cell(row, i);
    out.push_back(std::move(a));
  }
  return out;
}

std::vector<TResendRow> ReadResends(const std::string& serviceConnStr) {
  std::vector<TResendRow> out;
  for (const auto& row : QuerySql(serviceConnStr,
                                  "select l_serialno, l_retrycount, c_content, l_del from t_mms_resend "
                                  "order by l_serialno")) {
    out.push_back({std::stoll(Cell(row, 0)), std::stoi(Cell(row, 1)), Cell(row, 2), Cell(row, 3)});
  }
  return out;
}

std::vector<TFailReport> ReadFailReports(const std::string& serviceConnStr) {
  std::vector<TFailReport> out;
  for (const auto& row : QuerySql(serviceConnStr,
                                  "select c_package, c_taskcode, c_mobile, c_content, c_sendtime, c_reporttime, "
                                  "c_errorcode, c_errorinfo, c_pipe, c_sendserial from t_sms_fail order by l_id")) {
    TFailReport f;
    // As in ReadArchive, ten fields in the order of the ten selected columns.
    std::string* fields[] = {&f.Package,    &f.TaskCode,  &f.Mobile,    &f.Content, &f.SendTime,
                             &f.ReportTime, &f.ErrorCode, &f.ErrorInfo, &f.Pipe,    &f.SendSerial};
    for (std::size_t i = 0; i < std::size(fields); ++i) *fields[i] = Cell(row, i);
    out.push_back(std::move(f));
  }
  return out;
}

// Delete and insert need no upsert syntax, which differs between the databases, and leave one row
// for the key. The two calls use separate connections, so another session can briefly see the key
// missing.
void SetQueueSetting(const std::string& serviceConnStr, const std::string& key, const std::string& value) {
  ExecSqlArgs(serviceConnStr, "delete from t_mms_setting where c_key = $1", {Text(key)});
  ExecSqlArgs(serviceConnStr, "insert into t_mms_setting (c_key, c_value) values ($1, $2)", {Text(key), Text(value)});
}

// nullopt stores a row whose date is NULL; it does not mean that the row is absent.
void SetPublishedDate(const std::string& serviceConnStr, const std::optional<std::string>& date) {
  ExecSqlArgs(serviceConnStr, "delete from t_package_info where c_package = 'pkg_sms_send'", {});
  ExecSqlArgs(serviceConnStr, "insert into t_package_info (c_package, c_publisheddate) values ('pkg_sms_send', $1)",
              {Opt(date)});
}

int AddUnsentRow(const std::string& gatewayConnStr, const TUnsentRow& row) {
  const bool pg = IsPg(gatewayConnStr);
  // Same scheme as in AddPendingMms: the serial is the eleventh argument but stands first in the
  // text.
  const char* serial = row.SerialNo ? "$11" : (pg ? "default" : "null");
  const std::string sql = std::string(
                              "insert into sm_unsent_sm_list (serialno, serviceid, smcontent, sendtarget, priority, "
                              "requesttime, failreason, pad2, pad3, pad4, pad5) values (") +
                          serial + ", $1, $2, $3, $4, " + (pg ? "cast($5 as timestamp)" : "$5") +
                          ", $6, $7, $8, $9, $10) returning serialno";
  std::vector<TArg> args = {Opt(row.ServiceId),   Opt(row.SmContent),  Opt(row.SendTarget), Opt(row.Priority),
                            Opt(row.RequestTime), Opt(row.FailReason), Opt(row.Pad2),       Opt(row.Pad3),
                            Opt(row.Pad4),        Opt(row.Pad5)};
  if (row.SerialNo) args.push_back(Text(std::to_string(*row.SerialNo)));
  const auto rows = QuerySqlArgs(gatewayConnStr, sql, args);
  const int id = std::stoi(Cell(rows.at(0), 0));
  // Keeps later default serials clear of the one given by hand, in both branches, as in
  // AddPendingMms.
  if (pg && row.SerialNo) {
    ExecSql(gatewayConnStr,
            "select setval('sm_unsent_sm_list_serialno_seq', "
            "greatest((select max(serialno) from sm_unsent_sm_list), 1))");
  }
  if (IsOdbc(gatewayConnStr) && row.SerialNo) {
    const auto top = QuerySql(gatewayConnStr, "select max(serialno) from sm_unsent_sm_list");
    ExecSql(gatewayConnStr, "select setval(seq_sm_unsent_sm_list, " + Cell(top.at(0), 0) + ")");
  }
  return id;
}

// Names the instances of parameterized tests, where GoogleTest accepts only letters, digits and
// underscores. The last backend leaves the switch, so that the function returns a name on the path
// behind it too.
std::string BackendName(const ::testing::TestParamInfo<TBackend>& info) {
  switch (info.param) {
    case TBackend::SQLite:
      return "SQLite";
    case TBackend::PostgreSQL:
      return "PostgreSQL";
    case TBackend::OdbcMariaDB:
      return "OdbcMariaDB";
    case TBackend::OdbcPostgreSQL:
      break;
  }
  return "OdbcPostgreSQL";
}

// Built on the first call, so it can be used while other static objects are still being
// initialized, and the reference stays valid afterwards.
const std::vector<TBackend>& AllBackends() {
#ifdef _WIN32
  static const std::vector<TBackend> all = {TBackend::SQLite};
#else
  static const std::vector<TBackend> all = {TBackend::SQLite, TBackend::PostgreSQL, TBackend::OdbcMariaDB,
                                            TBackend::OdbcPostgreSQL};
#endif
  return all;
}

bool IsPgDatabase(const std::string& connStr) { return IsPg(connStr); }
bool IsMariaDb(const std::string& connStr) { return IsOdbc(connStr); }

// Rebuilds the string for the ODBC driver with the same server, database and login. The driver
// name contains "postgres", so the SQL helpers here still reach such a database through libpq.
std::string OdbcPgConnStr(const std::string& pgConnStr) {
  const TConnParts p = ParseConnStr(pgConnStr);
  // The ANSI driver hands the GBK bytes over as they are.
  return "Provider=ODBC;Driver={PostgreSQL ANSI};Server=" + p.Host + ";Port=" + p.Port + ";Database=" + p.Database +
         ";User ID=" + p.User + ";Password=" + p.Password + ";ConnSettings={set client_encoding to 'GBK'}";
}

namespace {

// Drops the databases of a MariaDB world once nothing refers to it.
struct TMariaDrop {
  std::string Admin;
  std::vector<std::string> Names;
  // Same rules as for PostgreSQL: one call for each name, and no exception may leave the
  // destructor.
  ~TMariaDrop() {
    for (const auto& name : Names) {
      try {
        ExecSql(Admin, "drop database if exists " + name);
      } catch (const std::exception&) {
        // The instance may be gone already; its databases went with it.
      }
    }
  }
};

}  // namespace

namespace {

TTestWorld MakeMariaDbWorldOn(const std::string& odbc, const std::string& instance) {
  auto drop = std::make_shared<TMariaDrop>();
  drop->Admin = odbc;
  TTestWorld world;
  for (const char* kind : {"service", "gateway"}) {
    const std::string name = UniqueName(std::string("t_").append(kind, 1).append("_").c_str());
    // Recorded before the script runs, so a database left behind by a failed creation is dropped
    // too; "if exists" covers the case that nothing was created.
    drop->Names.push_back(name);
    // The error output is joined to the standard output, so it becomes part of the exception's
    // text when the script fails.
    Shell(SourceDir() + "/scripts/mariadb create " + instance + " " + name + " " + kind + " 2>&1");
    (std::string(kind) == "service" ? world.Service : world.Gateway) = odbc + ";Initial Catalog=" + name;
  }
  world.Keep = drop;
  return world;
}

}  // namespace

std::optional<TTestWorld> MakeMariaDbWorld() {
  const char* odbc = std::getenv("MMSZOLT_MARIADB_ODBC");
  const char* instance = std::getenv("MMSZOLT_MARIADB_NAME");
  // The connection string alone is not enough: the create script addresses the instance by its
  // name.
  if (odbc == nullptr || *odbc == '\0' || instance == nullptr || *instance == '\0') return std::nullopt;
  return MakeMariaDbWorldOn(odbc, instance);
}

TMariaDbInstance::TMariaDbInstance() : InstanceName(UniqueName("t")) {
  // Before the start for the same reason as in TPgCluster: a start that fails halfway is still
  // followed by a stop.
  Watch = WatchServer(SourceDir() + "/scripts/mariadb stop " + InstanceName);
  OdbcConnStr = ExportedValue(Shell(SourceDir() + "/scripts/mariadb start " + InstanceName + OwnerOption()),
                              "MMSZOLT_MARIADB_ODBC");
}

TMariaDbInstance::~TMariaDbInstance() {
  if (Watch) {
    Watch.reset();  // the watcher stops it
    return;
  }
  try {
    Shell(SourceDir() + "/scripts/mariadb stop " + InstanceName + " >/dev/null");
  } catch (const std::exception&) {
    // Nothing to do in a destructor; the directory is under /tmp.
  }
}

TTestWorld TMariaDbInstance::MakeWorld() const { return MakeMariaDbWorldOn(OdbcConnStr, InstanceName); }

void TMariaDbInstance::Restart() { Shell(SourceDir() + "/scripts/mariadb restart " + InstanceName + " >/dev/null"); }
void TMariaDbInstance::Down() { Shell(SourceDir() + "/scripts/mariadb down " + InstanceName + " >/dev/null"); }
void TMariaDbInstance::Up() { Shell(SourceDir() + "/scripts/mariadb up " + InstanceName + " >/dev/null"); }

// Exactly one of Maria and Pg is set, and the other methods choose by that. Any backend but
// OdbcMariaDB gets a PostgreSQL cluster; the cluster options have no effect on a MariaDB instance.
TPrivateServer::TPrivateServer(TBackend backend, TPgClusterOptions options) : Backend(backend), Ssl(options.Ssl) {
  if (backend == TBackend::OdbcMariaDB) {
    Maria = std::make_unique<TMariaDbInstance>();
  } else {
    Pg = std::make_unique<TPgCluster>(options);
  }
}

TTestWorld TPrivateServer::MakeWorld() const {
  if (Maria) return Maria->MakeWorld();
  TTestWorld world = Pg->MakeWorld();
  // Only the strings are rewritten; world.Keep still holds the admin string for libpq and drops
  // the databases through it.
  if (Backend == TBackend::OdbcPostgreSQL) {
    // psqlODBC's own default is no SSL.
    const std::string ssl = Ssl ? ";SSLmode=prefer" : "";
    world.Service = OdbcPgConnStr(world.Service) + ssl;
    world.Gateway = OdbcPgConnStr(world.Gateway) + ssl;
  }
  return world;
}

void TPrivateServer::Restart() {
  if (Maria) {
    Maria->Restart();
  } else {
    Pg->Restart();
  }
}

void TPrivateServer::Down() {
  if (Maria) {
    Maria->Down();
  } else {
    Pg->Down();
  }
}

void TPrivateServer::Up() {
  if (Maria) {
    Maria->Up();
  } else {
    Pg->Up();
  }
}

// Ends the sessions on the string's database other than the one asking, and returns how many it
// ended. Meant for a server backend: a SQLite string would reach the PostgreSQL query at the end
// and throw.
std::size_t KillOtherSessions(const std::string& connStr) {
  if (IsOdbc(connStr)) {
    std::size_t ended = 0;
    std::string ids;
    for (const auto& row : QuerySql(connStr,
                                    "select id from information_schema.processlist where db = database() and id <> "
                                    "connection_id()")) {
      try {
        ExecSql(connStr, "kill " + Cell(row, 0));
        // Counted only after KILL went through, so a session that was already gone is neither in
        // the result nor in the list waited for.
        ++ended;
        ids += (ids.empty() ? "" : ", ") + Cell(row, 0);
      } catch (const std::exception&) {
        // The session ended by itself in between.
      }
    }
    // KILL only asks: the session goes when it next looks, a moment later.
    if (!ids.empty()) {
      const std::string left = "select count(*) from information_schema.processlist where id in (" + ids + ")";
      // Asks every 20 ms over a new connection until none of the listed ids is left, so on return
      // a test can rely on the old sessions being gone.
      if (!WaitFor([&] { return Cell(QuerySql(connStr, left).at(0), 0) == "0"; }, std::chrono::seconds(30),
                   std::chrono::milliseconds(20))) {
        throw std::runtime_error("test support: sessions " + ids + " outlived their KILL by 30 s");
      }
    }
    return ended;
  }
  // pg_terminate_backend with a timeout waits until the session is gone.
  const auto rows = QuerySql(connStr,
                             "select count(*) filter (where pg_terminate_backend(pid, 5000)) from pg_stat_activity "
                             "where datname = current_database() and pid <> pg_backend_pid()");
  return std::stoul(Cell(rows.at(0), 0));
}

// The directory matters for SQLite only. The server backends give nullopt when the environment
// names no server, so the caller must check before using the world.
std::optional<TTestWorld> MakeWorld(TBackend backend, const std::string& dir) {
  switch (backend) {
    case TBackend::SQLite:
      return MakeSqliteWorld(dir);
    case TBackend::PostgreSQL:
      return MakePgWorld();
    case TBackend::OdbcMariaDB:
      return MakeMariaDbWorld();
    case TBackend::OdbcPostgreSQL:
      break;
  }
  // PostgreSQL through ODBC uses the same databases as plain PostgreSQL; only the two connection
  // strings differ, and Keep goes on owning the databases.
  auto world = MakePgWorld();
  if (world) {
    world->Service = OdbcPgConnStr(world->Service);
    world->Gateway = OdbcPgConnStr(world->Gateway);
  }
  return world;
}

}  // namespace mmszolt::test
