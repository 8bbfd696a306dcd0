// Failure reports per second through one failure-report worker on PostgreSQL,
// its fixed pauses set to zero by the clock, against a floor measured in the
// same run: a minimal libpq client issuing the same statements (the failed-row
// select of at most 50 rows, then per row the doFail call and the mark) over
// one connection pair, the select and the call prepared once. The ratio is
// worker / floor; each side starts from the same fresh pair of databases.
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "db/db.h"
#include "db/statements.h"
#include "mmszolt/clock.h"
#include "mmszolt/format.h"
#include "mmszolt/host.h"
#include "mmszolt/logsink.h"
#include "report/receivethread.h"
#include "support/testdb.h"

using namespace mmszolt;
using Clock = std::chrono::steady_clock;

namespace {

// Both sides must handle exactly this many rows: RunWorker waits until FailCount reaches it and
// RunFloor loops until it has reported as many. At 50 rows or fewer per select this takes at least
// 60 selects.
constexpr int Rows = 3000;
// Stored as pad3 of the filled rows and used as the worker's SpecialCode and as the floor's select
// parameter. The three must agree, or the select finds nothing to report.
constexpr const char* Code = "10657";

class TZeroClock : public TClock {
 public:
  TTimePoint Now() override { return std::chrono::system_clock::now(); }
  // The requested duration is ignored; yielding lets other threads run while the worker polls
  // without a pause.
  void Sleep(std::chrono::milliseconds) override { std::this_thread::yield(); }
};

// Row g = 7 gets the target 13900000007, the content MMS:7 and the pad4 value 7. Format takes Code
// for %s and Rows for %d, in the order they stand in the text. pad5 is not set here; Done later
// counts the rows where it is DONE.
void Fill(const std::string& gateway) {
  test::ExecSql(gateway,
                Format("insert into sm_unsent_sm_list (serviceid, smcontent, sendtarget, priority, "
                       "requesttime, failreason, pad3, pad4) select 'T0001', 'MMS:' || g, '139' || lpad(g::text, "
                       "8, '0'), '1', timestamp '2012-06-28 10:20:30', 'failed', '%s', g::text from "
                       "generate_series(1, %d) g",
                       Code, Rows));
}

std::int64_t Done(const std::string& gateway) {
  return std::stoll(*test::QuerySql(gateway, "select count(*) from sm_unsent_sm_list where pad5 = 'DONE'")[0][0]);
}

// The locals that host, cfg and clock stand for are used by the worker through pointers and
// references, so they are declared before it and outlive it, also when an exception unwinds the
// function.
double RunWorker(const test::TTestWorld& world, const std::string& dir) {
  TLogSink sink;
  sink.FileWriter.LogDir = dir + "/log";
  sink.FileWriter.DailyFiles = true;
  db::Connection hostConn(world.Service);
  TUserRecord user{"bench"};
  TdmCall dm{&hostConn, nullptr};
  THostContext host{&user, &dm, &sink, nullptr};
  config::TMMSZOLTConfig cfg(dir + "/MMSZOLT.ini");
  auto& item = *cfg.Pipes.Add();
  item.PipeNO = 1;
  item.ConnStr = world.Gateway;
  item.ProcessFail = true;
  item.SpecialCode = Code;
  item.SpStatus = true;
  cfg.Save();
  Fill(world.Gateway);
  TZeroClock clock;
  // The clock starts before the worker is constructed, so its start-up counts, just as RunFloor
  // counts its connecting and preparing. Filling the table stays outside the time on both sides.
  const auto start = Clock::now();
  auto worker = std::make_unique<report::TMMSZOLTReceiveThread>(host, cfg, item, clock);
  while (worker->FailCount() < Rows) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The time is already taken, so stopping the worker is not measured. It is destroyed before Done
  // counts the marked rows.
  worker.reset();
  if (Done(world.Gateway) != Rows) throw std::runtime_error("the worker left rows unmarked");
  (void)sink.Queue.Drain();
  return seconds;
}

// libpq's own form of a layer connection string.
std::string Conninfo(const std::string& connStr) {
  const db::ConnectionString s(connStr);
  return "host=" + s.Get("Host") + " port=" + s.Get("Port") + " dbname=" + s.Get("Database") +
         " user=" + s.Get("User ID") + " password=" + s.Get("Password") + " client_encoding=GBK";
}

using TConn = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using TResult = std::unique_ptr<PGresult, decltype(&PQclear)>;

TConn Connect(const std::string& connStr) {
  // PQconnectdb hands back a connection object even when connecting fails. The unique_ptr owns it
  // before the status is tested, so it is finished on the throw too, after the message was copied
  // into the exception.
  TConn conn(PQconnectdb(Conninfo(connStr).c_str()), PQfinish);
  if (PQstatus(conn.get()) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn.get()));
  return conn;
}

// Takes ownership of the result and frees it when it throws. A null result has the status
// PGRES_FATAL_ERROR, so it ends in the exception as well.
TResult Check(PGconn* conn, PGresult* result) {
  TResult r(result, PQclear);
  const auto status = PQresultStatus(r.get());
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) throw std::runtime_error(PQerrorMessage(conn));
  return r;
}

double RunFloor(const test::TTestWorld& world) {
  Fill(world.Gateway);
  const auto start = Clock::now();
  TConn gateway = Connect(world.Gateway);
  TConn service = Connect(world.Service);
  std::string select(StatementTexts(db::Dialect::PostgreSQL).FailSelect);
  // 12 is the length of ":SpecialCode" with its colon. Only the first occurrence is replaced; if
  // the text no longer holds the name, find returns npos and replace throws.
  select.replace(select.find(":SpecialCode"), 12, "$1");
  Check(gateway.get(), PQprepare(gateway.get(), "fail", select.c_str(), 1, nullptr));
  Check(service.get(),
        PQprepare(service.get(), "dofail",
                  "select * from pkg_sms_up.dofail(p_taskcode => $1, p_mobile => $2, p_content => $3, p_sendtime => "
                  "$4, p_reporttime => $5, p_errorcode => $6, p_errorinfo => $7, p_pipe => $8, p_sendserial => $9)",
                  9, nullptr));
  std::string mark(StatementTexts(db::Dialect::PostgreSQL).FailMark);
  // 9 is the length of ":SerialNo" with its colon.
  mark.replace(mark.find(":SerialNo"), 9, "$1");
  Check(gateway.get(), PQprepare(gateway.get(), "mark", mark.c_str(), 1, nullptr));
  int reported = 0;
  // Each pass marks the rows it fetched, so the next select brings others. An empty result does
  // not end the loop, only the count does.
  while (reported < Rows) {
    const char* code = Code;
    TResult rows = Check(gateway.get(), PQexecPrepared(gateway.get(), "fail", 1, &code, nullptr, nullptr, 0));
    const int n = PQntuples(rows.get());
    const int serialno = PQfnumber(rows.get(), "serialno"), serviceid = PQfnumber(rows.get(), "serviceid"),
              target = PQfnumber(rows.get(), "sendtarget"), content = PQfnumber(rows.get(), "smcontent"),
              reason = PQfnumber(rows.get(), "failreason"), pad4 = PQfnumber(rows.get(), "pad4");
    for (int i = 0; i < n; ++i) {
      // The order follows $1 to $9 of the prepared call. The pointers lead into rows, which lives
      // until the end of this pass, and an SQL null arrives here as an empty string.
      const char* values[9] = {PQgetvalue(rows.get(), i, serviceid),
                               PQgetvalue(rows.get(), i, target),
                               PQgetvalue(rows.get(), i, content),
                               "20120628102030",
                               "20261223120000",
                               "",
                               PQgetvalue(rows.get(), i, reason),
                               "1",
                               PQgetvalue(rows.get(), i, pad4)};
      // The call comes before the mark, and each is a transaction of its own on its own
      // connection, so a row is marked only once its report has gone through.
      Check(service.get(), PQexecPrepared(service.get(), "dofail", 9, values, nullptr, nullptr, 0));
      const char* serial = PQgetvalue(rows.get(), i, serialno);
      Check(gateway.get(), PQexecPrepared(gateway.get(), "mark", 1, &serial, nullptr, nullptr, 0));
      ++reported;
    }
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  try {
    // Only a probe: the databases made here are not used, and each round makes its own.
    if (!test::MakePgWorld()) {
      std::fprintf(stderr, "no PostgreSQL: run eval \"$(scripts/pg start)\" first\n");
      return 2;
    }
    std::printf("%-8s %8s %12s %10s\n", "run", "rows", "rows/s", "ratio");
    for (int round = 1; round <= 3; ++round) {
      const test::TTempDir dir;
      const auto workerWorld = test::MakePgWorld();
      const double worker = RunWorker(*workerWorld, dir.Path());
      const auto floorWorld = test::MakePgWorld();
      const double floor = RunFloor(*floorWorld);
      std::printf("%-8s %8d %12.0f %10s\n", ("floor " + std::to_string(round)).c_str(), Rows, Rows / floor, "1.00");
      // floor and worker are seconds, so their quotient is the worker's rate over the floor's: 2 s
      // for the floor and 4 s for the worker print 0.50.
      std::printf("%-8s %8d %12.0f %10.2f\n", ("worker " + std::to_string(round)).c_str(), Rows, Rows / worker,
                  floor / worker);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_failure: %s\n", e.what());
    return 1;
  }
  return 0;
}
