// Messages per second through one channel with 1, 4 and 8 send workers, on
// SQLite and on PostgreSQL, the fixed pauses set to zero by the clock. The
// floor is a minimal program that issues the same statements per message
// over the backend's own C API (sqlite3, libpq) with one connection pair:
// the fetch per batch, then per message the send serial, the list row, the
// send row and the archive call. The ratio is workers / floor within one run.
#include <libpq-fe.h>
#include <sqlite3.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/statements.h"
#include "config/config.h"
#include "db/db.h"
#include "mmszolt/clock.h"
#include "mmszolt/host.h"
#include "mmszolt/logsink.h"
#include "send/sendthread.h"
#include "support/testdb.h"

using namespace mmszolt;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int Messages = 600;
constexpr int Batch = 50;

// Pauses cost nothing; "now" is the real time.
class TZeroClock : public TClock {
 public:
  TTimePoint Now() override { return std::chrono::system_clock::now(); }
  void Sleep(std::chrono::milliseconds) override { std::this_thread::yield(); }
};

void Fill(const std::string& service) {
  for (int i = 0; i < Messages; ++i) {
    test::TPendingMms mms;
    mms.DateBegin = "2026-12-01";
    mms.DateEnd = "2026-12-31";
    test::AddPendingMms(service, mms);
  }
}

std::int64_t Archived(const std::string& service) {
  return std::stoll(*test::QuerySql(service, "select count(*) from t_mms_sendarchive")[0][0]);
}

// The plug-in's workers: seconds until every message is archived.
double RunWorkers(const test::TTestWorld& world, int workers, const std::string& dir) {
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
  item.SendThreadCnt = workers;
  item.ScanSendSep = 0;
  item.FetchCnt = Batch;
  item.SpecialCode = "10657";
  cfg.Save();
  Fill(world.Service);
  TZeroClock clock;
  const auto start = Clock::now();
  std::vector<std::unique_ptr<send::TMMSZOLTSendThread>> threads;
  for (int k = 1; k <= workers; ++k)
    threads.push_back(std::make_unique<send::TMMSZOLTSendThread>(host, cfg, 1, k, clock));
  while (Archived(world.Service) < Messages) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& t : threads) t->Terminate();
  threads.clear();
  (void)sink.Queue.Drain();
  return seconds;
}

// --- the SQLite floor -------------------------------------------------------

std::string SqlitePath(const std::string& connStr) { return db::ConnectionString(connStr).Get("Data Source"); }

struct TSqlite {
  sqlite3* Db = nullptr;
  explicit TSqlite(const std::string& path) {
    if (sqlite3_open(path.c_str(), &Db) != SQLITE_OK) throw std::runtime_error("open " + path);
    sqlite3_busy_timeout(Db, 30000);
  }
  ~TSqlite() { sqlite3_close(Db); }
  // Every statement of a text, prepared once.
  std::vector<sqlite3_stmt*> Prepare(const std::string& text) {
    std::vector<sqlite3_stmt*> list;
    const char* tail = text.c_str();
    while (*tail) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(Db, tail, -1, &stmt, &tail) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(Db));
      if (stmt) list.push_back(stmt);
    }
    return list;
  }
};

void Bind(sqlite3_stmt* stmt, const char* name, const std::string& value) {
  const int i = sqlite3_bind_parameter_index(stmt, name);
  if (i > 0) sqlite3_bind_text(stmt, i, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
}

// Steps past a busy database, as the layer's backend does.
int Step(sqlite3_stmt* stmt) {
  int rc = sqlite3_step(stmt);
  while (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
    sqlite3_reset(stmt);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    rc = sqlite3_step(stmt);
  }
  return rc;
}

void SqliteFloor(const test::TTestWorld& world, int threadNO, std::atomic<int>& done) {
  TSqlite service(SqlitePath(world.Service));
  TSqlite gateway(SqlitePath(world.Gateway));
  auto body = [&](const char* name) {
    return *test::QuerySql(world.Service,
                           std::string("select body from sys_procedures where name = '") + name + "'")[0][0];
  };
  const auto& sv = StatementTexts(db::Dialect::SQLite);
  auto fetch = service.Prepare(body("pkg_sms_send.getUnsendSms"));
  auto archive = service.Prepare(body("pkg_sms_send.sendArchive"));
  auto serial = service.Prepare(std::string(sv.SendSerial));
  auto list = gateway.Prepare(std::string(sv.ListInsert));
  auto send = gateway.Prepare(std::string(sv.SendInsert));
  const std::string thread = std::to_string(threadNO);
  while (done < Messages) {
    sqlite3_stmt* f = fetch.back();
    for (auto [n, v] : {std::pair{":p_childPipe", "1"},
                        {":p_clientip", "127.0.0.1"},
                        {":p_threadno", thread.c_str()},
                        {":p_segment", "0,1,2,"},
                        {":p_rowcnt", "50"}})
      Bind(f, n, v);
    std::vector<std::pair<std::string, std::string>> rows;
    for (int rc = Step(f); rc == SQLITE_ROW; rc = sqlite3_step(f)) {
      rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(f, 0)),
                        reinterpret_cast<const char*>(sqlite3_column_text(f, 2)));
    }
    sqlite3_reset(f);
    if (rows.empty()) std::this_thread::yield();
    for (const auto& [serialNo, mobile] : rows) {
      Step(serial[0]);
      const std::string sendSerial = reinterpret_cast<const char*>(sqlite3_column_text(serial[0], 0));
      sqlite3_reset(serial[0]);
      for (auto* s : list) {
        for (auto [n, v] : {std::pair{":SerialNo", sendSerial},
                            {":Expiretime", std::string("2026-12-31 23:59:59")},
                            {":Title", std::string("subject")},
                            {":McontentType", std::string("m")},
                            {":ContentType", std::string("text/plain")},
                            {":LargeContent", std::string(900, 'x')},
                            {":Pad3", std::string("10657")}})
          Bind(s, n, v);
        Step(s);
        sqlite3_reset(s);
      }
      for (auto* s : send) {
        for (auto [n, v] : {std::pair{":ServiceID", std::string("T0001")},
                            {":SMContent", "MMS:" + sendSerial},
                            {":SendTarget", mobile},
                            {":Priority", std::string("1")},
                            {":RcompleteTimeBegin", std::string("2026-12-01")},
                            {":RcompleteTimeEnd", std::string("2026-12-31")},
                            {":RcompleteHourBegin", std::string("8")},
                            {":RcompleteHourEnd", std::string("22")},
                            {":Roadby", std::string("1")},
                            {":SendTargetDesc", std::string("SMCS|20120628||||")},
                            {":feevalue", std::string("0")},
                            {":Pad3", std::string("10657")}})
          Bind(s, n, v);
        Step(s);
        sqlite3_reset(s);
      }
      for (auto* s : archive) {
        for (auto [n, v] : {std::pair{":p_del", "1"},
                            {":p_serial", serialNo.c_str()},
                            {":p_sendserial", sendSerial.c_str()},
                            {":p_order", "2"},
                            {":p_content", ""},
                            {":p_user", "bench"},
                            {":p_serialmode", "0"},
                            {":p_serialresidual", "0"},
                            {":p_spseqint", "0"},
                            {":p_spseqstr", "0"},
                            {":p_adcontent", ""},
                            {":p_splitcount", "1"},
                            {":p_spstatus", "0"}})
          Bind(s, n, v);
        Step(s);
        sqlite3_reset(s);
      }
      ++done;
    }
  }
  for (auto* list2 : {&fetch, &archive, &serial, &list, &send})
    for (auto* s : *list2) sqlite3_finalize(s);
}

// --- the PostgreSQL floor ---------------------------------------------------

// :name to $n outside quotes; "::" stays.
std::string Dollars(const std::string& text, std::vector<std::string>& names) {
  std::string out;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') quoted = !quoted;
    if (!quoted && c == ':' && i + 1 < text.size() && text[i + 1] == ':') {
      out += "::";
      ++i;
      continue;
    }
    if (!quoted && c == ':' && i + 1 < text.size() &&
        (std::isalpha(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '_')) {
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

std::string PgConnInfo(const std::string& connStr) {
  const db::ConnectionString s(connStr);
  return "host=" + s.Get("Host") + " port=" + s.Get("Port") + " dbname=" + s.Get("Database") +
         " user=" + s.Get("User ID") + " client_encoding=GBK";
}

struct TPg {
  PGconn* Conn;
  explicit TPg(const std::string& connStr) : Conn(PQconnectdb(PgConnInfo(connStr).c_str())) {
    if (PQstatus(Conn) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(Conn));
  }
  ~TPg() { PQfinish(Conn); }
  PGresult* Exec(const std::string& sql, const std::vector<std::string>& values) {
    std::vector<const char*> v;
    for (const auto& s : values) v.push_back(s.c_str());
    PGresult* r = PQexecParams(Conn, sql.c_str(), static_cast<int>(v.size()), nullptr, v.data(), nullptr, nullptr, 0);
    const auto st = PQresultStatus(r);
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) throw std::runtime_error(PQresultErrorMessage(r));
    return r;
  }
};

void PgFloor(const test::TTestWorld& world, int threadNO, std::atomic<int>& done) {
  TPg service(world.Service);
  TPg gateway(world.Gateway);
  const auto& pv = StatementTexts(db::Dialect::PostgreSQL);
  std::vector<std::string> listNames, sendNames;
  const std::string list = Dollars(std::string(pv.ListInsert), listNames);
  const std::string send = Dollars(std::string(pv.SendInsert), sendNames);
  const std::string serial(pv.SendSerial);
  while (done < Messages) {
    PGresult* rows = service.Exec(
        "select * from pkg_sms_send.getunsendsms(p_pipe => $1, p_childpipe => $2, p_clientip => $3, p_threadno => "
        "$4, p_segment => $5, p_rowcnt => $6, p_mms => $7, p_specifypipe => $8)",
        {"42", "1", "127.0.0.1", std::to_string(threadNO), "0,1,2,", std::to_string(Batch), "1", "0"});
    for (int r = 0; r < PQntuples(rows); ++r) {
      const std::string serialNo = PQgetvalue(rows, r, 0);
      const std::string mobile = PQgetvalue(rows, r, 2);
      PGresult* s = service.Exec(serial, {});
      const std::string sendSerial = PQgetvalue(s, 0, 0);
      PQclear(s);
      auto values = [&](const std::vector<std::string>& names) {
        std::vector<std::string> v;
        for (const auto& n : names) {
          if (n == "SerialNo")
            v.push_back(sendSerial);
          else if (n == "Expiretime")
            v.push_back("2026-12-31 23:59:59");
          else if (n == "LargeContent")
            v.push_back(std::string(900, 'x'));
          else if (n == "SMContent")
            v.push_back("MMS:" + sendSerial);
          else if (n == "SendTarget")
            v.push_back(mobile);
          else if (n == "RcompleteTimeBegin")
            v.push_back("2026-12-01");
          else if (n == "RcompleteTimeEnd")
            v.push_back("2026-12-31");
          else if (n == "Roadby")
            v.push_back("1");
          else
            v.push_back("8");
        }
        return v;
      };
      PQclear(gateway.Exec(list, values(listNames)));
      PQclear(gateway.Exec(send, values(sendNames)));
      PQclear(service.Exec(
          "select * from pkg_sms_send.sendarchive(p_del => $1, p_serial => $2, p_sendserial => $3, p_order => $4, "
          "p_content => $5, p_user => $6, p_serialmode => $7, p_serialresidual => $8, p_spseqint => $9, p_spseqstr "
          "=> $10, p_adcontent => $11, p_splitcount => $12, p_spstatus => $13)",
          {"1", serialNo, sendSerial, "2", "", "bench", "0", "0", "0", "0", "", "1", "0"}));
      ++done;
    }
    if (PQntuples(rows) == 0) std::this_thread::yield();
    PQclear(rows);
  }
}

using TFloorBody = void (*)(const test::TTestWorld&, int, std::atomic<int>&);

// The floor with one thread and connection pair per worker: seconds until
// every message is archived.
double Floor(const test::TTestWorld& world, int threads, TFloorBody body) {
  Fill(world.Service);
  std::atomic<int> done{0};
  std::atomic<bool> failed{false};
  const auto start = Clock::now();
  std::vector<std::thread> pool;
  for (int k = 1; k <= threads; ++k) {
    pool.emplace_back([&, k] {
      try {
        body(world, k, done);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "floor: %s\n", e.what());
        failed = true;
        done = Messages;
      }
    });
  }
  for (auto& t : pool) t.join();
  if (failed) throw std::runtime_error("the floor failed");
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Report(const char* backend, const std::function<test::TTestWorld(const std::string&)>& make, TFloorBody body) {
  for (int workers : {1, 4, 8}) {
    test::TTempDir floorDir;
    const double floorRate = Messages / Floor(make(floorDir.Path()), workers, body);
    test::TTempDir dir;
    const double rate = Messages / RunWorkers(make(dir.Path()), workers, dir.Path());
    std::printf("%-10s %d worker(s): %8.0f msg/s, floor %8.0f msg/s, ratio %.2f\n", backend, workers, rate, floorRate,
                rate / floorRate);
  }
}

}  // namespace

int main() {
  try {
    Report(
        "SQLite", [](const std::string& dir) { return test::MakeSqliteWorld(dir); }, SqliteFloor);
    if (std::getenv("MMSZOLT_PG_ADMIN") == nullptr) {
      std::printf("PostgreSQL: skipped (MMSZOLT_PG_ADMIN unset; eval \"$(scripts/pg start)\")\n");
      return 0;
    }
    Report(
        "PostgreSQL", [](const std::string&) { return *test::MakePgWorld(); }, PgFloor);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_send: %s\n", e.what());
    return 1;
  }
  return 0;
}
