// Workers of one process each write one SQLite file through their own
// connection; none may lose a statement to "database is locked".
#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "db/db.h"
#include "db/scratch.h"
#include "support/files.h"

namespace mmszolt::db {
namespace {

TEST(SqliteThreads, EightWritersOnOneFile) {
  ::mmszolt::test::TTempDir dir;
  CreateSqliteDatabase(dir.File("shared.db"));
  const std::string text = "Provider=SQLite;Data Source=" + dir.File("shared.db");
  {
    // The block closes this connection before the workers start, so the tables exist and the setup
    // holds nothing open while they compete.
    Connection setup(text);
    setup.Open();
    Query q(setup);
    q.SetSQL("create table counter(worker integer primary key, n integer not null)");
    q.Execute();
    q.SetSQL("create table item(worker integer, seq integer, payload blob)");
    q.Execute();
  }
  constexpr int Threads = 8;
  constexpr int Rows = 200;
  // The count must equal the number of threads started, or arrive_and_wait would never return.
  std::latch start(Threads);
  std::mutex errorsLock;
  std::vector<std::string> errors;
  std::vector<std::thread> workers;
  for (int w = 0; w < Threads; ++w) {
    workers.emplace_back([&, w] {
      try {
        // Waiting comes before anything that can throw: a worker failing earlier would leave the
        // other seven blocked for good.
        start.arrive_and_wait();  // all open at once: the journal switch races too
        Connection conn(text);
        conn.Open();
        Query q(conn);
        q.SetSQL("insert into counter(worker, n) values(:w, 0)");
        q.SetInteger("w", w);
        q.Execute();
        for (int i = 0; i < Rows; ++i) {
          q.SetSQL("insert into item(worker, seq, payload) values(:w, :i, :p)");
          q.SetInteger("w", w);
          q.SetInteger("i", i);
          q.SetBytes("p", std::string(64, static_cast<char>(w)));
          q.Execute();
          q.SetSQL("update counter set n = n + 1 where worker = :w");  // reads and writes
          q.SetInteger("w", w);
          q.Execute();
          q.SetSQL("select count(*) as c from item where worker = :w");
          q.SetInteger("w", w);
          q.Open();
          // After the insert with i = 0 the worker must count 1 row, after i = 199 it must count
          // 200; the other workers' rows are filtered out.
          if (q.FieldByName("c").AsInteger() != i + 1) throw Error("own rows missing");
        }
      } catch (const std::exception& e) {
        // An exception leaving a thread function would terminate the whole test program, so its
        // text is collected under the lock and judged on the main thread.
        std::lock_guard lock(errorsLock);
        errors.emplace_back(e.what());
      }
    });
  }
  // Once all threads are joined, errors can be read without the lock.
  for (auto& t : workers) t.join();
  ASSERT_TRUE(errors.empty()) << errors.size() << " workers failed, first: " << errors.front();

  Connection check(text);
  check.Open();
  Query q(check);
  q.SetSQL("select count(*) as c, count(distinct worker) as w from item");
  q.Open();
  // 8 workers with 200 rows each make 1600.
  EXPECT_EQ(q.FieldByName("c").AsInteger(), Threads * Rows);
  EXPECT_EQ(q.FieldByName("w").AsInteger(), Threads);
  q.SetSQL("select min(n) as lo, max(n) as hi from counter");
  q.Open();
  // Lowest and highest both being 200 means that no worker's counter missed an increment.
  EXPECT_EQ(q.FieldByName("lo").AsInteger(), Rows);
  EXPECT_EQ(q.FieldByName("hi").AsInteger(), Rows);
}

}  // namespace
}  // namespace mmszolt::db
