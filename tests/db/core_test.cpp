// The layer's core without a database: the named-parameter parser, the
// connection string and the provider choice.
#include <gtest/gtest.h>

#include <fstream>

#include "db/db.h"
#include "db/session.h"

namespace mmszolt::db {
namespace {

// Each text is parsed once for each placeholder style. A repeated name keeps its first number
// whatever its case: ":a, :b, :A" becomes "$1, $2, $1", and the list holds a and b in order of
// first use. A colon stays as it is inside quotes or comments, in "::" and ":=", before a digit,
// and at the end of the text. An unclosed quote runs to the end without an error.
TEST(ParseNamed, Cases) {
  const struct {
    const char* text;
    const char* dollar;
    const char* question;
    // The entry at index i belongs to placeholder i + 1.
    std::vector<std::string> names;
  } cases[] = {
      {"insert into SM_MMS_Blob(Content)  values(:bContent)",
       "insert into SM_MMS_Blob(Content)  values($1)",
       "insert into SM_MMS_Blob(Content)  values(?1)",
       {"bContent"}},
      {"select :a, :b, :A", "select $1, $2, $1", "select ?1, ?2, ?1", {"a", "b"}},
      {"select x::int from t where y = :y",
       "select x::int from t where y = $1",
       "select x::int from t where y = ?1",
       {"y"}},
      {"select ':no', \":no\" from t", "select ':no', \":no\" from t", "select ':no', \":no\" from t", {}},
      {"select 'it''s :no' || :yes", "select 'it''s :no' || $1", "select 'it''s :no' || ?1", {"yes"}},
      {"x := :v", "x := $1", "x := ?1", {"v"}},
      {"select 1 -- :no\n, :p_x /* :no */",
       "select 1 -- :no\n, $1 /* :no */",
       "select 1 -- :no\n, ?1 /* :no */",
       {"p_x"}},
      {"a[1:2] :_n9", "a[1:2] $1", "a[1:2] ?1", {"_n9"}},
      {"select '中文:x'", "select '中文:x'", "select '中文:x'", {}},
      {"select ':unterminated", "select ':unterminated", "select ':unterminated", {}},
      {"trailing :", "trailing :", "trailing :", {}},
  };
  for (const auto& c : cases) {
    const detail::ParsedSql d = detail::ParseNamed(c.text, detail::Placeholder::Dollar);
    EXPECT_EQ(d.Text, c.dollar) << c.text;
    EXPECT_EQ(d.Names, c.names) << c.text;
    EXPECT_EQ(detail::ParseNamed(c.text, detail::Placeholder::QuestionNumber).Text, c.question) << c.text;
  }
}

// Keys match in any case, blanks around keys and values are trimmed, and the empty segment in ";;"
// is skipped. Inside double quotes a semicolon is data and a doubled quote stands for one, so
// "a;b""c" reads as a;b"c.
TEST(ConnectionString, Parses) {
  const ConnectionString cs(
      " Provider = PostgreSQL ;host=127.0.0.1;PORT=5432;;Database=svc;User ID=sms;Password=\"a;b\"\"c\";");
  EXPECT_EQ(cs.Get("provider"), "PostgreSQL");
  EXPECT_EQ(cs.Get("Host"), "127.0.0.1");
  EXPECT_EQ(cs.Get("port"), "5432");
  EXPECT_EQ(cs.Get("user id"), "sms");
  EXPECT_EQ(cs.Get("password"), "a;b\"c");
  EXPECT_FALSE(cs.Has("Data Source"));
  // An absent key reads as an empty string and does not throw; Has reports the absence itself.
  EXPECT_EQ(cs.Get("Data Source"), "");
  EXPECT_EQ(ConnectionString("a=1;A=2").Get("a"), "2");  // the last one counts
  EXPECT_EQ(ConnectionString("").Pairs().size(), 0u);
}

// Parsing happens in the constructor, so that is where each text must throw. The secret sits in a
// segment without "=", in an unclosed quote, before stray text after a closing quote, and after an
// empty key.
TEST(ConnectionString, ErrorsNeverShowThePassword) {
  const char* bad[] = {
      "Provider=PostgreSQL;Password=Secret99;garbageSecret99",
      "Provider=PostgreSQL;Password='Secret99",
      "Provider=PostgreSQL;Password=\"Secret99\"x;Host=h",
      "Password=Secret99;=Secret99",
  };
  for (const char* text : bad) {
    try {
      ConnectionString parsed(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()).find("Secret99"), std::string::npos) << e.what();
      // The first letter is left out so that the message may start with either "Connection" or
      // "connection".
      EXPECT_NE(std::string(e.what()).find("onnection string"), std::string::npos) << e.what();
    }
  }
}

TEST(Connection, ProviderChoosesTheBackend) {
  const struct {
    const char* text;
    const char* problem;  // nullptr: opens
  } cases[] = {
      {"Provider=SQLOLEDB;Password=Secret99", "Provider 'SQLOLEDB' (OLE DB, SQL Server)"},
      {"Data Source=x.db;Password=Secret99", "names no Provider"},
      {"Provider=SQLite;Password=Secret99", "no Data Source"},
      {"Provider=OraOLEDB.Oracle.1;Password=Secret99", "not available"},
      {"Provider=PostgreSQL;Host=127.0.0.1;Port=1;User ID=u;Password=Secret99", "127.0.0.1"},
  };
  for (const auto& c : cases) {
    Connection conn(c.text);
    try {
      conn.Open();
      ADD_FAILURE() << "opened: " << c.text;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("Secret99"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(conn.Connected());
  }
  EXPECT_EQ(Connection("provider=sqlite;Data Source=x").GetDialect(), Dialect::SQLite);
  EXPECT_EQ(Connection("Provider=PostgreSQL").GetDialect(), Dialect::PostgreSQL);
  EXPECT_EQ(Connection("Provider=OraOLEDB.Oracle.1").GetDialect(), Dialect::Oracle);
  EXPECT_THROW(Connection("Provider=Nope").GetDialect(), Error);
  // The dialect is the string's: a new string is parsed anew, a bad one fails
  // each time.
  Connection changing("Provider=SQLite;Data Source=x");
  EXPECT_EQ(changing.GetDialect(), Dialect::SQLite);
  changing.SetConnectionString("Provider=PostgreSQL;Host=h");
  EXPECT_EQ(changing.GetDialect(), Dialect::PostgreSQL);
  changing.SetConnectionString("Provider=Nope");
  EXPECT_THROW(changing.GetDialect(), Error);
  EXPECT_THROW(changing.CheckDialect(), Error);
  changing.SetConnectionString("Provider=ODBC;DSN=x;Dialect=Oracle");
  EXPECT_EQ(changing.GetDialect(), Dialect::Oracle);
}

// Describe works without an open connection. It keeps the named SQL and appends the values; a
// quote inside a text is not doubled, so the result is for reading, not for running.
TEST(Query, DescribeShowsBytesByLength) {
  Connection conn;
  Query q(conn);
  q.SetSQL("insert into x(a, b, c, d) values(:a, :b, :c, :d)");
  q.SetText("a", "中'文");
  q.SetInteger("b", -42);
  // The length is needed: built from the pointer alone, the string would end at the leading zero
  // byte and hold nothing.
  q.SetBytes("c", std::string("\0\xFF\x01", 3));
  q.SetNull("d");
  EXPECT_EQ(q.Describe(),
            "insert into x(a, b, c, d) values(:a, :b, :c, :d) [:a='中'文', :b=-42, :c=<3 bytes>, :d=NULL]");
  q.SetSQL("select 1");
  EXPECT_EQ(q.Describe(), "select 1");  // the values went with the old text
  EXPECT_THROW(q.Open(), Error);        // a connection without a string does not open
}

// Values go to their names whatever the order or case they were bound in; a
// name without a value and a value without a name are errors.
TEST(Query, ValuesGoToTheirNames) {
  const std::string file = ::testing::TempDir() + "/values_go_to_their_names.db";
  std::ofstream{file, std::ios::trunc};  // an empty file is an empty database
  Connection conn("Provider=SQLite;Data Source=" + file);
  conn.Open();
  Query q(conn);
  q.SetSQL("select :b || :A || :c || :b as v");
  q.SetText("c", "3");
  q.SetText("a", "1");
  q.SetText("B", "0");
  q.SetText("b", "2");  // replaces B
  q.Open();
  EXPECT_EQ(q.FieldByName("v").AsString(), "2132");
  const auto refused = [](Query& query) {
    try {
      query.Open();
    } catch (const Error& e) {
      return std::string(e.what());
    }
    return std::string("ran");
  };
  q.SetText("d", "4");
  EXPECT_EQ(refused(q), "Parameter 'd' is not in the statement");
  Query missing(conn);
  missing.SetSQL("select :x, :y");
  missing.SetText("y", "1");
  EXPECT_EQ(refused(missing), "Parameter ':x' has no value");
}

// What the workers decide on: the layer's flag, whatever the wording, or the text.
TEST(MeansConnectionLost, FlagOrText) {
  EXPECT_TRUE(MeansConnectionLost(Error("Verbindung zum Server verloren", "", 0, true)));
  EXPECT_TRUE(MeansConnectionLost(Error("SSL SYSCALL error: EOF detected")));
  EXPECT_TRUE(MeansConnectionLost(std::runtime_error("ORA-03113: end-of-file on communication channel")));
  EXPECT_FALSE(MeansConnectionLost(Error("ERROR:  relation \"nope\" does not exist", "42P01")));
  EXPECT_FALSE(MeansConnectionLost(std::runtime_error("Cannot open file \"a.png\"")));
}

}  // namespace
}  // namespace mmszolt::db
