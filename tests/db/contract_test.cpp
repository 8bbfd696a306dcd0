// One suite for every backend: what the workers rely on must mean the same on
// each of them. A backend joins by its value of the test support's TBackend in
// the instantiation at the end.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/stringmgr.h"
#include "db/db.h"
#include "db/scratch.h"
#include "db/statements.h"
#include "support/files.h"
#include "support/testdb.h"

namespace mmszolt::db {
namespace {

using Backend = ::mmszolt::test::TBackend;

// Returns 4 + 256 + 1 = 261 bytes with NULs at both ends and inside, so a path that treats a value
// as a C string or as text loses something. The lengths are passed explicitly because a
// std::string built from the bare literal would stop at its first NUL.
std::string AllBytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return std::string("\0\0\xFF\xFF", 4) + bytes + std::string("\0", 1);
}

// A package procedure of the Oracle dialect: its parameter list and its body
// (from "begin" to its "end;").
struct OracleProcedure {
  // Includes the parentheses, and is empty for a procedure without parameters.
  std::string Parameters;
  std::string Body;
};

class Contract : public testing::TestWithParam<Backend> {
 protected:
  // Gives each test a new database of the chosen backend with an empty table t. FAIL and
  // GTEST_SKIP both return from here, and GoogleTest then does not run the test body, so no test
  // meets a closed connection.
  void SetUp() override {
    if (GetParam() == Backend::SQLite) {
      Dir = std::make_unique<::mmszolt::test::TTempDir>();
      CreateSqliteDatabase(Dir->File("contract.db"));
      Conn.SetConnectionString("Provider=SQLite;Data Source=" + Dir->File("contract.db"));
    } else if (GetParam() == Backend::OdbcMariaDB) {
      const auto admin = test::MariaDbAdmin();
      if (!admin) {
        // The switch that makes a PostgreSQL server compulsory covers MariaDB too: with it a
        // missing server fails the test, without it the test is skipped.
        if (test::RequirePg()) FAIL() << "MMSZOLT_MARIADB_ODBC is not set (CI=true): start scripts/mariadb first";
        GTEST_SKIP() << "*** MariaDB tests SKIPPED: MMSZOLT_MARIADB_ODBC is not set (eval \"$(scripts/mariadb "
                        "start)\") ***";
      }
      Maria = std::make_unique<test::ScratchMariaDb>(*admin);
      Conn.SetConnectionString(Maria->ConnectionString());
    } else {
      const auto admin = test::PgAdmin();
      if (!admin) {
        if (test::RequirePg()) FAIL() << "MMSZOLT_PG_ADMIN is not set (CI=true): start scripts/pg first";
        GTEST_SKIP() << "*** PostgreSQL tests SKIPPED: MMSZOLT_PG_ADMIN is not set (eval \"$(scripts/pg start)\") ***";
      }
      // Both PostgreSQL backends get the same kind of scratch database; only the connection
      // string, and with it the driver, differs.
      Scratch = std::make_unique<test::ScratchPg>(*admin);
      Conn.SetConnectionString(GetParam() == Backend::OdbcPostgreSQL
                                   ? ::mmszolt::test::OdbcPgConnStr(Scratch->ConnectionString())
                                   : Scratch->ConnectionString());
    }
    Conn.Open();
    // Column d is a real timestamp on PostgreSQL and plain text elsewhere, so the date tests cover
    // both a typed column and the parsing of text.
    Exec(std::string("create table t(id bigint, txt text, b ") + (Pg() ? "bytea" : "blob") + ", d " +
         (Pg() ? "timestamp(3)" : "text") + ")");
  }

  // A PostgreSQL database, through libpq or through psqlODBC.
  bool Pg() const { return GetParam() == Backend::PostgreSQL || GetParam() == Backend::OdbcPostgreSQL; }
  // MariaDB in Oracle mode, through ODBC.
  bool Oracle() const { return GetParam() == Backend::OdbcMariaDB; }

  // Parameter parsing is off because the definitions passed here contain colons, such as ":=" and
  // "::integer", that are not parameters.
  void Exec(const std::string& sql) {
    Query q(Conn);
    q.SetParamCheck(false);
    q.SetSQL(sql);
    q.Execute();
  }

  // A package procedure: a function on PostgreSQL, a stored body on SQLite,
  // a procedure of a package of its own in the Oracle dialect.
  void AddProcedure(const std::string& name, const std::string& sqliteBody, const std::string& pgDefinition,
                    const OracleProcedure& oracle) {
    if (Oracle()) {
      // The part before the first dot is the package and the rest the procedure, so a name must
      // have the form package.procedure.
      const std::string package = name.substr(0, name.find('.'));
      const std::string head = "procedure " + name.substr(name.find('.') + 1) + oracle.Parameters;
      // Straight through ODBC: MariaDB's driver takes a package body, whose
      // text holds several semicolons, for a batch and fails on it when prepared.
      const std::string& conn = Maria->ConnectionString();
      ::mmszolt::test::ExecSql(conn, "create or replace package " + package + " as " + head + "; end;");
      ::mmszolt::test::ExecSql(
          conn, "create or replace package body " + package + " as " + head + " as " + oracle.Body + " end;");
      return;
    }
    // PostgreSQL has no packages, so a schema of the package's name takes that place. It may exist
    // already when a test adds a second procedure.
    if (Pg()) {
      Exec("create schema if not exists " + name.substr(0, name.find('.')));
      Exec(pgDefinition);
      return;
    }
    // The name column compares without regard to case, so a body is found however the caller
    // spells the procedure.
    Exec("create table if not exists sys_procedures(name text primary key collate nocase, body text not null)");
    Query q(Conn);
    q.SetSQL("insert into sys_procedures(name, body) values(:n, :b)");
    q.SetText("n", name);
    // The body goes in as a bound value, so its own :p_ names are stored as text and not taken for
    // parameters of this insert.
    q.SetText("b", sqliteBody);
    q.Execute();
  }

  // Columns b and d are not named in the insert and stay NULL.
  void InsertRow(std::int64_t id, const std::string& txt) {
    Query q(Conn);
    q.SetSQL("insert into t(id, txt) values(:id, :txt)");
    q.SetInteger("id", id);
    q.SetText("txt", txt);
    EXPECT_EQ(q.Execute(), 1);
  }

  std::unique_ptr<::mmszolt::test::TTempDir> Dir;
  std::unique_ptr<test::ScratchPg> Scratch;
  std::unique_ptr<test::ScratchMariaDb> Maria;
  // Declared last so that it is destroyed first, before the scratch database or the directory it
  // is connected to goes away.
  Connection Conn;
};

TEST_P(Contract, ValuesRoundTrip) {
  const std::string gbk = "中文彩信'测试\"::x";  // GBK bytes, quotes, a cast-like text
  Query q(Conn);
  q.SetSQL("insert into t(id, txt, b, d) values(:id, :txt, :b, :d)");
  struct Row {
    std::int64_t id;
    std::string txt;
    std::string bytes;
  } rows[] = {{9007199254740993LL, gbk, AllBytes()}, {0, "plain", std::string(1, '\0')}, {-5, "", ""}};
  // One Query serves all rows: its values are bound again before each Execute, and none may linger
  // from the row before.
  for (const Row& r : rows) {
    q.SetInteger("id", r.id);
    q.SetText("txt", r.txt);
    q.SetBytes("b", r.bytes);
    q.SetNull("d");
    EXPECT_EQ(q.Execute(), 1);
  }
  q.SetSQL("select id, txt, b from t order by id desc");
  q.Open();
  ASSERT_EQ(q.RecordCount(), 3u);
  for (const Row& r : rows) {
    ASSERT_FALSE(q.Eof());
    EXPECT_EQ(q.FieldByName("ID").AsInteger(), r.id);
    EXPECT_EQ(q.FieldByName("id").AsString(), std::to_string(r.id));
    EXPECT_EQ(q.FieldByName("txt").AsString(), r.txt);
    // The Oracle dialect's database keeps an empty value as NULL.
    EXPECT_EQ(q.FieldByName("b").IsNull(), Oracle() && r.bytes.empty());
    EXPECT_EQ(q.FieldByName("b").AsBlob(), r.bytes);
    q.Next();
  }
  EXPECT_TRUE(q.Eof());
  if (GetParam() != Backend::SQLite) {
    // The server understood the GBK bytes as characters, not as bytes.
    q.SetSQL("select length(txt) as n from t where id = :id");
    q.SetInteger("id", rows[0].id);
    q.Open();
    // The text has 11 characters, six Chinese and five ASCII, in 17 GBK bytes; 17 here would mean
    // that the server counted bytes.
    EXPECT_EQ(q.FieldByName("n").AsInteger(), 11);
  }
}

// NULL reads as an empty text, 0 or the base date 1899-12-30 without an error, so a caller that
// must tell NULL from such a value has to ask IsNull. A column that is not in the result is an
// error.
TEST_P(Contract, NullColumn) {
  Query q(Conn);
  q.SetSQL("insert into t(id) values(1)");
  q.Execute();
  q.SetSQL("select txt, b, d, id from t");
  q.Open();
  for (const char* name : {"txt", "b", "d"}) {
    const Field f = q.FieldByName(name);
    EXPECT_TRUE(f.IsNull()) << name;
    EXPECT_EQ(f.AsString(), "") << name;
    EXPECT_EQ(f.AsInteger(), 0) << name;
    const DateTime base = f.AsDateTime();
    EXPECT_EQ(std::tie(base.Year, base.Month, base.Day, base.Hour), std::make_tuple(1899, 12, 30, 0)) << name;
  }
  EXPECT_FALSE(q.FieldByName("id").IsNull());
  EXPECT_THROW(q.FieldByName("missing"), Error);
}

TEST_P(Contract, DateTimeReading) {
  Query q(Conn);
  q.SetSQL("insert into t(id, d) values(:id, :d)");
  // The cases cover a full time, midnight with milliseconds and a leap day at the last second.
  const struct {
    const char* text;
    DateTime expected;
  } cases[] = {{"2026-12-23 15:37:18", {2026, 12, 23, 15, 37, 18, 0}},
               {"2011-09-29 00:00:00.250", {2011, 9, 29, 0, 0, 0, 250}},
               {"2000-02-29 23:59:59", {2000, 2, 29, 23, 59, 59, 0}}};
  int id = 0;
  for (const auto& c : cases) {
    q.SetInteger("id", ++id);
    q.SetText("d", c.text);
    q.Execute();
  }
  q.SetSQL("select d from t order by id");
  q.Open();
  for (const auto& c : cases) {
    const DateTime got = q.FieldByName("d").AsDateTime();
    const DateTime& e = c.expected;
    // Compared part by part, so a shifted hour or dropped milliseconds cannot hide.
    EXPECT_EQ(std::tie(got.Year, got.Month, got.Day, got.Hour, got.Minute, got.Second, got.Millisecond),
              std::tie(e.Year, e.Month, e.Day, e.Hour, e.Minute, e.Second, e.Millisecond))
        << c.text;
    q.Next();
  }
  // SetSQL sends nothing yet: the update through w comes first, and q.Open then reads the changed
  // text.
  q.SetSQL("select txt from t where id = 1");
  Query w(Conn);
  w.SetSQL("update t set txt = 'not a date' where id = 1");
  w.Execute();
  q.Open();
  // Text that is no date throws, unlike NULL, which gives the base date.
  EXPECT_THROW(q.FieldByName("txt").AsDateTime(), Error);
}

TEST_P(Contract, ProcedureAsRowSource) {
  AddProcedure(
      "pkg_test.listAbove", "select id, txt from t where id >= :p_min order by id",
      "create function pkg_test.listabove(p_min integer, p_unused text) returns table(id integer, txt text) "
      "language sql as $$ select t.id, t.txt from t where t.id >= p_min order by t.id $$",
      {"(p_min in number, p_unused in varchar2)", "begin select id, txt from t where id >= p_min order by id; end;"});
  // Of the ids 1 to 5, the bound 3 leaves 3, 4 and 5, so three rows come back with id 3 first.
  for (int i = 1; i <= 5; ++i) InsertRow(i, "行" + std::to_string(i));
  StoredProc proc(Conn, "PKG_TEST.listabove");  // found whatever the case
  for (int round = 0; round < 2; ++round) {     // parameters rebuilt before each call
    // Without this the second round would add its parameters to those of the first.
    proc.ClearParameters();
    proc.AddInteger("p_min", 10, 3);
    proc.AddText("p_unused", 10, "0");
    proc.Open();
    ASSERT_EQ(proc.RecordCount(), 3u);
    EXPECT_EQ(proc.FieldByName("id").AsInteger(), 3);
    EXPECT_EQ(proc.FieldByName("TXT").AsString(), "行3");
  }
  proc.Close();
  EXPECT_FALSE(proc.IsOpen());
}

// An input the procedure does not declare (or its body never uses) is left
// out of the call on every backend; the declared ones still arrive.
TEST_P(Contract, ExtraProcedureParameterIsLeftOut) {
  // The procedure leaves its trace in this table, so the test sees which values arrived and how
  // often it ran.
  Exec("create table calls(tag text)");
  AddProcedure("pkg_test.note", "insert into calls(tag) values(:p_tag)",
               "create function pkg_test.note(p_tag text) returns void language sql as $$ "
               "insert into calls(tag) values(p_tag) $$",
               {"(p_tag in varchar2)", "begin insert into calls(tag) values(p_tag); end;"});
  StoredProc proc(Conn, "pkg_test.note");
  proc.AddText("p_tag", 10, "one");
  // Neither this nor P_MORE is known to the procedure; passed along, they would not match its
  // declaration.
  proc.AddText("p_extra", 10, "ignored");
  proc.AddInteger("P_MORE", 10, 7);
  EXPECT_NO_THROW(proc.Execute());
  Query q(Conn);
  q.SetSQL("select tag from calls");
  q.Open();
  ASSERT_EQ(q.RecordCount(), 1u);
  EXPECT_EQ(q.FieldByName("tag").AsString(), "one");
}

// Inputs reach the procedure by name, whatever order the call lists them in.
TEST_P(Contract, ProcedureParametersGoByName) {
  Exec("create table calls(tag text)");
  AddProcedure("pkg_test.pair", "insert into calls(tag) values(:p_first || '-' || :p_second)",
               "create function pkg_test.pair(p_first text, p_second text) returns void language sql as $$ "
               "insert into calls(tag) values(p_first || '-' || p_second) $$",
               {"(p_first in varchar2, p_second in varchar2)",
                "begin insert into calls(tag) values(p_first || '-' || p_second); end;"});
  StoredProc proc(Conn, "pkg_test.pair");
  // Listed in the reverse of the declared order and in another case; binding by position would
  // give "b-a".
  proc.AddText("P_SECOND", 10, "b");
  proc.AddText("p_first", 10, "a");
  proc.Execute();
  Query q(Conn);
  q.SetSQL("select tag from calls");
  q.Open();
  ASSERT_EQ(q.RecordCount(), 1u);
  EXPECT_EQ(q.FieldByName("tag").AsString(), "a-b");
}

// Checks that one call both changes a table and returns a value. On SQLite the output is the
// column of the body's last select that bears the parameter's name.
TEST_P(Contract, ProcedureWithOutputParameter) {
  Exec("create table calls(tag text)");
  AddProcedure("pkg_test.getDate",
               "insert into calls(tag) values(:p_tag);\n"
               "select '20110929' || :p_tag as p_publishedDate",
               "create function pkg_test.getdate(p_tag text, out p_publisheddate text) language plpgsql as $$ "
               "begin insert into calls(tag) values(p_tag); p_publisheddate := '20110929' || p_tag; end $$",
               {"(p_tag in varchar2, p_publishedDate out varchar2)",
                "begin insert into calls(tag) values(p_tag); p_publishedDate := '20110929' || p_tag; end;"});
  StoredProc proc(Conn, "pkg_test.getDate");
  proc.AddText("p_tag", 10, "中");
  proc.AddOutputText("p_publishedDate", 50);
  proc.Execute();
  // The output may arrive as a result row, but Execute must take it and leave no open result
  // behind.
  EXPECT_FALSE(proc.IsOpen());
  EXPECT_EQ(proc.OutputText("P_PUBLISHEDDATE"), std::optional<std::string>("20110929中"));
  EXPECT_THROW(proc.OutputText("p_tag"), Error);  // an input
  Query q(Conn);
  q.SetSQL("select tag from calls");
  q.Open();
  // Exactly one row shows that the procedure ran once and was not called a second time to fetch
  // the output.
  ASSERT_EQ(q.RecordCount(), 1u);
  EXPECT_EQ(q.FieldByName("tag").AsString(), "中");
  // Inputs are shown with their values and outputs only as OUT, even after the call has filled
  // them.
  EXPECT_EQ(proc.Describe(), "pkg_test.getDate(p_tag='中', p_publishedDate OUT)");
}

// Table t is empty, so each variant ends without a value: SQLite and PostgreSQL return no row, and
// the Oracle loop never assigns p_out. The result must be nullopt, which stays distinct from an
// empty text.
TEST_P(Contract, OutputParameterOfAnEmptyResultIsNull) {
  AddProcedure("pkg_test.noRow", "select txt as p_out from t where id = :p_id",
               "create function pkg_test.norow(p_id integer, out p_out text) returns setof text language sql as "
               "$$ select txt from t where id = p_id $$",
               {"(p_id in number, p_out out varchar2)",
                "begin for r in (select txt from t where id = p_id) loop p_out := r.txt; end loop; end;"});
  StoredProc proc(Conn, "pkg_test.noRow");
  proc.AddInteger("p_id", 10, 42);
  proc.AddOutputText("p_out", 50);
  proc.Execute();
  EXPECT_EQ(proc.OutputText("p_out"), std::nullopt);
}

TEST_P(Contract, MissingProcedureIsNamed) {
  // Another procedure in the same package makes sure the package itself exists, so the error is
  // about the missing procedure.
  AddProcedure("pkg_test.other", "select 1 as x",
               "create function pkg_test.other() returns integer language sql as "
               "$$ select 1 $$",
               {"", "begin select 1 as x; end;"});
  StoredProc proc(Conn, "pkg_test.doesNotExist");
  proc.AddText("p_x", 10, "1");
  try {
    proc.Execute();
    FAIL() << "no error";
  } catch (const Error& e) {
    // Compared in lower case because the message may carry the name in another case than the call
    // did.
    EXPECT_NE(test::LowerAscii(e.what()).find("pkg_test.doesnotexist"), std::string::npos) << e.what();
  }
}

TEST_P(Contract, BackendErrorTextReachesTheCaller) {
  Query q(Conn);
  q.SetSQL("select * from nope");
  try {
    q.Open();
    FAIL() << "no error";
  } catch (const Error& e) {
    const std::string text = e.what();
    if (GetParam() == Backend::OdbcPostgreSQL) {
      // psqlODBC's first diagnostic record, in its own wording.
      EXPECT_EQ(text.rfind("ERROR: relation \"nope\" does not exist", 0), 0u) << text;
      EXPECT_EQ(e.SqlState(), "42P01");
    } else if (Pg()) {
      EXPECT_EQ(text.rfind("ERROR:  relation \"nope\" does not exist", 0), 0u) << text;
      EXPECT_EQ(e.SqlState(), "42P01");
    } else if (Oracle()) {
      // The driver's and the server's names, then the server's message.
      EXPECT_NE(text.find("-MariaDB"), std::string::npos) << text;
      EXPECT_NE(text.find("]Table '"), std::string::npos) << text;
      EXPECT_TRUE(text.ends_with(".nope' doesn't exist")) << text;
      EXPECT_EQ(e.SqlState(), "42S02");
      EXPECT_EQ(e.NativeCode(), 1146);
    } else {
      EXPECT_EQ(text, "no such table: nope");
    }
    EXPECT_FALSE(TDBErrorType::IsConnectionLost(text));
    EXPECT_FALSE(e.ConnectionLost());
    EXPECT_FALSE(db::MeansConnectionLost(e));
  }
  EXPECT_TRUE(Conn.Connected());  // an ordinary error keeps the connection
  q.SetSQL("select count(*) as n from t");
  q.Open();
  EXPECT_EQ(q.FieldByName("n").AsInteger(), 0);
}

// A backend's message loses only its closing line break: the lines inside it
// (PostgreSQL's LINE and caret lines) stay.
TEST_P(Contract, MessageLosesOnlyItsClosingLineBreak) {
  Query q(Conn);
  q.SetSQL("select * from nope");
  try {
    q.Open();
    FAIL() << "no error";
  } catch (const Error& e) {
    const std::string text = e.what();
    // Must stop the test on an empty text, since back() is undefined on an empty string.
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n') << text;
    EXPECT_NE(text.back(), '\r') << text;
    // libpq's message has several lines here, with the LINE line inside and the caret line last,
    // so the check fails if trimming takes more than the final break.
    if (GetParam() == Backend::PostgreSQL) {
      EXPECT_NE(text.find("\nLINE 1: select * from nope\n"), std::string::npos) << text;
      EXPECT_EQ(text.back(), '^') << text;
    }
  }
}

// A call is one unit: when a later statement of it fails, nothing of the
// earlier ones stays, and the connection serves the next call as before.
TEST_P(Contract, AFailedCallLeavesNothingOfItsFirstStatements) {
  AddProcedure(
      "pkg_test.insertTwice",
      "insert into t(id, txt) values(:p_id, 'first');\n"
      "insert into t(id, txt) values(cast(:p_second as integer), 'second')",
      "create function pkg_test.inserttwice(p_id integer, p_second text) returns void language plpgsql as $$ "
      "begin insert into t(id, txt) values(p_id, 'first'); "
      "insert into t(id, txt) values(p_second::integer, 'second'); end $$",
      {"(p_id in number, p_second in varchar2)",
       "begin insert into t(id, txt) values(p_id, 'first'); insert into t(id, txt) values(p_second, 'second'); "
       "end;"});
  // SQLite's cast turns text such as 'x' into 0 instead of failing, so a trigger that refuses
  // negative ids supplies the error in the second statement.
  if (GetParam() == Backend::SQLite)
    Exec("create trigger no_minus before insert on t when new.id < 0 begin select raise(abort, 'minus'); end");
  // Each call builds a new StoredProc on the shared connection, so whatever a failed call left
  // open there would disturb the next one.
  auto call = [&](int id, const std::string& second) {
    StoredProc proc(Conn, "pkg_test.insertTwice");
    proc.AddInteger("p_id", 10, id);
    proc.AddText("p_second", 10, second);
    proc.Execute();
  };
  // PostgreSQL and MariaDB refuse the text as an integer; SQLite refuses the negative id.
  EXPECT_THROW(call(1, Pg() || Oracle() ? "x" : "-1"), Error);
  call(2, "3");
  Query q(Conn);
  q.SetSQL("select id from t order by id");
  q.Open();
  // The good call inserts 2 and 3. A third row with id 1 would mean that the first statement of
  // the failed call had stayed.
  ASSERT_EQ(q.RecordCount(), 2u);
  EXPECT_EQ(q.FieldByName("id").AsInteger(), 2);
}

TEST_P(Contract, NamesMustMatchValues) {
  // In the third case :idx begins with the bound name "id"; names must match whole, so it counts
  // as unbound. In the last, the quoted ':id' is plain text and the missing name is :other.
  const struct {
    const char* sql;
    const char* bound;  // nullptr: none
    const char* problem;
  } cases[] = {
      {"select id from t where id = :id", nullptr, ":id"},            // unbound
      {"select id from t where id = 1", "id", "'id'"},                // unknown
      {"select id from t where id = :idx", "id", ":idx"},             // neither
      {"select ':id' as x from t where id = :other", "id", "other"},  // quoted text is no parameter
  };
  for (const auto& c : cases) {
    Query q(Conn);
    q.SetSQL(c.sql);
    if (c.bound != nullptr) q.SetInteger(c.bound, 1);
    try {
      q.Open();
      // ADD_FAILURE does not end the test, so the remaining cases still run.
      ADD_FAILURE() << c.sql << ": no error";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos) << c.sql << ": " << e.what();
    }
  }
}

TEST_P(Contract, RepeatedNameAndCasts) {
  InsertRow(7, "x");
  Query q(Conn);
  // On PostgreSQL "::text" must pass as a cast and not as a parameter called text. :v and :V are
  // one name, so the single value bound below fills both places.
  q.SetSQL(Pg() ? "select id::text as s from t where id = :v or id = :V + 0"
                : "select id as s from t where id = :v or id = :V + 0");
  q.SetInteger("v", 7);
  q.Open();
  ASSERT_EQ(q.RecordCount(), 1u);
  EXPECT_EQ(q.FieldByName("s").AsString(), "7");
}

TEST_P(Contract, StatementWithoutParameterParsing) {
  Query q(Conn);
  q.SetParamCheck(false);
  q.SetSQL("select ':notaparam' as x");
  q.Open();
  EXPECT_EQ(q.FieldByName("x").AsString(), ":notaparam");
}

// The ids 2, 3 and 4 match, so the count is 3; row 1 lies below the bound.
TEST_P(Contract, ExecuteCountsChangedRows) {
  for (int i = 1; i <= 4; ++i) InsertRow(i, "a");
  Query q(Conn);
  q.SetSQL("update t set txt = :txt where id >= :id");
  q.SetText("txt", "b");
  q.SetInteger("id", 2);
  EXPECT_EQ(q.Execute(), 3);
}

// The same Connection object is closed and opened again, and a Query made on it stays usable
// through a later close.
TEST_P(Contract, ReopenInPlace) {
  InsertRow(1, "kept");
  Conn.Close();
  EXPECT_FALSE(Conn.Connected());
  Conn.Open();
  EXPECT_TRUE(Conn.Connected());
  Query q(Conn);
  q.SetSQL("select txt from t");
  q.Open();
  EXPECT_EQ(q.FieldByName("txt").AsString(), "kept");
  Conn.Close();
  q.Open();  // a statement opens a closed connection, as a dataset does
  EXPECT_TRUE(Conn.Connected());
  EXPECT_EQ(q.FieldByName("txt").AsString(), "kept");
  // The dialect must be known again after the reopening. MariaDB runs in Oracle mode here and
  // reports Oracle.
  EXPECT_EQ(Conn.GetDialect(), Pg() ? Dialect::PostgreSQL : Oracle() ? Dialect::Oracle : Dialect::SQLite);
}

// A batch runs its steps in order, each as alone: its own rows, its own
// error, its own commit. A failing step (an unknown table, a value the
// server refuses, a name without a value) takes nothing from the others, and
// the same statement text three times in a batch, over three batches, runs
// as it runs alone (PostgreSQL prepares a text on its second run).
TEST_P(Contract, BatchStepsRunAsAlone) {
  AddProcedure("pkg_test.countRows", "select count(*) as n from t",
               "create function pkg_test.countrows(out n bigint) language sql as $$ select count(*) from t $$",
               {"(n out number)", "begin select count(*) into n from t; end;"});
  for (int round = 0; round < 3; ++round) {
    Query first(Conn), bad(Conn), unbound(Conn), refused(Conn), second(Conn), read(Conn);
    StoredProc count(Conn, "pkg_test.countRows");
    first.SetSQL("insert into t(id, txt) values(:id, :txt)");
    first.SetInteger("id", round * 10 + 1);
    first.SetText("txt", "first");
    bad.SetSQL("select * from nope");
    unbound.SetSQL("insert into t(id, txt) values(:id, :txt)");
    unbound.SetInteger("id", 99);
    refused.SetSQL("insert into t(id, txt) values(cast(:id as integer), 'refused')");
    refused.SetText("id", Pg() || Oracle() ? "x" : "1");
    if (GetParam() == Backend::SQLite && round == 0)
      Exec(
          "create trigger no_refused before insert on t when new.txt = 'refused' begin select raise(abort, "
          "'refused'); end");
    second.SetSQL("insert into t(id, txt) values(:id, :txt)");
    second.SetInteger("id", round * 10 + 2);
    second.SetText("txt", "second");
    read.SetSQL("select txt from t where id = :id");
    read.SetInteger("id", round * 10 + 2);
    if (Oracle()) count.AddOutputText("n", 20);

    Batch batch(Conn);
    const std::size_t steps[] = {batch.Add(first),  batch.Add(bad),  batch.Add(unbound), batch.Add(refused),
                                 batch.Add(second), batch.Add(read), batch.Add(count)};
    EXPECT_EQ(batch.Size(), 7u);
    batch.Run();
    EXPECT_EQ(batch.Size(), 0u);
    for (const std::size_t failing : {steps[1], steps[2], steps[3]}) {
      EXPECT_TRUE(batch.Failed(failing)) << "round " << round << " step " << failing;
      EXPECT_THROW(batch.Rethrow(failing), Error);
    }
    for (const std::size_t good : {steps[0], steps[4], steps[5], steps[6]}) {
      EXPECT_FALSE(batch.Failed(good)) << "round " << round << " step " << good;
      EXPECT_NO_THROW(batch.Rethrow(good));
    }
    try {
      batch.Rethrow(steps[2]);
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "Parameter ':txt' has no value");
    }
    try {
      batch.Rethrow(steps[1]);
    } catch (const Error& e) {
      EXPECT_FALSE(e.ConnectionLost());
    }
    EXPECT_FALSE(bad.IsOpen());
    ASSERT_TRUE(read.IsOpen());
    ASSERT_EQ(read.RecordCount(), 1u);
    EXPECT_EQ(read.FieldByName("txt").AsString(), "second");
    // The call counts what the steps before it committed.
    const std::string counted = Oracle() ? count.OutputText("n").value_or("") : count.FieldByName("n").AsString();
    EXPECT_EQ(counted, std::to_string(2 * (round + 1)));
  }
  // Every good insert was committed on its own.
  Connection other(Conn.ConnectionString());
  Query q(other);
  q.SetSQL("select count(*) as n from t");
  q.Open();
  EXPECT_EQ(q.FieldByName("n").AsInteger(), 6);
  EXPECT_TRUE(Conn.Connected());
}

// What a batch is given to do meanwhile runs once, whether the batch is one
// step or several; what it throws comes out once the steps have run.
TEST_P(Contract, BatchMeanwhileRunsOnce) {
  Query one(Conn), two(Conn);
  one.SetSQL("insert into t(id, txt) values(:id, 'one')");
  one.SetInteger("id", 1);
  two.SetSQL("insert into t(id, txt) values(:id, 'two')");
  two.SetInteger("id", 2);
  Batch batch(Conn);
  int ran = 0;
  batch.Add(one);
  batch.Run([&] { ++ran; });
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(batch.Failed(0));
  batch.Add(two);
  EXPECT_THROW(batch.Run([&] {
    ++ran;
    throw std::runtime_error("meanwhile failed");
  }),
               std::runtime_error);
  EXPECT_EQ(ran, 2);
  batch.Run([&] { ++ran; });  // nothing queued: it still runs
  EXPECT_EQ(ran, 3);
  Query q(Conn);
  q.SetSQL("select count(*) as n from t");
  q.Open();
  EXPECT_EQ(q.FieldByName("n").AsInteger(), 2) << "the step ran although meanwhile threw";
}

// Runs every Contract test once for each backend in the list. SetUp treats any value other than
// SQLite and OdbcMariaDB as PostgreSQL, so a new backend needs a branch of its own there, and Pg()
// and Oracle() need a look as well.
INSTANTIATE_TEST_SUITE_P(Backends, Contract, testing::ValuesIn(::mmszolt::test::AllBackends()),
                         ::mmszolt::test::BackendName);

// ---- A message with a begin date only, as the gateway's list and send rows ----
// The shipped gateway schema of each backend and the plug-in's texts of its
// dialect: with no end date both rows store NULL for it, so that the message
// goes, the same on every backend; with one, both store it.
class GatewayRows : public testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    auto world = ::mmszolt::test::MakeWorld(GetParam(), Dir.Path());
    MMSZOLT_REQUIRE_PG(world);
    World = *world;
    Gateway.SetConnectionString(World.Gateway);
    Gateway.Open();
  }
  // The row's date column as "YYYY-MM-DD HH24:MI:SS", nullopt for NULL.
  std::optional<std::string> DateOf(const std::string& column, const std::string& table) {
    const std::string text =
        GetParam() == Backend::SQLite ? "datetime(" + column + ")" : "to_char(" + column + ", 'YYYY-MM-DD HH24:MI:SS')";
    return ::mmszolt::test::QuerySql(World.Gateway, "select " + text + " from " + table).at(0).at(0);
  }
  ::mmszolt::test::TTempDir Dir;
  ::mmszolt::test::TTestWorld World;  // outlives the connection
  Connection Gateway;
};

TEST_P(GatewayRows, NoEndDateIsNoExpiryOnEveryBackend) {
  const TStatementTexts& texts = StatementTexts(Gateway.GetDialect());
  for (const std::string end : {"2012-06-09", ""}) {
    SCOPED_TRACE("end date '" + end + "'");
    ::mmszolt::test::ExecSql(World.Gateway, "delete from SM_MMS_List");
    ::mmszolt::test::ExecSql(World.Gateway, "delete from SM_Send_SM_List");
    Query q(Gateway);
    q.SetSQL(std::string(texts.ListInsert));
    for (const char* name : {"SerialNo", "Title", "McontentType", "ContentType", "LargeContent", "Pad3"})
      q.SetText(name, "1");
    q.SetText("Expiretime", ListExpireTime(end));
    EXPECT_NO_THROW(q.Execute());
    q.SetSQL(std::string(texts.SendInsert));
    for (const char* name : {"ServiceID", "SMContent", "SendTarget", "Priority", "RcompleteHourBegin",
                             "RcompleteHourEnd", "SendTargetDesc", "feevalue", "Pad3"})
      q.SetText(name, "1");
    q.SetInteger("Roadby", 1);
    q.SetText("RcompleteTimeBegin", "2012-06-01");
    q.SetText("RcompleteTimeEnd", end);
    EXPECT_NO_THROW(q.Execute());
    const auto day = [](const std::optional<std::string>& t) { return t ? t->substr(0, 10) : "NULL"; };
    EXPECT_EQ(DateOf("Expiretime", "SM_MMS_List").value_or("NULL"), end.empty() ? "NULL" : end + " 23:59:59");
    EXPECT_EQ(day(DateOf("RcompleteTimeEnd", "SM_Send_SM_List")), end.empty() ? "NULL" : end);
  }
  // What the date alone would have been is no date on a server.
  if (GetParam() != Backend::SQLite) {
    Query q(Gateway);
    q.SetSQL(std::string(texts.ListInsert));
    for (const char* name : {"SerialNo", "Title", "McontentType", "ContentType", "LargeContent", "Pad3"})
      q.SetText(name, "2");
    q.SetText("Expiretime", " 23:59:59");
    EXPECT_THROW(q.Execute(), Error);
  }
}

// Text columns hold characters, not bytes: a subject of 200 Chinese
// characters (400 GBK bytes) fits the service's c_subject and the list row's Title.
TEST_P(GatewayRows, TwoHundredChineseCharactersFitASubject) {
  std::string subject;
  for (int i = 0; i < 200; ++i) subject += "彩";
  ::mmszolt::test::TPendingMms mms;
  mms.Subject = subject;
  EXPECT_NO_THROW(::mmszolt::test::AddPendingMms(World.Service, mms));
  Query q(Gateway);
  q.SetSQL(std::string(StatementTexts(Gateway.GetDialect()).ListInsert));
  for (const char* name : {"McontentType", "ContentType", "LargeContent", "Pad3", "Expiretime"}) q.SetText(name, "");
  q.SetText("SerialNo", "1");
  q.SetText("Title", subject);
  q.Execute();
  EXPECT_EQ(::mmszolt::test::QuerySql(World.Gateway, "select Title from SM_MMS_List").at(0).at(0), subject);
  EXPECT_EQ(::mmszolt::test::QuerySql(World.Service, "select c_subject from t_mms_send").at(0).at(0), subject);
}

INSTANTIATE_TEST_SUITE_P(Backends, GatewayRows, testing::ValuesIn(::mmszolt::test::AllBackends()),
                         ::mmszolt::test::BackendName);

}  // namespace
}  // namespace mmszolt::db
