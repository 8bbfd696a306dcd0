// Several workers of one process against one service and one gateway
// database, each with its own connections.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "db/statements.h"
#include "world.h"

namespace mmszolt::test {
namespace {

// Runs body(i) on n threads released together; rethrows the first failure.
template <typename Body>
void RunTogether(int n, Body body) {
  // Each thread arrives once and waits for the other n - 1, so no body begins before the last
  // thread has been created; with n = 4 the first three block until the fourth arrives.
  std::latch start(n);
  // Sized before any thread starts, with one slot per thread, so the threads write to different
  // elements and need no lock.
  std::vector<std::exception_ptr> errors(n);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      try {
        body(i);
      } catch (...) {
        // An exception that left the thread's function would end the process, so it is parked here
        // and rethrown on the calling thread.
        errors[i] = std::current_exception();
      }
    });
  }
  for (auto& t : threads) t.join();
  // The joins come first because destroying a joinable std::thread terminates the process. Slots
  // are read by index, so with several failures the lowest i is reported, not the earliest in
  // time.
  for (auto& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

// The serials of one claim of up to rowcnt messages of channel 1, as worker threadNo.
std::vector<std::int64_t> Claim(db::Connection& conn, int rowcnt, int threadNo) {
  // Callers vary just the batch size and the worker number; the other values are fixed, so all
  // claims compete for the same rows.
  db::StoredProc fetch(conn, "pkg_sms_send.getUnsendSms");
  fetch.AddText("p_pipe", 10, "42");
  fetch.AddText("p_childPipe", 10, "1");
  fetch.AddText("p_clientip", 50, "10.0.0.7");
  fetch.AddText("p_threadno", 10, std::to_string(threadNo));
  fetch.AddText("p_segment", 10, "0,1,2,");
  fetch.AddInteger("p_rowcnt", 20, rowcnt);
  fetch.AddText("p_mms", 10, "1");
  fetch.AddText("p_specifypipe", 10, "0");
  fetch.Open();
  std::vector<std::int64_t> serials;
  // An empty result gives an empty vector, which callers read as "nothing left to claim".
  for (; !fetch.Eof(); fetch.Next()) serials.push_back(fetch.FieldByName("l_serialno").AsInteger());
  return serials;
}

using Concurrency = WorldTest;

TEST_P(Concurrency, WorkersFetchingAtOnceNeverGetTheSameMessage) {
  constexpr int kMessages = 200;
  constexpr int kWorkers = 4;
  std::vector<std::int64_t> all;
  for (int i = 0; i < kMessages; ++i) {
    TPendingMms mms;
    mms.Carrier = i % 3;
    // The check below sorts the claimed serials but not this list, so it relies on serials rising
    // in the order of insertion.
    all.push_back(AddPendingMms(World.Service, mms));
  }
  std::vector<std::vector<std::int64_t>> got(kWorkers);
  RunTogether(kWorkers, [&](int w) {
    db::Connection conn(World.Service);
    conn.Open();
    // With at most 5 per claim, the 200 messages need at least 40 non-empty claims, spread over
    // the four workers.
    for (;;) {
      const std::vector<std::int64_t> batch = Claim(conn, 5, w + 1);
      if (batch.empty()) break;
      got[w].insert(got[w].end(), batch.begin(), batch.end());
    }
  });
  std::vector<std::int64_t> handedOut;
  for (const auto& g : got) handedOut.insert(handedOut.end(), g.begin(), g.end());
  std::sort(handedOut.begin(), handedOut.end());
  // Comparing the whole lists finds both faults: a message handed out twice adds an entry, and one
  // never handed out leaves a gap.
  EXPECT_EQ(handedOut, all);  // each message exactly once
  // Each row records the worker that got it.
  for (const auto& row : ReadPending(World.Service)) {
    // Claims were made as w + 1, so one is taken off to get back to the index in got.
    const int w = std::stoi(row.ThreadNo) - 1;
    EXPECT_NE(std::find(got[w].begin(), got[w].end(), row.SerialNo), got[w].end()) << row.SerialNo;
  }
}

// Rows another claim holds (locked, not yet committed) are passed over, not
// waited for: the claim comes back at once with a full batch of the others.
// A claim that waited would run into the lock timeout set here.
TEST_P(Concurrency, AClaimPassesOverRowsAnotherClaimHolds) {
  if (GetParam() == TBackend::SQLite) GTEST_SKIP() << "SQLite has no row locks: its claims run one at a time";
  std::vector<std::int64_t> all;
  for (int i = 0; i < 10; ++i) all.push_back(AddPendingMms(World.Service, {}));
  // The backend with the Oracle dialect is MariaDB, so transaction and timeout need its syntax.
  const bool maria = OracleDialect(GetParam());
  db::Connection holder(World.Service);
  db::Query hold(holder);
  hold.SetParamCheck(false);
  hold.SetSQL(maria ? "start transaction" : "begin");
  hold.Execute();
  hold.SetSQL("select l_serialno from t_mms_send where l_serialno <= " + std::to_string(all[4]) + " for update");
  hold.Open();
  // Five of the ten rows must really be locked; with fewer, the claims below would prove nothing.
  ASSERT_EQ(hold.RecordCount(), 5u);
  db::Query timeout(Service);
  timeout.SetParamCheck(false);
  timeout.SetSQL(maria ? "set session innodb_lock_wait_timeout = 5" : "set lock_timeout = '5s'");
  timeout.Execute();

  EXPECT_EQ(Claim(Service, 5, 1), std::vector<std::int64_t>(all.begin() + 5, all.end()));
  EXPECT_TRUE(Claim(Service, 5, 1).empty());
  // The rollback frees the locks and leaves the rows unclaimed, so worker 2 can then get the first
  // five.
  hold.Close();
  hold.SetSQL("rollback");
  hold.Execute();
  EXPECT_EQ(Claim(Service, 5, 2), std::vector<std::int64_t>(all.begin(), all.begin() + 5));
}

TEST_P(Concurrency, SendSerialsOfParallelWorkersAreDistinct) {
  constexpr int kWorkers = 4;
  constexpr int kEach = 50;
  std::vector<std::vector<std::int64_t>> got(kWorkers);
  RunTogether(kWorkers, [&](int w) {
    db::Connection conn(World.Service);
    conn.Open();
    db::Query q(conn);
    q.SetParamCheck(false);
    for (int i = 0; i < kEach; ++i) {
      q.SetSQL(std::string(StatementTexts(Dialect()).SendSerial));
      q.Open();
      got[w].push_back(std::stoll(q.FieldByIndex(0).AsString()));
    }
  });
  // The set drops repeats, so its size reaches 4 * 50 = 200 just when no serial came twice, within
  // a worker or between two.
  std::set<std::int64_t> distinct;
  for (const auto& g : got) distinct.insert(g.begin(), g.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kWorkers * kEach));
}

// Without any lock between the writers: each upload's own statement gives
// back its row's serial.
TEST_P(Concurrency, EveryUploadReadsBackItsOwnSerial) {
  constexpr int kWorkers = 8;
  constexpr int kEach = 200;
  const TStatementTexts& texts = StatementTexts(Dialect());
  std::vector<std::map<std::int64_t, std::string>> got(kWorkers);
  RunTogether(kWorkers, [&](int w) {
    db::Connection conn(World.Gateway);
    conn.Open();
    db::Query blob(conn);
    for (int i = 0; i < kEach; ++i) {
      // The explicit length 2 keeps the leading zero byte, at which a plain literal would end.
      // Worker and index make each content unique, so a serial belonging to another upload shows
      // up as wrong bytes.
      const std::string bytes = std::string("\0\xff", 2) + "worker " + std::to_string(w) + " blob " + std::to_string(i);
      blob.Close();
      blob.SetSQL(std::string(texts.BlobUploadReturning));
      blob.SetBytes("bContent", bytes);
      std::int64_t no = 0;
      if (Dialect() == db::Dialect::Oracle) {
        blob.SetOutput("out", 20);  // Oracle's returning ... into
        blob.Execute();
        no = std::stoll(blob.OutputText("out").value_or("0"));
      } else {
        blob.Open();
        no = std::stoll(blob.FieldByName("SerialNo").AsString());
      }
      EXPECT_TRUE(got[w].emplace(no, bytes).second) << "serial " << no << " read back twice";
    }
  });
  std::map<std::int64_t, std::string> stored;
  for (const auto& row : QuerySql(World.Gateway, "select SerialNo, Content from SM_MMS_Blob")) {
    stored[std::stoll(*row.at(0))] = row.at(1).value_or("");
  }
  ASSERT_EQ(stored.size(), static_cast<std::size_t>(kWorkers * kEach));
  std::size_t checked = 0;
  for (const auto& g : got) {
    for (const auto& [no, bytes] : g) {
      // An unknown serial makes operator[] add an empty entry, which fails this comparison and
      // also makes stored larger than checked.
      EXPECT_EQ(stored[no], bytes) << "serial " << no;
      ++checked;
    }
  }
  EXPECT_EQ(checked, stored.size());
}

MMSZOLT_BOTH_BACKENDS(Concurrency);

}  // namespace
}  // namespace mmszolt::test
