// The floor over sqlite3: SQLite has no procedures, so the floor runs the
// statements of each procedure's body (kept in sys_procedures) in one
// transaction that takes the write lock at its start, as the layer's SQLite
// backend runs a call; the plug-in's texts with their :names bound by name.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "db/db.h"
#include "db/statements.h"
#include "floor.h"

namespace mmszolt::sendbench::sqlite {

namespace {

// A busy database is tried again every 200 us for up to 30 s, as the layer's
// backend does (SQLite's own busy timeout sleeps up to 100 ms at a time).
int ShortWaits(void*, int count) {
  // Sleeps add up to at least 150000 x 200 us = 30 s; returning 0 then makes the waiting call fail
  // as busy, which Step turns into an exception.
  if (count >= 150000) return 0;
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  return 1;
}

struct TSqlite {
  sqlite3* Db = nullptr;
  // Owns the statements that Prepare hands out: the lists callers keep are plain pointers, valid
  // while this object lives and not to be finalized by them.
  std::vector<sqlite3_stmt*> All;
  explicit TSqlite(const std::string& connStr) {
    const std::string path = db::ConnectionString(connStr).Get("Data Source");
    // Without the create flag a missing file is an error, not a new empty database.
    if (sqlite3_open_v2(path.c_str(), &Db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      // A failed open can still leave a handle, and the destructor does not run when the
      // constructor throws.
      sqlite3_close(Db);
      throw std::runtime_error("open " + path);
    }
    sqlite3_busy_handler(Db, ShortWaits, nullptr);
  }
  ~TSqlite() {
    // Statements go first, since sqlite3_close refuses a connection that still has some.
    for (auto* s : All) sqlite3_finalize(s);
    sqlite3_close(Db);
  }
  TSqlite(const TSqlite&) = delete;
  TSqlite& operator=(const TSqlite&) = delete;

  // Every statement of a text, prepared once.
  std::vector<sqlite3_stmt*> Prepare(const std::string& text) {
    std::vector<sqlite3_stmt*> list;
    const char* tail = text.c_str();
    // Each pass compiles one statement and moves tail behind it. The whole text is compiled before
    // any of it runs, so a statement cannot rely on a table that an earlier one in the same text
    // creates.
    while (*tail) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(Db, tail, -1, &stmt, &tail) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(Db));
      // A piece holding only blanks or a comment compiles to null.
      if (stmt) list.push_back(stmt);
    }
    All.insert(All.end(), list.begin(), list.end());
    return list;
  }
  std::string Body(const std::string& name) {
    auto stmt = Prepare("select body from sys_procedures where name = '" + name + "'");
    if (sqlite3_step(stmt[0]) != SQLITE_ROW) throw std::runtime_error("no procedure " + name);
    // Copied before the reset, which invalidates SQLite's pointer to the text.
    std::string body = reinterpret_cast<const char*>(sqlite3_column_text(stmt[0], 0));
    sqlite3_reset(stmt[0]);
    return body;
  }
};

struct TValue {
  // Borrowed, and with its leading colon, as SQLite looks parameters up by the full name. Null
  // until Bind fills it in for lists built by position.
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
      // One value list serves a whole procedure body, so a statement that does not mention a name
      // just skips it.
      if (i <= 0) continue;
      if (v.Blob) {
        // SQLITE_STATIC makes SQLite keep the pointer instead of copying the bytes; values must
        // stay unchanged until the bindings are cleared below.
        sqlite3_bind_blob(s, i, v.Value.data(), static_cast<int>(v.Value.size()), SQLITE_STATIC);
      } else {
        sqlite3_bind_text(s, i, v.Value.data(), static_cast<int>(v.Value.size()), SQLITE_STATIC);
      }
    }
    // Drops the rows of the statement before, so a last statement without rows gives an empty
    // result.
    rows.clear();
    for (int rc = Step(s); rc == SQLITE_ROW; rc = Step(s)) {
      auto& row = rows.emplace_back();
      // Rows hold at most three fields, fewer if the statement has fewer columns; NULL becomes an
      // empty string.
      for (int c = 0; c < std::min(3, sqlite3_column_count(s)); ++c) {
        const auto* text = sqlite3_column_text(s, c);
        row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
      }
    }
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
  return rows;
}

// Uses two connections: fetch, archive and send serial run on Service, the uploads and inserts on
// Gateway. Only Fetch and Archive open a transaction; the Gateway statements are run without one.
// The statements carry bindings and a cursor, so an object belongs to one thread.
class TSqliteFloor final : public TFloor {
 public:
  explicit TSqliteFloor(const test::TTestWorld& world) : Service(world.Service), Gateway(world.Gateway) {
    const TStatementTexts& texts = StatementTexts(db::Dialect::SQLite);
    FetchStmts = Service.Prepare(Service.Body("pkg_sms_send.getUnsendSms"));
    ArchiveStmts = Service.Prepare(Service.Body("pkg_sms_send.sendArchive"));
    SerialStmts = Service.Prepare(std::string(texts.SendSerial));
    BlobStmts = Gateway.Prepare(std::string(texts.BlobUploadReturning));
    ListStmts = Gateway.Prepare(std::string(texts.ListInsert));
    SendStmts = Gateway.Prepare(std::string(texts.SendInsert));
    // Taking the write lock up front lets the busy handler wait for it; a transaction that reads
    // first and then upgrades can fail as busy at once.
    BeginStmts = Service.Prepare("begin immediate");
    CommitStmts = Service.Prepare("commit");
  }
  std::vector<std::pair<std::string, std::string>> Fetch(int thread, int batch) override {
    Run(BeginStmts, {});
    const auto rows = Run(FetchStmts, {{":p_childPipe", "1"},
                                       {":p_clientip", "127.0.0.1"},
                                       {":p_threadno", std::to_string(thread)},
                                       {":p_segment", "0,1,2,"},
                                       {":p_rowcnt", std::to_string(batch)}});
    Run(CommitStmts, {});
    std::vector<std::pair<std::string, std::string>> out;
    // Fields 0 and 2 are what RunFloor uses as serial and mobile; at() throws if the body selects
    // fewer than three columns.
    for (const auto& row : rows) out.emplace_back(row.at(0), row.at(2));
    return out;
  }
  std::string SendSerial() override { return Run(SerialStmts, {}).at(0).at(0); }
  void Upload(const std::string& bytes) override {
    if (Run(BlobStmts, {{":bContent", bytes, true}}).size() != 1) throw std::runtime_error("no blob serial");
  }
  void List(const std::string& sendSerial, const std::string& document) override {
    std::vector<std::string> names;
    Dollars(std::string(StatementTexts(db::Dialect::SQLite).ListInsert), names);
    std::vector<TValue> values;
    // Built in the order of names, because Bind pairs the two lists by index.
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
    // ArchiveValues must follow the order of ArchiveNames and be no shorter, for the same pairing.
    for (std::size_t i = 0; i < values.size(); ++i) bound.push_back({nullptr, values[i]});
    Run(BeginStmts, {});
    Bind(ArchiveStmts, ArchiveNames, bound);
    Run(CommitStmts, {});
  }

 private:
  // Runs with the values under ":" + name.
  static void Bind(const std::vector<sqlite3_stmt*>& statements, const std::vector<std::string>& names,
                   std::vector<TValue>& values) {
    std::vector<std::string> keys;
    // The reserve is needed for correctness: values point into the strings of keys, and a
    // reallocation would move short strings and leave those pointers dangling. The keys live until
    // Run returns.
    keys.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      keys.push_back(":" + names[i]);
      values[i].Name = keys.back().c_str();
    }
    Run(statements, values);
  }
  TSqlite Service;
  TSqlite Gateway;
  std::vector<sqlite3_stmt*> FetchStmts, ArchiveStmts, SerialStmts, BlobStmts, ListStmts, SendStmts, BeginStmts,
      CommitStmts;
};

constexpr const char* CountSql = "select count(*) from t_mms_sendarchive";

// The archive count prepared once; the submitted count, asked once a run,
// prepared when asked.
class TSqliteCounter final : public TCounter {
 public:
  explicit TSqliteCounter(const test::TTestWorld& world) : Lite(world.Service), Stmt(Lite.Prepare(CountSql)) {}
  std::int64_t Archived() override { return std::stoll(Run(Stmt, {}).at(0).at(0)); }
  std::int64_t Submitted() override {
    return std::stoll(Run(Lite.Prepare(std::string(CountSql) + " where c_spstatus = '0'"), {}).at(0).at(0));
  }

 private:
  // Declared before Stmt, whose initializer prepares on it.
  TSqlite Lite;
  std::vector<sqlite3_stmt*> Stmt;
};

}  // namespace

std::unique_ptr<TFloor> MakeFloor(const test::TTestWorld& world) { return std::make_unique<TSqliteFloor>(world); }

std::unique_ptr<TCounter> MakeCounter(const test::TTestWorld& world) { return std::make_unique<TSqliteCounter>(world); }

void Fill(const test::TTestWorld& world, int count, const std::string& content) {
  TSqlite lite(world.Service);
  // The count is bound as text, hence the cast: SQLite sorts any integer below any text, so
  // without it the recursion would not stop. Numbers are padded to eight digits: n = 12345 gives
  // 000000012345, cut to 00012345, so mobile 13900012345. The first row comes before the test, so
  // a count of 0 still yields one.
  auto fill = lite.Prepare(
      std::string(FillColumns) +
      "with recursive g(n) as (select 1 union all select n + 1 from g where n < cast(:n as integer)) "
      "select 1, 0, 0, 'T0001', '139' || substr('0000000' || n, -8), 'subject', '1', '2026-12-01', '2026-12-31', 8, "
      "22, '2012-06-28 10:20:30', :c from g");
  Run(fill, {{":n", std::to_string(count)}, {":c", content, true}});
}

}  // namespace mmszolt::sendbench::sqlite
