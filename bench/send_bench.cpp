// Messages per second through one channel's send workers, on SQLite and on
// PostgreSQL, against a floor measured in the same run: a minimal program that
// issues the worker's statements for the same messages straight over the
// backend's C API (sqlite3, libpq), each statement prepared once. Two message
// shapes: one frame with a 30 KB picture, a 10 KB sound and a text, and one
// frame of text only. See bench/README.md for what each side does. Through
// ODBC (MariaDB in Oracle mode with the Oracle texts, PostgreSQL through
// psqlODBC) the floor issues the same statements over the ODBC C API.
//
// Environment: MMSZOLT_PG_ADMIN (from scripts/pg) for the PostgreSQL rows;
// MMSZOLT_BENCH_ROUNDS (default 3) floor/worker pairs per row;
// MMSZOLT_MARIADB_ODBC and MMSZOLT_MARIADB_NAME (from scripts/mariadb) for
// the ODBC rows, MMSZOLT_BENCH_ODBC=0 leaves them out;
// MMSZOLT_BENCH_SQLITE=0 leaves SQLite out; MMSZOLT_BENCH_PAUSED_ROUNDS
// (default 3, 0 for none) runs with the workers' real pauses (PostgreSQL);
// MMSZOLT_BENCH_JOURNAL=0 leaves out the submission journal's rows (journal
// off, on, synced; SQLite and PostgreSQL), MMSZOLT_BENCH_COMPARE=0 stops after
// them.
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/frames.h"
#include "common/statements.h"
#include "config/config.h"
#include "db/db.h"
#include "db/odbc/backend.h"
#include "mmszolt/clock.h"
#include "mmszolt/format.h"
#include "mmszolt/host.h"
#include "mmszolt/logsink.h"
#include "send/document.h"
#include "send/sendthread.h"
#include "support/testdb.h"

using namespace mmszolt;
using Clock = std::chrono::steady_clock;

namespace {

// At Batch 50 these make twelve full fetches, shared by all workers of the run: a single worker
// takes all twelve, eight workers one and a half each on average.
constexpr int Messages = 600;  // per run with the pauses removed
constexpr int Batch = 50;      // FetchCnt with the pauses removed
// Compare's scaling table looks up the rows for 1 and for 8 workers by number, so both counts must
// stay in this list. Without 8 its lookup would create an empty row and then index past the end of
// it.
constexpr int WorkerCounts[] = {1, 2, 4, 8};
constexpr auto RunLimit = std::chrono::seconds(300);

// An unset or empty variable gives the fallback. Other text goes through atoi, which returns 0
// when it finds no leading number, so a switch set to "no" reads as 0 and turns its part off.
int EnvInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

// Pauses cost nothing; "now" is the real time.
class TZeroClock : public TClock {
 public:
  TTimePoint Now() override { return std::chrono::system_clock::now(); }
  // Yields instead of returning at once, so that a worker that keeps polling lets the other
  // threads of the run have the processor.
  void Sleep(std::chrono::milliseconds) override { std::this_thread::yield(); }
};

// --- messages ---------------------------------------------------------------

struct TShape {
  // Also half of the key under which Compare files its rows and Paused finds them again, so two
  // shapes must not share a name.
  const char* Name;
  bool Attachments;
};
constexpr TShape Realistic{"picture+sound+text", true};
constexpr TShape TextOnly{"text only", false};

const std::string MessageText = "尊敬的客户：您本月的账单已出，详情请见附件图片与语音说明。感谢您的支持！";

// The attachment files of a run: a 30 KB picture and a 10 KB sound.
struct TFiles {
  std::string Picture;
  std::string Sound;
  std::string PictureBytes;
  std::string SoundBytes;
  // Content names the two files by path, so they must exist as long as workers may still handle
  // messages. RunFloor uploads the same bytes from memory and does not read the files.
  explicit TFiles(const std::string& dir) : Picture(dir + "/pic.jpg"), Sound(dir + "/snd.amr") {
    // A fixed pattern, the same in every run: i = 0 gives 3, i = 1 gives 10, i = 36 gives 255 and
    // i = 37 wraps to 6. It holds zero bytes too, so whoever sends it must pass a length and bind
    // it as binary.
    for (int i = 0; i < 30 * 1024; ++i) PictureBytes += static_cast<char>((i * 7 + 3) & 0xff);
    for (int i = 0; i < 10 * 1024; ++i) SoundBytes += static_cast<char>((i * 13 + 5) & 0xff);
    // The stream is a temporary and closes at the end of the statement, so the file is complete on
    // disk before the constructor returns.
    std::ofstream(Picture, std::ios::binary) << PictureBytes;
    std::ofstream(Sound, std::ios::binary) << SoundBytes;
  }
};

std::string Content(const TShape& shape, const TFiles& files) {
  if (!shape.Attachments) return test::TextFrame(MessageText);
  return "\r$framesep$\r$frameimage:" + files.Picture + "$\r$framesound:" + files.Sound + "$\r" + MessageText;
}

// The document the worker stores for such a message (its stored form), built
// once: the floor sends it as it is.
std::string Document(const std::string& content) {
  const auto frames = TSmsMgr::CreateMMSFrame(content);
  std::vector<std::string> entries;
  for (std::size_t i = 0; i < frames->Count(); ++i) {
    const TMMSFrameItem& frame = frames->Items(i);
    const int index = static_cast<int>(i);
    // The attachment serials are fixed, so one document serves all messages of a run. The floor's
    // uploads still read their own serials back, but those do not enter the document.
    if (!frame.Image.empty()) entries.push_back(send::ImageEntry(index, 1000000, frame.Image));
    if (!frame.Sound.empty()) entries.push_back(send::SoundEntry(index, 1000001, frame.Sound));
    if (!frame.Text.empty()) entries.push_back(send::TextEntry(index, frame.Text));
  }
  // Splitting into lines and joining them again gives the text the line ends that JoinLines
  // writes, whatever BuildContentDocument used.
  return send::JoinLines(send::SplitLines(send::BuildContentDocument("1000000", entries)));
}

// --- libpq ------------------------------------------------------------------

struct TPg {
  PGconn* Conn;
  explicit TPg(const std::string& connStr) {
    const db::ConnectionString s(connStr);
    // These strings must be named locals: the values array below holds bare pointers into them,
    // which have to stay valid until the connect call returns.
    const std::string host = s.Get("Host"), port = s.Get("Port"), name = s.Get("Database"), user = s.Get("User ID"),
                      password = s.Get("Password");
    // Keys and values are matched by position and both lists end with a null pointer. With
    // client_encoding GBK the server reads the text parameters as GBK and sends text back in it,
    // while values marked binary are left alone.
    const char* keys[] = {"host", "port", "dbname", "user", "password", "client_encoding", nullptr};
    const char* values[] = {host.c_str(), port.c_str(), name.c_str(), user.c_str(), password.c_str(), "GBK", nullptr};
    Conn = PQconnectdbParams(keys, values, 0);
    if (PQstatus(Conn) != CONNECTION_OK) {
      // The message is copied first because PQerrorMessage points into the connection that
      // PQfinish frees. The connection is closed by hand here, since the destructor does not run
      // for an object whose constructor throws.
      const std::string error = PQerrorMessage(Conn);
      PQfinish(Conn);
      throw std::runtime_error(error);
    }
  }
  ~TPg() { PQfinish(Conn); }
  TPg(const TPg&) = delete;
  TPg& operator=(const TPg&) = delete;

  using TResult = std::unique_ptr<PGresult, decltype(&PQclear)>;
  // Takes ownership of the result before looking at its status, so that a throw frees it as well.
  // A null result, which libpq returns when it runs out of memory, reads as a fatal error and
  // throws too.
  TResult Check(PGresult* result) {
    TResult r(result, PQclear);
    const auto status = PQresultStatus(r.get());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) throw std::runtime_error(PQerrorMessage(Conn));
    return r;
  }
  // No parameter types are given, so the server infers each from its place in the statement or
  // from a cast such as $1::bytea.
  void Prepare(const char* name, const std::string& sql) { Check(PQprepare(Conn, name, sql.c_str(), 0, nullptr)); }
  // Text values; binary[i] sends value i as bytes.
  TResult Run(const char* name, const std::vector<std::string>& values, const std::vector<bool>& binary = {}) {
    // The arrays hold pointers into values, which libpq reads during the call. Text parameters end
    // at their first zero byte and their length is ignored; binary ones use the length. An empty
    // string goes as an empty string, not as null.
    std::vector<const char*> v;
    std::vector<int> lengths;
    std::vector<int> formats;
    for (std::size_t i = 0; i < values.size(); ++i) {
      v.push_back(values[i].c_str());
      lengths.push_back(static_cast<int>(values[i].size()));
      formats.push_back(i < binary.size() && binary[i] ? 1 : 0);
    }
    return Check(PQexecPrepared(Conn, name, static_cast<int>(v.size()), v.data(), lengths.data(), formats.data(), 0));
  }
};

// :name to $n outside quotes ("::" stays); names gets the name of each $n.
std::string Dollars(const std::string& text, std::vector<std::string>& names) {
  // Each use gets a number of its own, even for a repeated name: "a = :x or b = :x" becomes "a =
  // $1 or b = $2" with names x, x. The caller therefore builds its values by walking names in
  // order, one value per entry.
  std::string out;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A doubled quote inside a literal flips the flag twice and so leaves it as it was.
    if (c == '\'') quoted = !quoted;
    // Both colons of a cast are consumed together. If only the first were, the second would start
    // a name, and ":c::bytea" would lose its cast to a parameter called bytea.
    if (!quoted && c == ':' && i + 1 < text.size() && text[i + 1] == ':') {
      out += "::";
      ++i;
      continue;
    }
    if (!quoted && c == ':' && i + 1 < text.size() &&
        (std::isalpha(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '_')) {
      // For ":Pad3," at i, j stops at the comma, the name is Pad3, and i is set to the last
      // character of the name so that the loop's increment lands on the comma.
      std::size_t j = i + 1;
      while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) ++j;
      names.push_back(text.substr(i + 1, j - i - 1));
      out += "$" + std::to_string(names.size());
      i = j - 1;
      continue;
    }
    out += c;
  }
  return out;
}

// --- ODBC -------------------------------------------------------------------

// One connection; statements prepared once, values bound as text or bytes.
struct TOdbc {
  SQLHENV Env = SQL_NULL_HENV;
  SQLHDBC Dbc = SQL_NULL_HDBC;
  explicit TOdbc(const std::string& connStr) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Env);
    // The ODBC version has to be set on the environment before a connection handle can be
    // allocated from it.
    SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, Env, &Dbc);
    // A local copy, because SQLDriverConnect takes a pointer to non-const characters.
    std::string text = db::odbc::DriverConnectString(db::ConnectionString(connStr));
    if (!SQL_SUCCEEDED(SQLDriverConnect(Dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, nullptr, 0,
                                        nullptr, SQL_DRIVER_NOPROMPT)))
      Fail(SQL_HANDLE_DBC, Dbc);
  }
  // The order is fixed by ODBC: disconnect, then free the connection, then the environment it came
  // from. Statement handles belong to the connection, so each TStmt must be gone before this runs;
  // owners declare them after their TOdbc for that reason.
  ~TOdbc() {
    SQLDisconnect(Dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, Dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, Env);
  }
  TOdbc(const TOdbc&) = delete;
  TOdbc& operator=(const TOdbc&) = delete;

  [[noreturn]] static void Fail(SQLSMALLINT type, SQLHANDLE h, const std::string& what = {}) {
    // Zeroed buffers leave an empty message when there is no diagnostic record to fetch. Only the
    // first record is reported, and its text is cut to 1023 characters.
    SQLCHAR state[6] = {}, text[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &length);
    throw std::runtime_error(std::string("odbc: ") + reinterpret_cast<const char*>(text) + " in: " + what);
  }

  // Owns one statement handle and keeps the SQL text for Run's error message. It must be destroyed
  // before the TOdbc that prepared it.
  struct TStmt {
    SQLHSTMT H = SQL_NULL_HSTMT;
    std::string Sql;
    ~TStmt() { SQLFreeHandle(SQL_HANDLE_STMT, H); }
  };
  std::unique_ptr<TStmt> Prepare(const std::string& sql) {
    // The handle is owned before SQLPrepare is called, so a failure frees it. Fail reads the
    // diagnostics first, because the object is destroyed only as the exception leaves this method.
    auto s = std::make_unique<TStmt>();
    SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &s->H);
    std::string text = sql;
    if (!SQL_SUCCEEDED(SQLPrepare(s->H, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS)))
      Fail(SQL_HANDLE_STMT, s->H, sql);
    s->Sql = sql;
    return s;
  }
  // Rows of the first result set, every column as text.
  static std::vector<std::vector<std::string>> Run(TStmt& s, const std::vector<std::string>& values,
                                                   const std::vector<bool>& binary = {}) {
    // Closes the cursor that the previous execution may have left open; executing again over an
    // open cursor is a sequence error in ODBC. The prepared statement is kept, and closing when no
    // cursor is open does nothing.
    SQLFreeStmt(s.H, SQL_CLOSE);
    // Sized once before the loop, because the driver keeps the address of each length until
    // SQLExecute reads it and the vector must not move. The bindings point into this call's data,
    // so each call has to supply a value for every placeholder again.
    std::vector<SQLLEN> lengths(values.size() + 1);
    for (std::size_t i = 0; i < values.size(); ++i) {
      const bool bytes = i < binary.size() && binary[i];
      lengths[i] = static_cast<SQLLEN>(values[i].size());
      // The column size is the value's length, but 1 for an empty value, since drivers may refuse
      // a size of 0. A ten-byte date goes as SQL_VARCHAR of size 10, text above 4000 bytes as
      // SQL_LONGVARCHAR, and bytes as SQL_LONGVARBINARY whatever their length.
      SQLBindParameter(s.H, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, bytes ? SQL_C_BINARY : SQL_C_CHAR,
                       bytes ? SQL_LONGVARBINARY : (values[i].size() > 4000 ? SQL_LONGVARCHAR : SQL_VARCHAR),
                       values[i].empty() ? 1 : values[i].size(), 0, const_cast<char*>(values[i].data()), lengths[i],
                       &lengths[i]);
    }
    SQLRETURN rc = SQLExecute(s.H);
    // SQL_NO_DATA is not a failure here: ODBC 3 returns it for an update or delete that touched no
    // rows.
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) Fail(SQL_HANDLE_STMT, s.H, s.Sql);
    std::vector<std::vector<std::string>> rows;
    // A procedure call can yield update counts and several result sets. The first result with
    // columns is kept, and later ones are stepped over without reading their rows.
    bool read = false;
    while (rc != SQL_NO_DATA) {
      SQLSMALLINT columns = 0;
      SQLNumResultCols(s.H, &columns);
      if (columns > 0 && !read) {
        read = true;
        while (SQL_SUCCEEDED(SQLFetch(s.H))) {
          auto& row = rows.emplace_back();
          for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
            // Values are cut to 255 characters, which is ample for the serials, mobile numbers and
            // counts the callers use. The driver reports the full length even when it cut the
            // value, hence the min; a null column has a negative length and becomes an empty
            // string.
            char buffer[256];
            SQLLEN length = 0;
            SQLGetData(s.H, c, SQL_C_CHAR, buffer, sizeof buffer, &length);
            row.emplace_back(length > 0 ? std::string(buffer, std::min<std::size_t>(length, sizeof buffer - 1)) : "");
          }
        }
      }
      rc = SQLMoreResults(s.H);
    }
    return rows;
  }
};

// Tested before the dialect wherever a backend is chosen, because PostgreSQL can be reached both
// through ODBC and through libpq.
bool IsOdbc(const test::TTestWorld& world) { return world.Service.starts_with("Provider=ODBC"); }

// :name to ?, one per use, as the layer does; names gets the name of each ?.
std::string Questions(const std::string& text, std::vector<std::string>& names) {
  auto parsed = db::detail::ParseNamed(text, db::detail::Placeholder::Question);
  names = std::move(parsed.Names);
  return parsed.Text;
}

// --- sqlite3 ----------------------------------------------------------------

// A busy database is tried again every 200 us for up to 30 s, as the layer's
// backend does (SQLite's own busy timeout sleeps up to 100 ms at a time).
int ShortWaits(void*, int count) {
  // 150000 waits of 200 us make 30 s of requested sleep; the real time is somewhat longer, as each
  // sleep may overrun. Returning 0 makes SQLite give up with a busy error, which Step turns into
  // an exception.
  if (count >= 150000) return 0;
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  return 1;
}

// All owns every statement Prepare has handed out; the lists callers keep are plain pointers that
// end with this object. They are finalized before the close, because sqlite3_close refuses to
// close a connection that still has statements.
struct TSqlite {
  sqlite3* Db = nullptr;
  std::vector<sqlite3_stmt*> All;
  explicit TSqlite(const std::string& connStr) {
    const std::string path = db::ConnectionString(connStr).Get("Data Source");
    // Opened without the create flag, so a wrong path is an error instead of a new, empty
    // database.
    if (sqlite3_open_v2(path.c_str(), &Db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      // SQLite can hand back a connection even when opening fails, and it has to be closed all the
      // same.
      sqlite3_close(Db);
      throw std::runtime_error("open " + path);
    }
    sqlite3_busy_handler(Db, ShortWaits, nullptr);
  }
  ~TSqlite() {
    for (auto* s : All) sqlite3_finalize(s);
    sqlite3_close(Db);
  }
  TSqlite(const TSqlite&) = delete;
  TSqlite& operator=(const TSqlite&) = delete;

  // Every statement of a text, prepared once.
  std::vector<sqlite3_stmt*> Prepare(const std::string& text) {
    // sqlite3_prepare_v2 compiles one statement and moves tail behind it; the loop goes on to the
    // end of the text. The whole text is compiled before any of it runs, so a statement cannot
    // rely on a table that an earlier one in the same text would create.
    std::vector<sqlite3_stmt*> list;
    const char* tail = text.c_str();
    while (*tail) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(Db, tail, -1, &stmt, &tail) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(Db));
      // White space or a comment after the last semicolon compiles to a null statement, which is
      // left out.
      if (stmt) list.push_back(stmt);
    }
    All.insert(All.end(), list.begin(), list.end());
    return list;
  }
  std::string Body(const std::string& name) {
    auto stmt = Prepare("select body from sys_procedures where name = '" + name + "'");
    if (sqlite3_step(stmt[0]) != SQLITE_ROW) throw std::runtime_error("no procedure " + name);
    // Copied before the reset, because the column's text belongs to the statement and is gone once
    // it is reset. The reset then ends the read that the query holds on the database.
    std::string body = reinterpret_cast<const char*>(sqlite3_column_text(stmt[0], 0));
    sqlite3_reset(stmt[0]);
    return body;
  }
};

// Name includes the leading colon and is a borrowed pointer. The SQLite floor first leaves it null
// for values it passes to Bind, which sets it.
struct TValue {
  const char* Name;
  std::string Value;
  bool Blob = false;
};

int Step(sqlite3_stmt* stmt) {
  const int rc = sqlite3_step(stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(sqlite3_db_handle(stmt)));
  return rc;
}

// Runs the statements in order with the values bound by name; the rows of the
// last one (its first columns, as text) are returned.
std::vector<std::vector<std::string>> Run(const std::vector<sqlite3_stmt*>& statements,
                                          const std::vector<TValue>& values) {
  std::vector<std::vector<std::string>> rows;
  for (auto* s : statements) {
    for (const auto& v : values) {
      const int i = sqlite3_bind_parameter_index(s, v.Name);
      // A statement that lacks this name skips the value, so one list can serve a whole procedure
      // body whose statements each use a part of it. A parameter that no value names stays
      // unbound, which SQLite reads as null.
      if (i <= 0) continue;
      if (v.Blob) {
        // SQLITE_STATIC makes SQLite use the caller's bytes without a copy. That holds because
        // values outlives the call and the bindings are cleared below before returning.
        sqlite3_bind_blob(s, i, v.Value.data(), static_cast<int>(v.Value.size()), SQLITE_STATIC);
      } else {
        sqlite3_bind_text(s, i, v.Value.data(), static_cast<int>(v.Value.size()), SQLITE_STATIC);
      }
    }
    // Dropped before each statement, so what remains at the end are the rows of the last one, or
    // none if it returned none.
    rows.clear();
    for (int rc = Step(s); rc == SQLITE_ROW; rc = Step(s)) {
      auto& row = rows.emplace_back();
      // Three columns reach as far as Fetch needs, which reads columns 0 and 2; a wider row's
      // remaining columns are not copied.
      for (int c = 0; c < std::min(3, sqlite3_column_count(s)); ++c) {
        const auto* text = sqlite3_column_text(s, c);
        row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
      }
    }
    // The reset ends the statement and lets go of the locks it holds outside an explicit
    // transaction. It keeps the bindings, so these are cleared separately before the caller's
    // values go away.
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
  return rows;
}

// --- both backends: filling, counting, the floor ----------------------------

bool IsPg(const test::TTestWorld& world) {
  // ODBC is ruled out first, so a PostgreSQL database behind ODBC does not count as one here.
  // Callers that test IsOdbc, then IsPg, and otherwise take SQLite rely on this split.
  return !IsOdbc(world) && db::Connection(world.Service).GetDialect() == db::Dialect::PostgreSQL;
}

constexpr const char* FillColumns =
    "insert into t_mms_send (l_childpipe, l_carrier, l_state, c_taskcode, c_mobile, c_subject, c_priority, "
    "c_limmitdatebegin, c_limmitdateend, l_limmittimebegin, l_limmittimeend, d_createdate, b_mmscontent) ";

void Fill(const test::TTestWorld& world, int count, const std::string& content) {
  // This test has to come before IsOdbc: MariaDB is reached through ODBC as well, but needs other
  // SQL.
  if (test::IsMariaDb(world.Service)) {
    // The opening parenthesis of the column list is replaced by "(l_serialno, ", since here the
    // insert draws the serial from a sequence itself. The table seq_1_to_600 is MariaDB's
    // generated list of the numbers 1 to 600, one row per message.
    test::ExecSqlArgs(
        world.Service,
        std::string(FillColumns).replace(std::string(FillColumns).find("(l_childpipe"), 1, "(l_serialno, ") +
            "select seq_t_mms_send.nextval, 1, 0, 0, 'T0001', '139' || lpad(seq, 8, '0'), 'subject', "
            "'1', '2026-12-01', '2026-12-31', 8, 22, '2012-06-28 10:20:30', $1 from seq_1_to_" +
            std::to_string(count),
        {test::Bytes(content)});
    return;
  }
  if (IsOdbc(world)) {
    // The database generates the rows, so the content is sent once however many messages there
    // are. Row 1 gets the mobile 13900000001, row 600 gets 13900000600.
    test::ExecSqlArgs(world.Service,
                      std::string(FillColumns) +
                          "select 1, 0, 0, 'T0001', '139' || lpad(g::text, 8, '0'), 'subject', '1', '2026-12-01', "
                          "'2026-12-31', 8, 22, '2012-06-28 10:20:30', $1 from generate_series(1, " +
                          std::to_string(count) + ") g",
                      {test::Bytes(content)});
    return;
  }
  if (IsPg(world)) {
    TPg pg(world.Service);
    pg.Prepare("fill", std::string(FillColumns) +
                           "select 1, 0, 0, 'T0001', '139' || lpad(g::text, 8, '0'), 'subject', '1', '2026-12-01', "
                           "'2026-12-31', 8, 22, '2012-06-28 10:20:30', $1::bytea from generate_series(1, $2::int) g");
    // The content goes as binary, matching the bytea cast; the count goes as text and is cast to
    // int in the statement.
    pg.Run("fill", {content, std::to_string(count)}, {true, false});
    return;
  }
  TSqlite lite(world.Service);
  // The cast of :n is what ends the recursion: the count is bound as text, and SQLite orders any
  // number before any text, so an uncast comparison would stay true forever. For n = 600 the
  // padded string is 0000000600, whose last eight characters are 00000600.
  auto fill = lite.Prepare(
      std::string(FillColumns) +
      "with recursive g(n) as (select 1 union all select n + 1 from g where n < cast(:n as integer)) "
      "select 1, 0, 0, 'T0001', '139' || substr('0000000' || n, -8), 'subject', '1', '2026-12-01', '2026-12-31', 8, "
      "22, '2012-06-28 10:20:30', :c from g");
  Run(fill, {{":n", std::to_string(count)}, {":c", content, true}});
}

// Archived messages, counted over one connection kept open for the run: the
// same way for the floor and for the workers.
class TCounter {
 public:
  // Opens one connection of the kind the world uses and leaves the other two pointers null; Count
  // tells the backend by which pointer is set.
  explicit TCounter(const test::TTestWorld& world) {
    if (IsOdbc(world)) {
      Odbc = std::make_unique<TOdbc>(world.Service);
      OdbcCount = Odbc->Prepare(Sql);
      OdbcSubmitted = Odbc->Prepare(std::string(Sql) + " where c_spstatus = '0'");
    } else if (IsPg(world)) {
      Pg = std::make_unique<TPg>(world.Service);
      Pg->Prepare("count", Sql);
    } else {
      Lite = std::make_unique<TSqlite>(world.Service);
      Stmt = Lite->Prepare(Sql);
    }
  }
  std::int64_t Archived() { return Count(Sql); }
  // Counts the messages archived with status 0. RunWorkers compares this with the run's size after
  // the clock has stopped, so its cost does not enter the rate.
  std::int64_t Submitted() { return Count(std::string(Sql) + " where c_spstatus = '0'"); }

 private:
  static constexpr const char* Sql = "select count(*) from t_mms_sendarchive";
  std::int64_t Count(const std::string& sql) {
    if (Odbc) return std::stoll(TOdbc::Run(sql == Sql ? *OdbcCount : *OdbcSubmitted, {}).at(0).at(0));
    if (Pg) {
      // The temporary result lives to the end of the full expression, so stoll has read the text
      // before PQclear frees it.
      if (sql == Sql) return std::stoll(PQgetvalue(Pg->Run("count", {}).get(), 0, 0));
      return std::stoll(PQgetvalue(Pg->Check(PQexec(Pg->Conn, sql.c_str())).get(), 0, 0));
    }
    // The count that is polled reuses its prepared statement. The other text is compiled on each
    // call and stays in Lite's list until the counter is destroyed, which is cheap for one call
    // per run.
    const auto stmt = sql == Sql ? Stmt : Lite->Prepare(sql);
    return std::stoll(Run(stmt, {}).at(0).at(0));
  }
  std::unique_ptr<TPg> Pg;
  std::unique_ptr<TSqlite> Lite;
  std::vector<sqlite3_stmt*> Stmt;
  std::unique_ptr<TOdbc> Odbc;
  // Declared after the connection, so that the statements are freed before it is closed.
  std::unique_ptr<TOdbc::TStmt> OdbcCount, OdbcSubmitted;
};

// One floor thread's statements, each prepared once on its own connection pair.
class TFloor {
 public:
  // RunFloor drives the backends through this interface in one order per message: SendSerial, the
  // uploads if the shape has attachments, List, Send, Archive. Each object belongs to a single
  // thread, so the implementations do no locking.
  virtual ~TFloor() = default;
  // Up to Batch messages handed out to this thread: serial and mobile.
  virtual std::vector<std::pair<std::string, std::string>> Fetch(int thread, int batch) = 0;
  // Taken first for each message, because List, Send and Archive all carry it.
  virtual std::string SendSerial() = 0;
  virtual void Upload(const std::string& bytes) = 0;  // and its serial read back
  virtual void List(const std::string& sendSerial, const std::string& document) = 0;
  virtual void Send(const std::string& sendSerial, const std::string& mobile) = 0;
  virtual void Archive(const std::string& serial, const std::string& sendSerial) = 0;
};

// The values the worker binds for a message of the bench (see
// TGatewaySubmission and TMMSZOLTSendThread).
std::string ListValue(const std::string& name, const std::string& sendSerial, const std::string& document) {
  if (name == "SerialNo") return sendSerial;
  if (name == "Expiretime") return "2026-12-31 23:59:59";
  if (name == "Title") return "subject";
  if (name == "McontentType") return "application/vnd.wap.multipart.related";
  if (name == "ContentType") return "text/plain";
  if (name == "LargeContent") return document;
  if (name == "Pad3") return "10657";
  // A statement text that gains a parameter makes the floor fail here, instead of running with a
  // value missing and measuring different work.
  throw std::runtime_error("unknown list value " + name);
}

std::string SendValue(const std::string& name, const std::string& sendSerial, const std::string& mobile) {
  if (name == "ServiceID") return "T0001";
  // Ties the send row to the list row through the serial: 1000005 gives "MMS:1000005", while
  // ListValue puts 1000005 itself in SerialNo.
  if (name == "SMContent") return "MMS:" + sendSerial;
  if (name == "SendTarget") return mobile;
  if (name == "Priority") return "1";
  if (name == "RcompleteTimeBegin") return "2026-12-01";
  if (name == "RcompleteTimeEnd") return "2026-12-31";
  if (name == "RcompleteHourBegin") return "8";
  if (name == "RcompleteHourEnd") return "22";
  if (name == "Roadby") return "1";
  if (name == "SendTargetDesc") return "SMCS|20120628||||";
  if (name == "feevalue") return "0";
  if (name == "Pad3") return "10657";
  throw std::runtime_error("unknown send value " + name);
}

// Thirteen names matched by position with ArchiveValues, so both lists change together. The ODBC
// floor passes the values without names, so the order must also be that of the procedure's
// parameters.
const std::vector<std::string> ArchiveNames = {"p_del",      "p_serial",   "p_sendserial", "p_order",
                                               "p_content",  "p_user",     "p_serialmode", "p_serialresidual",
                                               "p_spseqint", "p_spseqstr", "p_adcontent",  "p_splitcount",
                                               "p_spstatus"};
std::vector<std::string> ArchiveValues(const std::string& serial, const std::string& sendSerial) {
  // The last value, 0, is for p_spstatus; p_serial is the fetched message's serial and
  // p_sendserial the one drawn from SendSerial.
  return {"1", serial, sendSerial, "2", "", "bench", "0", "0", "0", "0", "", "1", "0"};
}

class TPgFloor final : public TFloor {
 public:
  explicit TPgFloor(const test::TTestWorld& world) : Service(world.Service), Gateway(world.Gateway) {
    const TStatementTexts& texts = StatementTexts(db::Dialect::PostgreSQL);
    Service.Prepare("fetch",
                    "select * from pkg_sms_send.getunsendsms(p_pipe => $1, p_childpipe => $2, p_clientip => $3, "
                    "p_threadno => $4, p_segment => $5, p_rowcnt => $6, p_mms => $7, p_specifypipe => $8)");
    Service.Prepare("serial", std::string(texts.SendSerial));
    // Builds the call with named arguments: "p_del => $1, p_serial => $2" and so on up to
    // "p_spstatus => $13". The numbers follow ArchiveNames, which is the order ArchiveValues
    // fills.
    std::string archive = "select * from pkg_sms_send.sendarchive(";
    for (std::size_t i = 0; i < ArchiveNames.size(); ++i)
      archive += (i ? ", " : "") + ArchiveNames[i] + " => $" + std::to_string(i + 1);
    Service.Prepare("archive", archive + ")");
    // The serial comes back from the insert itself.
    std::vector<std::string> blobNames;
    // The names are not kept, because Upload passes the picture or sound as the single value.
    Gateway.Prepare("blob", Dollars(std::string(texts.BlobUploadReturning), blobNames));
    // Dollars fills ListNames here, and List later walks it to produce the values in the order of
    // $1, $2 and so on. SendNames works the same way for Send.
    Gateway.Prepare("list", Dollars(std::string(texts.ListInsert), ListNames));
    Gateway.Prepare("send", Dollars(std::string(texts.SendInsert), SendNames));
  }
  std::vector<std::pair<std::string, std::string>> Fetch(int thread, int batch) override {
    auto rows = Service.Run(
        "fetch", {"42", "1", "127.0.0.1", std::to_string(thread), "0,1,2,", std::to_string(batch), "1", "0"});
    // The columns are found by name, so their order in the function's result does not matter here,
    // unlike in the ODBC and SQLite floors, which read by position.
    const int serial = PQfnumber(rows.get(), "l_serialno");
    const int mobile = PQfnumber(rows.get(), "c_mobile");
    std::vector<std::pair<std::string, std::string>> out;
    for (int r = 0; r < PQntuples(rows.get()); ++r)
      out.emplace_back(PQgetvalue(rows.get(), r, serial), PQgetvalue(rows.get(), r, mobile));
    return out;
  }
  std::string SendSerial() override { return PQgetvalue(Service.Run("serial", {}).get(), 0, 0); }
  void Upload(const std::string& bytes) override {
    // Anything but exactly one returned row means the insert did not give its serial back, and the
    // floor stops instead of counting such a message.
    if (PQntuples(Gateway.Run("blob", {bytes}, {true}).get()) != 1) throw std::runtime_error("no blob serial");
  }
  void List(const std::string& sendSerial, const std::string& document) override {
    std::vector<std::string> values;
    for (const auto& n : ListNames) values.push_back(ListValue(n, sendSerial, document));
    Gateway.Run("list", values);
  }
  void Send(const std::string& sendSerial, const std::string& mobile) override {
    std::vector<std::string> values;
    for (const auto& n : SendNames) values.push_back(SendValue(n, sendSerial, mobile));
    Gateway.Run("send", values);
  }
  void Archive(const std::string& serial, const std::string& sendSerial) override {
    Service.Run("archive", ArchiveValues(serial, sendSerial));
  }

 private:
  TPg Service;
  TPg Gateway;
  std::vector<std::string> ListNames;
  std::vector<std::string> SendNames;
};

// The worker's calls as the ODBC backend issues them: procedures by the call
// escape, :name as ?. The Oracle blob upload returns its serial into an
// output bind, which MariaDB does not have: its floor takes the returning
// row instead, as the backend does.
class TOdbcFloor final : public TFloor {
 public:
  explicit TOdbcFloor(const test::TTestWorld& world) : Service(world.Service), Gateway(world.Gateway) {
    // MariaDB runs with the Oracle statement texts; any other ODBC world of this bench is
    // PostgreSQL.
    const db::Dialect dialect = test::IsMariaDb(world.Service) ? db::Dialect::Oracle : db::Dialect::PostgreSQL;
    const TStatementTexts& texts = StatementTexts(dialect);
    FetchStmt = Service.Prepare("{call pkg_sms_send.GetUnSendSms(?,?,?,?,?,?,?,?)}");
    SerialStmt = Service.Prepare(std::string(texts.SendSerial));
    ArchiveStmt = Service.Prepare("{call pkg_sms_send.sendArchive(?,?,?,?,?,?,?,?,?,?,?,?,?)}");
    std::string blob(texts.BlobUploadReturning);
    // Cuts the output bind off the end, so that "insert into t ... returning s into :x" keeps
    // everything up to "returning s". The search runs from the back because "insert into" holds
    // the same word; a text without a match would stay whole.
    if (dialect == db::Dialect::Oracle) blob = blob.substr(0, blob.rfind(" into "));
    std::vector<std::string> blobNames;
    BlobStmt = Gateway.Prepare(Questions(blob, blobNames));
    // Questions gives one name per question mark, so List can build its values by walking
    // ListNames and have them line up with the bind positions. Send does the same with SendNames.
    ListStmt = Gateway.Prepare(Questions(std::string(texts.ListInsert), ListNames));
    SendStmt = Gateway.Prepare(Questions(std::string(texts.SendInsert), SendNames));
  }
  std::vector<std::pair<std::string, std::string>> Fetch(int thread, int batch) override {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& row : TOdbc::Run(
             *FetchStmt, {"42", "1", "127.0.0.1", std::to_string(thread), "0,1,2,", std::to_string(batch), "1", "0"}))
      out.emplace_back(row.at(0), row.at(2));  // l_serialno, c_mobile
    return out;
  }
  std::string SendSerial() override { return TOdbc::Run(*SerialStmt, {}).at(0).at(0); }
  void Upload(const std::string& bytes) override {
    if (TOdbc::Run(*BlobStmt, {bytes}, {true}).size() != 1) throw std::runtime_error("no blob serial");
  }
  void List(const std::string& sendSerial, const std::string& document) override {
    std::vector<std::string> values;
    for (const auto& n : ListNames) values.push_back(ListValue(n, sendSerial, document));
    TOdbc::Run(*ListStmt, values);
  }
  void Send(const std::string& sendSerial, const std::string& mobile) override {
    std::vector<std::string> values;
    for (const auto& n : SendNames) values.push_back(SendValue(n, sendSerial, mobile));
    TOdbc::Run(*SendStmt, values);
  }
  void Archive(const std::string& serial, const std::string& sendSerial) override {
    TOdbc::Run(*ArchiveStmt, ArchiveValues(serial, sendSerial));
  }

 private:
  TOdbc Service;
  TOdbc Gateway;
  // Declared after both connections and so destroyed before them, as the statement handles
  // require.
  std::unique_ptr<TOdbc::TStmt> FetchStmt, SerialStmt, ArchiveStmt, BlobStmt, ListStmt, SendStmt;
  std::vector<std::string> ListNames;
  std::vector<std::string> SendNames;
};

// A procedure call is one transaction, taking the write lock at its start,
// as the layer's SQLite backend runs it.
class TSqliteFloor final : public TFloor {
 public:
  explicit TSqliteFloor(const test::TTestWorld& world) : Service(world.Service), Gateway(world.Gateway) {
    const TStatementTexts& texts = StatementTexts(db::Dialect::SQLite);
    // The procedures of the SQLite databases are texts in the table sys_procedures. Their bodies
    // are read and compiled once here, and then run statement by statement like any other list.
    FetchStmts = Service.Prepare(Service.Body("pkg_sms_send.getUnsendSms"));
    ArchiveStmts = Service.Prepare(Service.Body("pkg_sms_send.sendArchive"));
    SerialStmts = Service.Prepare(std::string(texts.SendSerial));
    BlobStmts = Gateway.Prepare(std::string(texts.BlobUploadReturning));
    ListStmts = Gateway.Prepare(std::string(texts.ListInsert));
    SendStmts = Gateway.Prepare(std::string(texts.SendInsert));
    BeginStmts = Service.Prepare("begin immediate");
    CommitStmts = Service.Prepare("commit");
  }
  std::vector<std::pair<std::string, std::string>> Fetch(int thread, int batch) override {
    // Taking the write lock at once lets the busy handler wait here, before anything has been
    // read. It also keeps two threads from picking the same messages, since the second cannot
    // begin its fetch until the first has committed.
    Run(BeginStmts, {});
    const auto rows = Run(FetchStmts, {{":p_childPipe", "1"},
                                       {":p_clientip", "127.0.0.1"},
                                       {":p_threadno", std::to_string(thread)},
                                       {":p_segment", "0,1,2,"},
                                       {":p_rowcnt", std::to_string(batch)}});
    Run(CommitStmts, {});
    std::vector<std::pair<std::string, std::string>> out;
    // Serial and mobile by position; Run returns at most the first three columns, so index 2 is
    // the last one that can be read here.
    for (const auto& row : rows) out.emplace_back(row.at(0), row.at(2));
    return out;
  }
  std::string SendSerial() override { return Run(SerialStmts, {}).at(0).at(0); }
  void Upload(const std::string& bytes) override {
    if (Run(BlobStmts, {{":bContent", bytes, true}}).size() != 1) throw std::runtime_error("no blob serial");
  }
  void List(const std::string& sendSerial, const std::string& document) override {
    std::vector<std::string> names;
    // Only the names are wanted: the rewritten text is dropped, and the prepared statements keep
    // their ":name" parameters. A repeated name just gets the same value bound again.
    Dollars(std::string(StatementTexts(db::Dialect::SQLite).ListInsert), names);
    std::vector<TValue> values;
    for (const auto& n : names) values.push_back({nullptr, ListValue(n, sendSerial, document)});
    Bind(ListStmts, names, values);
  }
  void Send(const std::string& sendSerial, const std::string& mobile) override {
    std::vector<std::string> names;
    Dollars(std::string(StatementTexts(db::Dialect::SQLite).SendInsert), names);
    std::vector<TValue> values;
    for (const auto& n : names) values.push_back({nullptr, SendValue(n, sendSerial, mobile)});
    Bind(SendStmts, names, values);
  }
  void Archive(const std::string& serial, const std::string& sendSerial) override {
    const auto values = ArchiveValues(serial, sendSerial);
    std::vector<TValue> bound;
    for (std::size_t i = 0; i < values.size(); ++i) bound.push_back({nullptr, values[i]});
    // One transaction around all statements of the body, so that a message leaves the pending
    // table and enters the archive in one step for TCounter, which reads over another connection.
    Run(BeginStmts, {});
    Bind(ArchiveStmts, ArchiveNames, bound);
    Run(CommitStmts, {});
  }

 private:
  // Runs with the values under ":" + name.
  static void Bind(const std::vector<sqlite3_stmt*>& statements, const std::vector<std::string>& names,
                   std::vector<TValue>& values) {
    std::vector<std::string> keys;
    // The reserve is needed for correctness: the values point into these strings, and a vector
    // that grew would move them and leave the earlier pointers dangling. names and values must
    // have the same length, as they are paired by index.
    keys.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      keys.push_back(":" + names[i]);
      values[i].Name = keys.back().c_str();
    }
    Run(statements, values);
  }
  // These own the statements; the vectors below borrow them, and statements of one connection
  // cannot run on the other.
  TSqlite Service;
  TSqlite Gateway;
  std::vector<sqlite3_stmt*> FetchStmts, ArchiveStmts, SerialStmts, BlobStmts, ListStmts, SendStmts, BeginStmts,
      CommitStmts;
};

// --- runs -------------------------------------------------------------------

struct TRun {
  const TShape* Shape;
  int Workers;
  int FetchCnt;
  bool Pauses;
  int Count;  // messages
};

// Waits until count messages are archived; seconds since start.
double WaitArchived(TCounter& counter, int count, Clock::time_point start, const std::atomic<bool>* failed) {
  // Polls every 5 ms, so the measured time can be late by one pause plus one count: on a run of
  // 0.2 s the pause is up to 2.5 percent. Floor and workers are both timed here and so carry the
  // same error.
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // RunFloor passes a flag its threads set, so a broken floor ends at the next poll instead of
    // at the time limit. RunWorkers passes null.
    if (failed != nullptr && *failed) throw std::runtime_error("the floor failed");
    const std::int64_t archived = counter.Archived();
    // Checked before the time limit, so a run whose last message is seen late still counts as
    // finished.
    if (archived >= count) break;
    if (Clock::now() - start > RunLimit)
      throw std::runtime_error(
          Format("only %lld of %d messages archived in time", static_cast<long long>(archived), count));
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The plug-in's workers: messages per second until every message is archived.
// limits: lines of the section Limits of MMSZOLT.ini (the journal's keys).
double RunWorkers(const test::TTestWorld& world, const TRun& run, const std::string& dir, const TFiles& files,
                  const std::string& limits = {}) {
  // The worker threads are given the host context and the configuration, and the context holds
  // pointers to the objects here. They are therefore declared before the thread list, and the list
  // is emptied before any of them goes away.
  TLogSink sink;
  sink.FileWriter.LogDir = dir + "/log";
  db::Connection hostConn(world.Service);
  TUserRecord user{"bench"};
  TdmCall dm{&hostConn, nullptr};
  THostContext host{&user, &dm, &sink, nullptr};
  config::TMMSZOLTConfig cfg(dir + "/MMSZOLT.ini");
  auto& item = *cfg.Pipes.Add();
  item.PipeNO = 1;
  item.ConnStr = world.Gateway;
  item.UseSend = item.SendMobile = item.SendUnicome = item.SendTelecom = true;
  item.SendThreadCnt = run.Workers;
  item.ScanSendSep = 0;
  item.FetchCnt = run.FetchCnt;
  item.SpecialCode = "10657";
  // The file must be saved first: the limits are appended to what Save wrote, and Load then reads
  // the whole file back into cfg. Without that Load the new section would be in the file but not
  // in the object the threads receive.
  cfg.Save();
  if (!limits.empty()) {
    std::FILE* ini = std::fopen((dir + "/MMSZOLT.ini").c_str(), "ab");
    if (ini == nullptr) throw std::runtime_error("cannot append to MMSZOLT.ini");
    std::fprintf(ini, "\r\n[Limits]\r\n%s", limits.c_str());
    std::fclose(ini);
    cfg.Load();
  }
  // Filling and opening the counter come before the clock starts, so they do not enter the rate.
  Fill(world, run.Count, Content(*run.Shape, files));
  TCounter counter(world);
  TZeroClock zero;
  TClock& clock = run.Pauses ? RealClock() : zero;
  // The clock starts before the threads are built, so their start-up counts. RunFloor does
  // likewise: its threads connect and prepare after its own start.
  const auto start = Clock::now();
  std::vector<std::unique_ptr<send::TMMSZOLTSendThread>> threads;
  for (int k = 1; k <= run.Workers; ++k)
    threads.push_back(std::make_unique<send::TMMSZOLTSendThread>(host, cfg, 1, k, clock));
  const double seconds = WaitArchived(counter, run.Count, start, nullptr);
  // All threads are told to stop before the first is destroyed, so they can wind down at the same
  // time and not one after another.
  for (auto& t : threads) t->Terminate();
  threads.clear();
  (void)sink.Queue.Drain();
  // The archive count alone would also accept messages archived with another status. This check
  // demands status 0 for exactly the number filled, so a run with failed submissions gives no rate
  // at all.
  if (counter.Submitted() != run.Count) throw std::runtime_error("the workers did not submit every message");
  return run.Count / seconds;
}

// The floor with one thread and connection pair per worker.
double RunFloor(const test::TTestWorld& world, const TRun& run, const TFiles& files) {
  const std::string content = Content(*run.Shape, files);
  // Built once and before the clock starts; the floor's rate therefore leaves out the cost of
  // composing a document per message.
  const std::string document = Document(content);
  Fill(world, run.Count, content);
  TCounter counter(world);
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  const auto start = Clock::now();
  std::vector<std::thread> pool;
  for (int k = 1; k <= run.Workers; ++k) {
    // k is captured by value because the loop changes it. Everything else is captured by
    // reference, so this function must not return or throw before all the threads are joined.
    pool.emplace_back([&, k] {
      try {
        // Created inside the thread, so each has its own connection pair and an error while
        // connecting is caught below like any other.
        std::unique_ptr<TFloor> floor;
        if (IsOdbc(world)) {
          floor = std::make_unique<TOdbcFloor>(world);
        } else if (IsPg(world)) {
          floor = std::make_unique<TPgFloor>(world);
        } else {
          floor = std::make_unique<TSqliteFloor>(world);
        }
        // The flag is looked at between batches, so a batch once fetched is worked through to its
        // end, unless a call throws.
        while (!stop) {
          const auto rows = floor->Fetch(k, run.FetchCnt);
          // An empty fetch does not end the thread: it asks again until stop is set, which happens
          // when the main thread has seen the last message archived.
          if (rows.empty()) std::this_thread::yield();
          for (const auto& [serial, mobile] : rows) {
            const std::string sendSerial = floor->SendSerial();
            if (run.Shape->Attachments) {
              floor->Upload(files.PictureBytes);
              floor->Upload(files.SoundBytes);
            }
            floor->List(sendSerial, document);
            floor->Send(sendSerial, mobile);
            floor->Archive(serial, sendSerial);
          }
        }
      } catch (const std::exception& e) {
        // An exception that left the thread function would end the whole process. It is printed
        // here instead, and the flag makes WaitArchived throw in the main thread.
        std::fprintf(stderr, "floor: %s\n", e.what());
        failed = true;
      }
    });
  }
  double seconds = 0;
  try {
    seconds = WaitArchived(counter, run.Count, start, &failed);
  } catch (...) {
    // The threads are stopped and joined before the error is passed on, because destroying a
    // std::thread that is still joinable terminates the program.
    stop = true;
    for (auto& t : pool) t.join();
    throw;
  }
  stop = true;
  for (auto& t : pool) t.join();
  return run.Count / seconds;
}

struct TStats {
  double Min = 0, Median = 0, Max = 0;
};
// Takes a copy, since sorting would break the order by round that Compare's scaling table needs.
// An even count averages the middle two: 2, 3, 5, 9 gives 4. No values give zeros.
TStats Stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {};
  const std::size_t n = v.size();
  const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {v.front(), median, v.back()};
}

// Index i in all three vectors belongs to the same round, which lets ratios be taken within a
// round.
struct TRow {
  std::vector<double> Floor, Worker, Ratio;
};

using TMakeWorld = test::TTestWorld (*)(const std::string& dir);

// Floor and worker alternate, rounds times each, for every shape and worker
// count; prints each run and returns the rows by shape name and worker count.
std::map<std::pair<std::string, int>, TRow> Compare(const char* backend, TMakeWorld make, int rounds) {
  std::map<std::pair<std::string, int>, TRow> rows;
  for (const TShape* shape : {&Realistic, &TextOnly}) {
    for (int workers : WorkerCounts) {
      // The reference stays valid while later shapes and worker counts add rows, because a map
      // does not move its elements.
      TRow& row = rows[{shape->Name, workers}];
      for (int round = 1; round <= rounds; ++round) {
        const TRun run{shape, workers, Batch, false, Messages};
        // Each side gets its own directory and its own pair of databases, so neither sees the
        // other's rows or files. The pair of runs follows back to back, so that slow drifts of the
        // machine touch both and largely cancel in the ratio.
        test::TTempDir floorDir;
        const TFiles floorFiles(floorDir.Path());
        const double floor = RunFloor(make(floorDir.Path()), run, floorFiles);
        test::TTempDir dir;
        const TFiles files(dir.Path());
        const double worker = RunWorkers(make(dir.Path()), run, dir.Path(), files);
        row.Floor.push_back(floor);
        row.Worker.push_back(worker);
        // One ratio per round; the table's median is the median of these, which can differ from
        // the quotient of the two medians printed beside it.
        row.Ratio.push_back(worker / floor);
        std::fprintf(stderr, "%s, %s, %d worker(s), round %d: floor %.0f msg/s, workers %.0f msg/s, ratio %.2f\n",
                     backend, shape->Name, workers, round, floor, worker, worker / floor);
      }
    }
  }
  std::printf("\n%s, pauses removed (%d messages a run, FetchCnt %d, %d rounds)\n\n", backend, Messages, Batch, rounds);
  std::printf("| Shape | Workers | worker msg/s (median) | floor msg/s (median) | ratio min | median | max |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
  for (const TShape* shape : {&Realistic, &TextOnly}) {
    for (int workers : WorkerCounts) {
      const TRow& row = rows[{shape->Name, workers}];
      const TStats ratio = Stats(row.Ratio);
      std::printf("| %s | %d | %.0f | %.0f | %.2f | %.2f | %.2f |\n", shape->Name, workers, Stats(row.Worker).Median,
                  Stats(row.Floor).Median, ratio.Min, ratio.Median, ratio.Max);
    }
  }
  // Scaling within each round: 8 workers over 1 worker.
  std::printf("\n| Shape | 8 workers / 1 worker, worker runs: min | median | max | floor runs: median |\n");
  std::printf("|---|---:|---:|---:|---:|\n");
  for (const TShape* shape : {&Realistic, &TextOnly}) {
    const TRow& one = rows[{shape->Name, 1}];
    const TRow& eight = rows[{shape->Name, 8}];
    std::vector<double> worker, floor;
    // Pairs round i at 8 workers with round i at 1 worker. With rates of 500 and 2000 in a round
    // the scaling is 4.00; 8.00 would be perfect scaling.
    for (std::size_t i = 0; i < one.Worker.size(); ++i) {
      worker.push_back(eight.Worker[i] / one.Worker[i]);
      floor.push_back(eight.Floor[i] / one.Floor[i]);
    }
    const TStats w = Stats(worker);
    std::printf("| %s | %.2f | %.2f | %.2f | %.2f |\n", shape->Name, w.Min, w.Median, w.Max, Stats(floor).Median);
  }
  return rows;
}

// The workers with their real pauses: each worker gets three batches of
// FetchCnt messages. The ceiling is FetchCnt per 0.5 s pause per worker; the
// floor's pace with the pauses is what the floor (pauses removed) would
// reach if it also paused 0.5 s after each of the first two batches.
void Paused(const std::map<std::pair<std::string, int>, TRow>& compared, TMakeWorld make, int rounds) {
  std::printf("\nPostgreSQL, real pauses (%s; three batches per worker; %d round(s))\n\n", Realistic.Name, rounds);
  std::printf(
      "| FetchCnt | Workers | msg/s (median) | ceiling msg/s | / ceiling (min, median, max) | "
      "/ lower of ceiling and floor (min, median, max) | floor's pace with the pauses | / that pace (median) |\n");
  std::printf("|---:|---:|---:|---:|---|---|---:|---:|\n");
  for (int fetchCnt : {50, 500}) {
    for (int workers : WorkerCounts) {
      // For 4 workers and FetchCnt 50 this is 600 messages. The batches are per worker on average,
      // as the workers share one pool of messages.
      const int count = 3 * workers * fetchCnt;
      std::vector<double> rates;
      for (int round = 1; round <= rounds; ++round) {
        const TRun run{&Realistic, workers, fetchCnt, true, count};
        test::TTempDir dir;
        const TFiles files(dir.Path());
        rates.push_back(RunWorkers(make(dir.Path()), run, dir.Path(), files));
        std::fprintf(stderr, "paused, FetchCnt %d, %d worker(s), round %d: %.0f msg/s\n", fetchCnt, workers, round,
                     rates.back());
      }
      // Dividing by 0.5 s also makes the arithmetic floating point: 4 workers at FetchCnt 50 give
      // 200 / 0.5 = 400 messages per second.
      const double ceiling = workers * fetchCnt / 0.5;
      // Stays at the ceiling when compared has no row for this worker count, so the columns that
      // use the floor then fall back to the ceiling.
      double floor = ceiling;
      if (const auto found = compared.find({Realistic.Name, workers}); found != compared.end())
        floor = Stats(found->second.Floor).Median;
      const double lower = std::min(ceiling, floor);
      // The run's messages at the floor's rate plus two pauses. With 600 messages and a floor of
      // 2000 a second that is 600 / (0.3 + 1), about 462. It may lie above the ceiling of 400,
      // because three batches need just two pauses.
      const double pace = count / (count / floor + 2 * 0.5);
      const TStats r = Stats(rates);
      std::printf("| %d | %d | %.0f | %.0f | %.2f, %.2f, %.2f | %.2f, %.2f, %.2f | %.0f | %.2f |\n", fetchCnt, workers,
                  r.Median, ceiling, r.Min / ceiling, r.Median / ceiling, r.Max / ceiling, r.Min / lower,
                  r.Median / lower, r.Max / lower, pace, r.Median / pace);
    }
  }
}

// The send path with the submission journal off, on (a write a killed
// process keeps) and synced (fsync, for power loss): messages per second of
// the realistic shape, as ratios to the journal off, rounds alternating.
void Journal(const char* backend, TMakeWorld make, int rounds) {
  // Limits is the text RunWorkers appends under the section Limits. An empty one adds no section,
  // so the mode "on" runs with the journal's defaults.
  struct TMode {
    const char* Name;
    const char* Limits;
  };
  // "off" must stay first, as its rate is the base for the other modes of the same round.
  const TMode modes[] = {{"off", "Journal=0\r\n"}, {"on", ""}, {"JournalSync=1", "JournalSync=1\r\n"}};
  for (int workers : {1, 8}) {
    std::map<std::string, std::vector<double>> ratios;
    for (int round = 1; round <= rounds; ++round) {
      double off = 0;
      for (const TMode& mode : modes) {
        const TRun run{&Realistic, workers, Batch, false, Messages};
        test::TTempDir dir;
        const TFiles files(dir.Path());
        const double rate = RunWorkers(make(dir.Path()), run, dir.Path(), files, mode.Limits);
        // The first mode of the round sets the base, so its own ratio is exactly 1. With off at
        // 1000 and on at 900 the second entry is 0.90.
        if (off == 0) off = rate;
        ratios[mode.Name].push_back(rate / off);
        std::fprintf(stderr, "%s, journal %s, %d worker(s), round %d: %.0f msg/s\n", backend, mode.Name, workers, round,
                     rate);
      }
    }
    std::printf("\n%s, submission journal, %d worker(s), realistic shape (%d rounds)\n\n", backend, workers, rounds);
    std::printf("| Journal | msg/s over journal off: min | median | max |\n|---|---:|---:|---:|\n");
    for (const TMode& mode : modes) {
      const TStats r = Stats(ratios[mode.Name]);
      std::printf("| %s | %.2f | %.2f | %.2f |\n", mode.Name, r.Min, r.Median, r.Max);
    }
  }
}

}  // namespace

int main() {
  try {
    // At least one round, because with none the tables would print zeros. The paused rounds may be
    // 0, which leaves that section out.
    const int rounds = std::max(1, EnvInt("MMSZOLT_BENCH_ROUNDS", 3));
    const int pausedRounds = EnvInt("MMSZOLT_BENCH_PAUSED_ROUNDS", 3);
    if (EnvInt("MMSZOLT_BENCH_SQLITE", 1) != 0) {
      Compare(
          "SQLite", [](const std::string& dir) { return test::MakeSqliteWorld(dir); }, rounds);
    }
    if (EnvInt("MMSZOLT_BENCH_ODBC", 1) != 0) {
      if (std::getenv("MMSZOLT_MARIADB_ODBC") == nullptr) {
        std::printf("\nODBC->MariaDB: skipped (MMSZOLT_MARIADB_ODBC unset; eval \"$(scripts/mariadb start)\")\n");
      } else {
        Compare(
            "ODBC->MariaDB (Oracle dialect)",
            [](const std::string& dir) { return *test::MakeWorld(test::TBackend::OdbcMariaDB, dir); }, rounds);
      }
      // The PostgreSQL rows over ODBC need the same server as the libpq ones, so they are left out
      // without it; the message further down reports that it is missing.
      if (std::getenv("MMSZOLT_PG_ADMIN") != nullptr) {
        Compare(
            "ODBC->PostgreSQL",
            [](const std::string& dir) { return *test::MakeWorld(test::TBackend::OdbcPostgreSQL, dir); }, rounds);
      }
    }
    // What follows needs PostgreSQL, and the journal section for SQLite sits behind this return as
    // well. Leaving here is a normal end with status 0.
    if (std::getenv("MMSZOLT_PG_ADMIN") == nullptr) {
      std::printf("\nPostgreSQL: skipped (MMSZOLT_PG_ADMIN unset; eval \"$(scripts/pg start)\")\n");
      return 0;
    }
    // The directory is ignored, since these databases live on the server; RunWorkers still uses it
    // for its configuration and log. A lambda without captures converts to the plain function
    // pointer TMakeWorld.
    const TMakeWorld pg = [](const std::string&) { return *test::MakePgWorld(); };
    if (EnvInt("MMSZOLT_BENCH_JOURNAL", 1) != 0) {
      Journal(
          "SQLite", [](const std::string& dir) { return test::MakeSqliteWorld(dir); }, rounds);
      Journal("PostgreSQL", pg, rounds);
    }
    if (EnvInt("MMSZOLT_BENCH_COMPARE", 1) == 0) return 0;
    // Paused takes its floor rates from these rows, so this comparison has to run first.
    const auto compared = Compare("PostgreSQL", pg, rounds);
    if (pausedRounds > 0) Paused(compared, pg, pausedRounds);
  } catch (const std::exception& e) {
    // The first error ends the bench with status 1; tables printed before it stand.
    std::fprintf(stderr, "bench_send: %s\n", e.what());
    return 1;
  }
  return 0;
}
