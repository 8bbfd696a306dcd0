// The SQLite backend keeps each connection's prepared statements and procedure
// bodies: reuse must never show old rows, trip over a changed schema, or hold
// a WAL snapshot that keeps a writer's checkpoint from finishing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "db/db.h"
#include "db/scratch.h"
#include "support/files.h"

namespace mmszolt::db {
namespace {

class SqliteCache : public testing::Test {
 protected:
  void SetUp() override {
    CreateSqliteDatabase(Dir.File("cache.db"));
    Text = "Provider=SQLite;Data Source=" + Dir.File("cache.db");
    A.SetConnectionString(Text);
    B.SetConnectionString(Text);
    A.Open();
    B.Open();
    Exec(B, "create table t(id integer, txt text)");
    Exec(B, "create table sys_procedures(name text primary key collate nocase, body text not null)");
  }

  static void Exec(Connection& conn, const std::string& sql) {
    Query q(conn);
    q.SetParamCheck(false);
    q.SetSQL(sql);
    q.Execute();
  }

  static std::int64_t Count(Connection& conn) {
    Query q(conn);
    q.SetSQL("select count(*) as n from t");
    q.Open();
    return q.FieldByName("n").AsInteger();
  }

  void SetBody(const std::string& name, const std::string& body) {
    Query q(B);
    q.SetSQL("insert or replace into sys_procedures(name, body) values(:n, :b)");
    q.SetText("n", name);
    q.SetText("b", body);
    q.Execute();
  }

  // The first column of the first row of a procedure's result.
  static std::string CallFirst(Connection& conn, const std::string& name, std::int64_t min) {
    StoredProc proc(conn, name);
    proc.AddInteger("p_min", 10, min);
    proc.Open();
    return proc.FieldByIndex(0).AsString();
  }

  // Whether a full checkpoint on B finishes: no reader keeps an old snapshot.
  bool CheckpointCompletes() {
    Query q(B);
    q.SetParamCheck(false);
    q.SetSQL("PRAGMA wal_checkpoint(TRUNCATE)");
    q.Open();
    return q.FieldByName("busy").AsInteger() == 0 && q.FieldByName("log").AsInteger() == 0;
  }

  ::mmszolt::test::TTempDir Dir;
  std::string Text;
  Connection A;
  Connection B;
};

TEST_F(SqliteCache, CachedStatementsSeeAnotherConnectionsRows) {
  SetBody("pkg_t.countFrom", "select 0 as warm; select count(*) as n from t where id >= :p_min");
  for (int i = 1; i <= 3; ++i) {
    Exec(B, "insert into t(id) values(" + std::to_string(i) + ")");
    EXPECT_EQ(Count(A), i);
    EXPECT_EQ(CallFirst(A, "pkg_t.countFrom", 2), std::to_string(i - 1));
  }
}

// The same text before and after the table changes, on the connection that
// changed it and on another one.
TEST_F(SqliteCache, SchemaChangeBetweenUses) {
  for (Connection* changer : {&A, &B}) {
    SCOPED_TRACE(changer == &A ? "changed on the same connection" : "changed on another connection");
    Exec(*changer, "drop table if exists t");
    Exec(*changer, "create table t(id integer)");
    Exec(*changer, "insert into t values(1)");
    Query q(A);
    q.SetSQL("select * from t");
    q.Open();
    EXPECT_EQ(q.FieldByIndex(0).Name(), "id");
    EXPECT_THROW(q.FieldByName("extra"), Error);

    Exec(*changer, "drop table t");
    Exec(*changer, "create table t(extra text, id integer)");
    Exec(*changer, "insert into t values('x', 2)");
    q.Open();
    ASSERT_EQ(q.RecordCount(), 1u);
    EXPECT_EQ(q.FieldByIndex(0).Name(), "extra");
    EXPECT_EQ(q.FieldByName("extra").AsString(), "x");
    EXPECT_EQ(q.FieldByName("id").AsInteger(), 2);

    // Gone: the error a fresh connection would give, and the text works
    // again once the table is back.
    Exec(*changer, "drop table t");
    std::string fresh;
    try {
      Connection other(Text);
      Query f(other);
      f.SetSQL("select * from t");
      f.Open();
    } catch (const Error& e) {
      fresh = e.what();
    }
    EXPECT_EQ(fresh, "no such table: t");
    try {
      q.Open();
      ADD_FAILURE() << "select from a dropped table succeeded";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), fresh);
    }
    Exec(*changer, "create table t(id integer, txt text)");
    Exec(*changer, "insert into t values(3, 'y')");
    q.Open();
    ASSERT_EQ(q.RecordCount(), 1u);
    EXPECT_EQ(q.FieldByIndex(1).Name(), "txt");
    EXPECT_EQ(q.FieldByName("txt").AsString(), "y");
  }
}

// Rows left unread in a row source, and a statement that failed after its
// first row, leave no read transaction behind.
TEST_F(SqliteCache, PartlyReadOrFailedStatementsDoNotHoldACheckpoint) {
  Exec(B, "insert into t values(1, '[1]'), (2, '[2]'), (3, 'not json')");
  SetBody("pkg_t.above", "select id from t where id >= :p_min order by id");
  Query q(A);
  q.SetSQL("select id from t order by id");
  q.Open();
  EXPECT_EQ(q.FieldByName("id").AsInteger(), 1);  // the others stay unread
  StoredProc proc(A, "pkg_t.above");
  proc.AddInteger("p_min", 10, 1);
  proc.Open();
  EXPECT_EQ(proc.FieldByName("id").AsInteger(), 1);
  Query bad(A);
  bad.SetSQL("select id, json(txt) as j from t order by id");
  EXPECT_THROW(bad.Open(), Error);

  Exec(B, "insert into t values(4, '[4]')");
  EXPECT_TRUE(CheckpointCompletes());
  q.Open();
  EXPECT_EQ(q.RecordCount(), 4u);
  proc.Open();
  EXPECT_EQ(proc.RecordCount(), 4u);
}

// More texts than the cache holds, with a procedure's statements pushed out
// between its calls.
TEST_F(SqliteCache, EvictedStatementsPrepareAgain) {
  Exec(B, "insert into t values(5, 'five')");
  SetBody("pkg_t.steps",
          "create temp table if not exists steps(n integer);\n"
          "insert into steps values(:p_min);\n"
          "select count(*) as n, max(n) as top from steps -- the row source\n");
  for (int round = 1; round <= 3; ++round) {
    for (int i = 0; i < 150; ++i) {
      Query q(A);
      q.SetSQL("select :v + " + std::to_string(i) + " as x");
      q.SetInteger("v", round);
      q.Open();
      ASSERT_EQ(q.FieldByName("x").AsInteger(), round + i);
    }
    StoredProc proc(A, "pkg_t.steps");
    proc.AddInteger("p_min", 10, round * 10);
    proc.Open();
    EXPECT_EQ(proc.FieldByName("n").AsInteger(), round);
    EXPECT_EQ(proc.FieldByName("top").AsInteger(), round * 10);
  }
}

// The bodies belong to one opening of the connection: a reopen in place reads
// them again, and a procedure missing at one call is found once it exists.
TEST_F(SqliteCache, ProcedureBodiesReadAgainAfterAReopen) {
  SetBody("pkg_t.which", "select 'old' as v where :p_min = :p_min");
  EXPECT_EQ(CallFirst(A, "pkg_t.which", 0), "old");
  SetBody("pkg_t.which", "select 'new' as v where :p_min = :p_min");
  A.Open();
  EXPECT_EQ(CallFirst(A, "PKG_T.WHICH", 0), "new");

  EXPECT_THROW(CallFirst(A, "pkg_t.later", 0), Error);
  SetBody("pkg_t.later", "select 'here' as v where :p_min = :p_min");
  EXPECT_EQ(CallFirst(A, "pkg_t.later", 0), "here");
}

}  // namespace
}  // namespace mmszolt::db
