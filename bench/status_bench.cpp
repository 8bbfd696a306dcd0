// Whether scraping the status page slows the send workers: messages per second
// through one channel's workers while a client scrapes /metrics and /status
// back to back, against the same run with the status server idle, alternated
// in one process. The ratio (scraped / idle) is the figure; 1.0 is no effect.
//
// Environment: MMSZOLT_PG_ADMIN (from scripts/pg) adds PostgreSQL rows;
// MMSZOLT_BENCH_ROUNDS (default 3) pairs per row.
#include <httplib.h>

#include <algorithm>
#include <atomic>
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
#include "mmszolt/clock.h"
#include "mmszolt/host.h"
#include "mmszolt/logsink.h"
#include "send/sendthread.h"
#include "status/status.h"
#include "support/testdb.h"

using namespace mmszolt;
using SteadyClock = std::chrono::steady_clock;

namespace {

// The run ends when the archive holds this many rows, so the number filled in and the number
// waited for have to stay the same constant.
constexpr int Messages = 600;
constexpr int Workers = 2;

// Takes the workers' pauses out of the measurement: a Sleep on this clock only yields the
// processor, whatever length was asked for, while Now still gives real time.
class TZeroClock : public TClock {
 public:
  TTimePoint Now() override { return std::chrono::system_clock::now(); }
  void Sleep(std::chrono::milliseconds) override { std::this_thread::yield(); }
};

// Reads the first column of the first row as a number. No row, or a null there, counts as 0; text
// that is not a number makes std::stoll throw.
std::int64_t Count(const std::string& connStr, const std::string& sql) {
  const auto rows = test::QuerySql(connStr, sql);
  return rows.empty() || !rows[0][0] ? 0 : std::stoll(*rows[0][0]);
}

// Queues all messages with one insert-select, the content bound once for every row. Both dialects
// build the same distinct numbers: row 7 becomes 13900000007 and row 600 becomes 13900000600, the
// counter padded to eight digits after 139.
void Fill(const test::TTestWorld& world, bool pg) {
  const std::string columns =
      "insert into t_mms_send (l_childpipe, l_carrier, l_state, c_taskcode, c_mobile, c_subject, c_priority, "
      "c_limmitdatebegin, c_limmitdateend, l_limmittimebegin, l_limmittimeend, d_createdate, b_mmscontent) ";
  const std::string rows =
      pg ? "select 1, 0, 0, 'T0001', '139' || lpad(g::text, 8, '0'), 's', '1', '2026-12-01', '2026-12-31', 8, 22, "
           "'2012-06-28 10:20:30', $1::bytea from generate_series(1, " +
               std::to_string(Messages) + ") g"
         : "with recursive g(n) as (select 1 union all select n + 1 from g where n < " + std::to_string(Messages) +
               ") select 1, 0, 0, 'T0001', '139' || substr('0000000' || n, -8), 's', '1', '2026-12-01', "
               "'2026-12-31', 8, 22, '2012-06-28 10:20:30', $1 from g";
  test::ExecSqlArgs(world.Service, columns + rows, {test::Bytes(test::TextFrame("status bench message"))});
}

// Both figures are rates over the timed stretch; Scrapes is cut to a whole number per second and
// stays 0 in an idle run.
struct TResult {
  double PerSecond = 0;
  int Scrapes = 0;
};

// Measures one run in the given world. The queue is filled before the clock starts, so the inserts
// don't count, and the archive table must start without rows because the end is judged by its
// total.
TResult RunOnce(const test::TTestWorld& world, bool pg, bool scrape, const std::string& dir) {
  Fill(world, pg);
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
  item.SendThreadCnt = Workers;
  item.ScanSendSep = 0;
  item.FetchCnt = 50;
  item.SpecialCode = "10657";
  cfg.Save();
  // The server exists in idle runs too, so the two kinds of run differ only in the client. Port 0
  // lets the system pick a free port, which the scraper then asks for.
  status::TStatusServer server({"127.0.0.1", 0}, world.Service, "bench");
  std::atomic<bool> stop{false};
  std::atomic<int> scrapes{0};
  std::thread scraper;
  if (scrape) {
    scraper = std::thread([&] {
      httplib::Client client("127.0.0.1", server.Port());
      while (!stop) {
        // One scrape is a pair of answered requests. If /metrics gets no response, /status isn't
        // requested and the pair isn't counted.
        if (client.Get("/metrics") && client.Get("/status")) ++scrapes;
      }
    });
  }
  TZeroClock zero;
  const auto start = SteadyClock::now();
  std::vector<std::unique_ptr<send::TMMSZOLTSendThread>> threads;
  for (int k = 1; k <= Workers; ++k)
    threads.push_back(std::make_unique<send::TMMSZOLTSendThread>(host, cfg, 1, k, zero));
  // Polling every 5 ms adds at most about that much, plus one count query, to the measured time.
  while (Count(world.Service, "select count(*) from t_mms_sendarchive") < Messages) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (SteadyClock::now() - start > std::chrono::minutes(5)) throw std::runtime_error("the run did not end");
  }
  // Taken before the scraper and workers are stopped, so that shutdown doesn't lower the rate.
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  stop = true;
  if (scraper.joinable()) scraper.join();
  // Every worker is told to end before clear() destroys the first, so none waits for another's
  // destruction to hear of it.
  for (auto& t : threads) t->Terminate();
  threads.clear();
  (void)sink.Queue.Drain();
  return {Messages / seconds, static_cast<int>(scrapes / seconds)};
}

// Runs the idle and scraped pair for each round and prints one table line. The function passed as
// make is called before each run, not once per row.
void Row(const char* backend, const std::function<test::TTestWorld(const std::string&)>& make, bool pg, int rounds) {
  std::vector<double> ratios;
  int scrapesPerSecond = 0;
  double idle = 0;
  for (int round = 0; round < rounds; ++round) {
    TResult runs[2];
    // Alternate which goes first, so that a drifting machine favours neither.
    for (int k = 0; k < 2; ++k) {
      // Round 0 runs idle then scraped, round 1 scraped then idle, and so on.
      const bool scrape = (k + round) % 2 == 1;
      test::TTempDir tmp;
      const test::TTestWorld world = make(tmp.Path());
      runs[scrape ? 1 : 0] = RunOnce(world, pg, scrape, tmp.Path());
      std::fprintf(stderr, "%s round %d %s: %.0f msg/s, %d scrapes/s\n", backend, round + 1,
                   scrape ? "scraped" : "idle", runs[scrape ? 1 : 0].PerSecond, runs[scrape ? 1 : 0].Scrapes);
    }
    // Each scraped run is divided by the idle run of its own round, so slow drift between rounds
    // largely cancels out. The idle column is a mean over the rounds, the scrape column the
    // highest rate.
    ratios.push_back(runs[1].PerSecond / runs[0].PerSecond);
    scrapesPerSecond = std::max(scrapesPerSecond, runs[1].Scrapes);
    idle += runs[0].PerSecond / rounds;
  }
  // Sorting puts minimum, median and maximum at fixed places: of 3 ratios the median is index 1,
  // of 4 it is index 2, the upper middle one. At least one round is needed for front() to be
  // valid.
  std::sort(ratios.begin(), ratios.end());
  std::printf("| %-10s | %7.0f | %8d | %.2f | %.2f | %.2f |\n", backend, idle, scrapesPerSecond, ratios.front(),
              ratios[ratios.size() / 2], ratios.back());
}

}  // namespace

int main() {
  try {
    const char* roundsText = std::getenv("MMSZOLT_BENCH_ROUNDS");
    // Text that isn't a number reads as 0 and is raised to 1 round.
    const int rounds = roundsText != nullptr ? std::max(1, std::atoi(roundsText)) : 3;
    std::printf("%d messages, %d send workers, pauses removed; ratio = msg/s while scraped / msg/s idle\n\n", Messages,
                Workers);
    std::printf("| backend    | idle msg/s | scrapes/s | ratio min | median | max |\n|---|---|---|---|---|---|\n");
    Row(
        "SQLite", [](const std::string& dir) { return test::MakeSqliteWorld(dir); }, false, rounds);
    // This first call only finds out whether PostgreSQL can be used; each run then makes its own
    // call.
    if (test::MakePgWorld())
      Row(
          "PostgreSQL", [](const std::string&) { return *test::MakePgWorld(); }, true, rounds);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_status: %s\n", e.what());
    return 1;
  }
}
