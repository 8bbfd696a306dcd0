// A batch on PostgreSQL goes as one pipeline: a failure inside it belongs to
// its own step, and the steps after it meet what they would meet run alone,
// with real faults: the session ended from outside before the batch, the
// session ending itself in the middle of the pipeline, statements the server
// dropped (DEALLOCATE ALL) under a batch. What the batch does meanwhile runs
// while its steps are on the server.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "common/stringmgr.h"
#include "db/db.h"
#include "db/scratch.h"

namespace mmszolt::db {
namespace {

class PgPipeline : public testing::Test {
 protected:
  void SetUp() override {
    const auto admin = test::PgAdmin();
    if (!admin) {
      if (test::RequirePg()) FAIL() << "MMSZOLT_PG_ADMIN is not set (CI=true): start scripts/pg first";
      GTEST_SKIP() << "*** PostgreSQL tests SKIPPED: MMSZOLT_PG_ADMIN is not set (eval \"$(scripts/pg start)\") ***";
    }
    Scratch = std::make_unique<test::ScratchPg>(*admin);
    Other.SetConnectionString(Scratch->ConnectionString());
    Other.Open();
    Exec(Other, "create table t(id bigint primary key, txt text)");
  }

  static void Exec(Connection& conn, const std::string& sql) {
    Query q(conn);
    q.SetParamCheck(false);
    q.SetSQL(sql);
    q.Execute();
  }

  static std::string One(Connection& conn, const std::string& sql) {
    Query q(conn);
    q.SetParamCheck(false);
    q.SetSQL(sql);
    q.Open();
    return q.FieldByIndex(0).AsString();
  }

  static void SetInsert(Query& q, int id) {
    q.SetSQL("insert into t(id, txt) values(:id, 'x') returning id");
    q.SetInteger("id", id);
  }

  // Ends the connection's server session from the other connection.
  void EndSession(Connection& victim) {
    const std::string pid = One(victim, "select pg_backend_pid()");
    ASSERT_EQ(One(Other, "select pg_terminate_backend(" + pid + ", 5000)"), "t");
  }

  struct TFailure {
    std::string Text;
    bool Lost = false;
  };
  static TFailure FailureOf(const Batch& batch, std::size_t step) {
    try {
      batch.Rethrow(step);
    } catch (const Error& e) {
      return {e.what(), e.ConnectionLost()};
    }
    return {};
  }

  std::unique_ptr<test::ScratchPg> Scratch;
  Connection Other;
};

// Two statements on a session ended from outside fail as they fail when run
// one by one: the first with the server's word, the second finding no
// connection, both flagged lost.
TEST_F(PgPipeline, EndedSessionFailsEachStepAsAlone) {
  std::string aloneFirst, aloneSecond;
  {
    Connection alone(Scratch->ConnectionString());
    alone.Open();
    EndSession(alone);
    Query a(alone), b(alone);
    SetInsert(a, 1);
    SetInsert(b, 2);
    try {
      a.Open();
      FAIL() << "a statement on an ended session ran";
    } catch (const Error& e) {
      EXPECT_TRUE(e.ConnectionLost()) << e.what();
      aloneFirst = e.what();
    }
    try {
      b.Open();
      FAIL() << "a statement on an ended session ran";
    } catch (const Error& e) {
      EXPECT_TRUE(e.ConnectionLost()) << e.what();
      aloneSecond = e.what();
    }
  }
  Connection conn(Scratch->ConnectionString());
  conn.Open();
  EndSession(conn);
  Query a(conn), b(conn);
  SetInsert(a, 1);
  SetInsert(b, 2);
  Batch batch(conn);
  batch.Add(a);
  batch.Add(b);
  batch.Run();
  const TFailure first = FailureOf(batch, 0);
  const TFailure second = FailureOf(batch, 1);
  EXPECT_TRUE(first.Lost) << first.Text;
  EXPECT_TRUE(second.Lost) << second.Text;
  EXPECT_EQ(first.Text, aloneFirst);
  EXPECT_EQ(second.Text, aloneSecond);
  EXPECT_FALSE(conn.Connected());
  EXPECT_EQ(One(Other, "select count(*) from t"), "0");
}

// The session ends itself in the middle of the pipeline: the step before
// committed, the step that ended it and the one after it failed lost, and the
// one after it left nothing.
TEST_F(PgPipeline, SessionEndingInsideThePipeline) {
  Connection conn(Scratch->ConnectionString());
  conn.Open();
  for (int warm = 0; warm < 2; ++warm) {  // the insert prepared, as in a worker
    Query q(conn);
    SetInsert(q, 100 + warm);
    q.Open();
  }
  Query before(conn), end(conn), after(conn);
  SetInsert(before, 1);
  end.SetSQL("select pg_terminate_backend(pg_backend_pid())");
  SetInsert(after, 2);
  Batch batch(conn);
  batch.Add(before);
  batch.Add(end);
  batch.Add(after);
  batch.Run();
  EXPECT_FALSE(batch.Failed(0));
  ASSERT_TRUE(before.IsOpen());
  EXPECT_EQ(before.FieldByIndex(0).AsInteger(), 1);
  const TFailure ended = FailureOf(batch, 1);
  const TFailure next = FailureOf(batch, 2);
  EXPECT_TRUE(ended.Lost) << ended.Text;
  EXPECT_TRUE(next.Lost) << next.Text;
  EXPECT_TRUE(TDBErrorType::IsConnectionLost(next.Text)) << next.Text;
  EXPECT_FALSE(conn.Connected());
  EXPECT_EQ(One(Other, "select string_agg(id::text, ',' order by id) from t"), "1,100,101");
  // The reopened connection prepares its statements anew.
  conn.Open();
  Query again(conn);
  SetInsert(again, 3);
  again.Open();
  EXPECT_EQ(again.FieldByIndex(0).AsInteger(), 3);
}

// A statement the server no longer has is prepared again, as alone; a step
// the server refuses (a duplicate key) takes nothing from the next.
TEST_F(PgPipeline, DroppedStatementsAndRefusedStepInsideABatch) {
  Connection conn(Scratch->ConnectionString());
  conn.Open();
  for (int round = 0; round < 3; ++round) {
    if (round == 2) Exec(conn, "deallocate all");
    Query a(conn), dup(conn), b(conn);
    SetInsert(a, round * 10 + 1);
    SetInsert(dup, round * 10 + 1);
    SetInsert(b, round * 10 + 2);
    Batch batch(conn);
    batch.Add(a);
    batch.Add(dup);
    batch.Add(b);
    batch.Run();
    EXPECT_FALSE(batch.Failed(0)) << FailureOf(batch, 0).Text;
    const TFailure refused = FailureOf(batch, 1);
    EXPECT_NE(refused.Text.find("duplicate key"), std::string::npos) << refused.Text;
    EXPECT_FALSE(refused.Lost);
    EXPECT_FALSE(batch.Failed(2)) << FailureOf(batch, 2).Text;
    ASSERT_TRUE(b.IsOpen());
    EXPECT_EQ(b.FieldByIndex(0).AsInteger(), round * 10 + 2);
  }
  EXPECT_EQ(One(Other, "select count(*) from t"), "6");
}

// A single step held up on the server by a lock of the other connection:
// meanwhile finds it waiting there, and only then lets it go on.
TEST_F(PgPipeline, MeanwhileRunsWhileTheStepIsOnTheServer) {
  Connection conn(Scratch->ConnectionString());
  conn.Open();
  const std::string pid = One(conn, "select pg_backend_pid()");
  ASSERT_EQ(One(Other, "select pg_advisory_lock(4242)"), "");
  Query held(conn);
  held.SetParamCheck(false);
  held.SetSQL("select pg_advisory_xact_lock(4242), 7 as seven");
  Batch batch(conn);
  batch.Add(held);
  bool seenWaiting = false;
  batch.Run([&] {
    const std::string waiting =
        "select count(*) from pg_locks where locktype = 'advisory' and not granted and pid = " + pid;
    for (int i = 0; i < 500 && !seenWaiting; ++i) {
      seenWaiting = One(Other, waiting) == "1";
      if (!seenWaiting) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    One(Other, "select pg_advisory_unlock(4242)");
  });
  EXPECT_TRUE(seenWaiting) << "meanwhile ran before the step reached the server";
  ASSERT_FALSE(batch.Failed(0));
  EXPECT_EQ(held.FieldByName("seven").AsString(), "7");
  EXPECT_EQ(One(conn, "select 1"), "1") << "the connection left pipeline mode";
}

}  // namespace
}  // namespace mmszolt::db
