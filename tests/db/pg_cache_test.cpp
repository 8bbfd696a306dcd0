// The PostgreSQL backend keeps each connection's prepared statements: reuse
// must never show old rows or an old table shape, and a lost or reopened
// connection must not reach for statements its server session no longer has.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/stringmgr.h"
#include "db/db.h"
#include "db/scratch.h"

namespace mmszolt::db {
namespace {

class PgCache : public testing::Test {
 protected:
  void SetUp() override {
    const auto admin = test::PgAdmin();
    if (!admin) {
      if (test::RequirePg()) FAIL() << "MMSZOLT_PG_ADMIN is not set (CI=true): start scripts/pg first";
      GTEST_SKIP() << "*** PostgreSQL tests SKIPPED: MMSZOLT_PG_ADMIN is not set (eval \"$(scripts/pg start)\") ***";
    }
    Scratch = std::make_unique<test::ScratchPg>(*admin);
    A.SetConnectionString(Scratch->ConnectionString());
    B.SetConnectionString(Scratch->ConnectionString());
    A.Open();
    B.Open();
    Exec(B, "create table t(id bigint, txt text)");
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

  static std::int64_t CountFrom(Connection& conn, std::int64_t min) {
    Query q(conn);
    q.SetSQL("select count(*) as n from t where id >= :min");
    q.SetInteger("min", min);
    q.Open();
    return q.FieldByName("n").AsInteger();
  }

  // How many server-side statements of this connection hold the text.
  static std::string PreparedWith(Connection& conn, const std::string& text) {
    return One(conn, "select count(*) from pg_prepared_statements where statement = '" + text + "'");
  }

  std::unique_ptr<test::ScratchPg> Scratch;
  Connection A;
  Connection B;
};

TEST_F(PgCache, ReusedStatementsSeeNewRowsAndNewValues) {
  Exec(B, "create schema pkg_t");
  Exec(B,
       "create function pkg_t.count_from(p_min bigint) returns table(n bigint) language sql as "
       "$$ select count(*) from t where id >= p_min $$");
  for (int i = 1; i <= 4; ++i) {
    Exec(B, "insert into t(id) values(" + std::to_string(i) + ")");
    EXPECT_EQ(CountFrom(A, 1), i);
    EXPECT_EQ(CountFrom(A, 2), i - 1);
    StoredProc proc(A, "pkg_t.count_from");
    proc.AddInteger("p_min", 10, 2);
    proc.Open();
    EXPECT_EQ(proc.FieldByName("n").AsInteger(), i - 1);
  }
  // One server-side statement each for the text and for the call.
  EXPECT_EQ(PreparedWith(A, "select count(*) as n from t where id >= $1"), "1");
  EXPECT_EQ(PreparedWith(A, "select * from pkg_t.count_from(p_min => $1)"), "1");
}

// A bytes parameter is sent typed as bytea and a NULL one untyped: the same
// text with either keeps its own statement.
TEST_F(PgCache, BytesAndNullUnderTheSameText) {
  Exec(B, "create table b(id bigint, v bytea)");
  const std::string bytes("\0\x01\xff'\\", 5);
  for (int i = 0; i < 6; ++i) {
    Query q(A);
    q.SetSQL("insert into b(id, v) values(:id, :v)");
    q.SetInteger("id", i);
    if (i % 2 == 0) {
      q.SetBytes("v", bytes);
    } else {
      q.SetNull("v");
    }
    q.Execute();
  }
  Query q(A);
  q.SetSQL("select id, v from b order by id");
  q.Open();
  for (int i = 0; i < 6; ++i, q.Next()) {
    ASSERT_FALSE(q.Eof());
    EXPECT_EQ(q.FieldByName("v").IsNull(), i % 2 == 1) << i;
    if (i % 2 == 0) {
      EXPECT_EQ(q.FieldByName("v").AsBlob(), bytes) << i;
    }
  }
}

// One text whose parameter is text at one use and bytes at another, where
// only the bound type decides what the server reads (no column to infer it
// from): each keeps a statement of its own, however the uses alternate.
TEST_F(PgCache, TextAndBytesUnderTheSameTextKeepTheirTypes) {
  const std::string bytes("\0\x01\xff'\\x41", 8);
  const std::string text = "\\x41 not bytes";
  for (const bool asBytes : {false, false, true, true, false, true, false}) {
    SCOPED_TRACE(asBytes ? "bytes" : "text");
    Query q(A);
    q.SetSQL("select :v as v");
    if (asBytes) {
      q.SetBytes("v", bytes);
    } else {
      q.SetText("v", text);
    }
    q.Open();
    EXPECT_EQ(asBytes ? q.FieldByName("v").AsBlob() : q.FieldByName("v").AsString(), asBytes ? bytes : text);
  }
}

// A table changed after its statements were prepared, on the same connection
// and on another one: the next run shows the new shape.
TEST_F(PgCache, TableChangedAfterPrepare) {
  for (Connection* changer : {&A, &B}) {
    SCOPED_TRACE(changer == &A ? "changed on the same connection" : "changed on another connection");
    Exec(*changer, "drop table if exists t");
    Exec(*changer, "create table t(id bigint)");
    Exec(*changer, "insert into t values(1)");
    Query q(A);
    q.SetSQL("select * from t");
    for (int i = 0; i < 3; ++i) q.Open();
    EXPECT_EQ(q.FieldByIndex(0).Name(), "id");
    EXPECT_THROW(q.FieldByName("extra"), Error);

    Exec(*changer, "alter table t add column extra text default 'x'");
    q.Open();
    EXPECT_EQ(q.FieldByName("extra").AsString(), "x");
    q.Open();
    EXPECT_EQ(q.FieldByName("extra").AsString(), "x");

    Exec(*changer, "alter table t alter column id type text");
    Exec(*changer, "update t set id = 'one'");
    q.Open();
    EXPECT_EQ(q.FieldByName("id").AsString(), "one");

    // Gone and back: the error a fresh connection gives, then rows again.
    Exec(*changer, "drop table t");
    EXPECT_THROW(q.Open(), Error);
    Exec(*changer, "create table t(id bigint, txt text)");
    Exec(*changer, "insert into t values(3, 'y')");
    q.Open();
    EXPECT_EQ(q.FieldByName("txt").AsString(), "y");
  }
}

// Inside a transaction a stale statement is not run again behind the
// caller's back: the transaction failed, and the caller must know.
TEST_F(PgCache, StaleStatementInsideATransactionFails) {
  Exec(B, "insert into t(id) values(1)");
  Query q(A);
  q.SetSQL("select * from t");
  for (int i = 0; i < 2; ++i) q.Open();
  Exec(B, "alter table t add column extra text");
  Exec(A, "begin");
  try {
    q.Open();
    ADD_FAILURE() << "a stale statement ran inside a transaction";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("cached plan must not change result type"), std::string::npos) << e.what();
  }
  Exec(A, "rollback");
  q.Open();
  EXPECT_EQ(q.FieldByIndex(2).Name(), "extra");
}

// Statements the server dropped on its own side are prepared again.
TEST_F(PgCache, ServerSideStatementsDropped) {
  Exec(B, "insert into t(id) values(5)");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(CountFrom(A, 1), 1);
  Exec(A, "deallocate all");
  EXPECT_EQ(CountFrom(A, 1), 1);
  EXPECT_EQ(CountFrom(A, 6), 0);
  EXPECT_EQ(PreparedWith(A, "select count(*) as n from t where id >= $1"), "1");
}

TEST_F(PgCache, TerminatedBackendThenReopen) {
  for (const bool closeFirst : {false, true}) {
    SCOPED_TRACE(closeFirst ? "closed and opened" : "opened again");
    Exec(B, "insert into t(id) values(1)");
    const std::int64_t before = CountFrom(A, 1);
    EXPECT_EQ(CountFrom(A, 1), before);
    const std::string pid = One(A, "select pg_backend_pid()");
    EXPECT_EQ(One(B, "select pg_terminate_backend(" + pid + ")"), "t");
    try {
      CountFrom(A, 1);
      ADD_FAILURE() << "a statement on a terminated backend succeeded";
    } catch (const Error& e) {
      EXPECT_TRUE(TDBErrorType::IsConnectionLost(e.what())) << e.what();
    }
    EXPECT_FALSE(A.Connected());
    if (closeFirst) A.Close();
    A.Open();
    EXPECT_NE(One(A, "select pg_backend_pid()"), pid);
    Exec(B, "insert into t(id) values(2)");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(CountFrom(A, 1), before + 1);
    EXPECT_EQ(PreparedWith(A, "select count(*) as n from t where id >= $1"), "1");
  }
}

// More recurring texts than the cache holds: the oldest are deallocated, and
// every text still gives its own result.
TEST_F(PgCache, MoreTextsThanTheCacheHolds) {
  constexpr int Texts = 100;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < Texts; ++i) {
      for (int use = 0; use < 2; ++use) {
        ASSERT_EQ(One(A, "select " + std::to_string(i) + " as v"), std::to_string(i));
      }
    }
  }
  const std::int64_t kept =
      std::stoll(One(A, "select count(*) from pg_prepared_statements where statement like 'select % as v'"));
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, Texts);
}

}  // namespace
}  // namespace mmszolt::db
