// The ODBC backend against its two test servers: MariaDB in Oracle mode
// (scripts/mariadb) and PostgreSQL through psqlODBC; and the connection
// string it hands to SQLDriverConnect.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/stringmgr.h"
#include "db/db.h"
#include "db/odbc/backend.h"
#include "support/testdb.h"

namespace mmszolt::db {
namespace {

using test::TBackend;

TEST(OdbcConnectString, KeysPassAndAdoNamesMap) {
  const struct {
    const char* ado;
    const char* odbc;
  } cases[] = {
      {"Provider=ODBC;Driver={MariaDB Unicode};Server=h;User ID=u;Password=p;Initial Catalog=db;Dialect=Oracle",
       "Driver={MariaDB Unicode};Server=h;UID=u;PWD=p;DATABASE=db;"},
      {"Provider=MSDASQL.1;Data Source=prod;User ID=u;Password=p", "DSN=prod;UID=u;PWD=p;"},
      {"Provider=ODBC;Driver={PostgreSQL ANSI};Data Source=h;Port=5432",
       "Driver={PostgreSQL ANSI};SERVER=h;Port=5432;"},
      {"Provider=ODBC;DSN=x;Password=\"a;b=c}d\"", "DSN=x;PWD={a;b=c}}d};"},
      {"Provider=MSDASQL;Extended Properties=\"DSN=x;UID=u;PWD=p\";Connect Timeout=3", "DSN=x;UID=u;PWD=p"},
  };
  for (const auto& c : cases) EXPECT_EQ(odbc::DriverConnectString(ConnectionString(c.ado)), c.odbc) << c.ado;
}

TEST(OdbcConnectString, DialectKey) {
  EXPECT_EQ(Connection("Provider=ODBC;DSN=x;Dialect=Oracle").GetDialect(), Dialect::Oracle);
  EXPECT_EQ(Connection("Provider=MSDASQL;DSN=x;Dialect=postgresql").GetDialect(), Dialect::PostgreSQL);
  EXPECT_THROW(Connection("Provider=ODBC;DSN=x;Dialect=DB2").GetDialect(), Error);
}

// MariaDB's catalog lists no package procedure: their parameters come from
// the package header.
TEST(OdbcPackageHeader, ParametersOfOneProcedure) {
  const std::string header =
      "as\n"
      "  -- procedure doFail(p_old in varchar2);\n"
      "  /* procedure doFail(p_older varchar2); */\n"
      "  procedure GetPublishedDate(p_publishedDate out varchar2);\n"
      "  procedure DOFAIL(p_taskcode in varchar2, \"P_Mobile\" varchar2 default 'a,b', p_n in out number(10, 0),\n"
      "                   p_rowcnt in number);\n"
      "  procedure twice(p_a in number); procedure twice(p_b in varchar2);\n"
      "  procedure bare;\n"
      "end";
  using Params = std::vector<std::pair<std::string, bool>>;
  const auto parsed = [&](const char* name) -> std::optional<Params> {
    const auto found = odbc::PackageProcedureParams(header, name);
    if (!found) return std::nullopt;
    Params out;
    for (const auto& p : *found) out.emplace_back(p.Name, p.Output);
    return out;
  };
  EXPECT_EQ(parsed("doFail"),
            (Params{{"p_taskcode", false}, {"p_mobile", false}, {"p_n", false}, {"p_rowcnt", false}}));
  EXPECT_EQ(parsed("getpublisheddate"), (Params{{"p_publisheddate", true}}));
  EXPECT_EQ(parsed("bare"), Params{});
  EXPECT_EQ(parsed("twice"), std::nullopt);  // overloaded: the server's choice
  EXPECT_EQ(parsed("missing"), std::nullopt);
}

class Odbc : public testing::TestWithParam<TBackend> {
 protected:
  void SetUp() override {
    World = test::MakeWorld(GetParam(), {});
    MMSZOLT_REQUIRE_PG(World);
    Conn.SetConnectionString(World->Gateway);
    Conn.Open();
  }
  bool Maria() const { return GetParam() == TBackend::OdbcMariaDB; }

  std::optional<test::TTestWorld> World;
  Connection Conn;
};

INSTANTIATE_TEST_SUITE_P(Backends, Odbc, testing::Values(TBackend::OdbcMariaDB, TBackend::OdbcPostgreSQL),
                         test::BackendName);

// Blobs of any size go in binary and come back byte for byte; GBK texts
// cross unchanged.
TEST_P(Odbc, BlobsAndGbkTextsRoundTrip) {
  std::string big(10 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
  const std::string small("\0\xFF\x01", 3);
  Query q(Conn);
  q.SetSQL("insert into SM_MMS_Blob(Content) values(:b)");
  for (const std::string* bytes : {static_cast<const std::string*>(&big), &small}) {
    q.SetBytes("b", *bytes);
    EXPECT_EQ(q.Execute(), 1);
  }
  q.SetSQL("select Content from SM_MMS_Blob order by SerialNo");
  q.Open();
  ASSERT_EQ(q.RecordCount(), 2u);
  EXPECT_TRUE(q.FieldByName("content").AsBlob() == big);
  q.Next();
  EXPECT_EQ(q.FieldByName("content").AsBlob(), small);

  // A long text comes in several pieces of the driver's: none may keep its
  // terminator or lose a byte at the seams.
  const std::string gbk = "彩信标题：中文'测试\"";
  std::string large = "<smil>";
  for (int i = 0; large.size() < 300000; ++i) large += "x" + std::to_string(i) + (i % 7 == 0 ? "中" : "");
  large += "</smil>";
  q.SetSQL("insert into SM_MMS_List(SerialNo, Title, LargeContent) values(:s, :t, :c)");
  q.SetText("s", "1");
  q.SetText("t", gbk);
  q.SetText("c", large);
  q.Execute();
  q.SetSQL("select Title, LargeContent, length(Title) as n from SM_MMS_List");
  q.Open();
  EXPECT_EQ(q.FieldByName("Title").AsString(), gbk);
  const std::string back = q.FieldByName("LargeContent").AsString();
  EXPECT_EQ(back.size(), large.size());
  EXPECT_TRUE(back == large) << "the long text came back changed";
  EXPECT_EQ(q.FieldByName("n").AsInteger(), 11) << "the server read the GBK bytes as characters";
}

// A name used twice is bound twice.
TEST_P(Odbc, RepeatedNameIsBoundAtEachUse) {
  Query q(Conn);
  q.SetSQL("insert into SM_MMS_List(SerialNo, Title, Pad1) values(:v, :v, :w)");
  q.SetText("v", "7");
  q.SetText("w", "x");
  q.Execute();
  q.SetSQL("select count(*) as n from SM_MMS_List where SerialNo = :v and Title = :V and Pad1 = :w");
  q.SetText("v", "7");
  q.SetText("w", "x");
  q.Open();
  EXPECT_EQ(q.FieldByName("n").AsInteger(), 1);
}

// The first diagnostic record: the driver's message, SQLSTATE and native code.
TEST_P(Odbc, ErrorCarriesTheDiagnostic) {
  Query q(Conn);
  q.SetSQL("select * from nope");
  try {
    q.Open();
    FAIL() << "no error";
  } catch (const Error& e) {
    const std::string text = e.what();
    if (Maria()) {
      EXPECT_NE(text.find("Table '"), std::string::npos) << text;
      EXPECT_EQ(e.SqlState(), "42S02");
      EXPECT_EQ(e.NativeCode(), 1146);
    } else {
      EXPECT_NE(text.find("relation \"nope\" does not exist"), std::string::npos) << text;
      EXPECT_EQ(e.SqlState(), "42P01");
    }
    EXPECT_FALSE(e.ConnectionLost());
    EXPECT_FALSE(TDBErrorType::IsConnectionLost(text));
  }
  EXPECT_TRUE(Conn.Connected());
}

// A refused login names neither the password nor anything of it, whether
// the string gives it as ADO's Password or as ODBC's PWD. The password here is
// the user name too, which both servers echo in their refusal: the message
// must show it masked.
TEST_P(Odbc, PasswordIsInNoMessage) {
  const std::string secret = "Pl4nted-Secret";
  for (const char* key : {"Password", "PWD"}) {
    SCOPED_TRACE(key);
    std::string text;
    const ConnectionString given(World->Gateway);
    for (const auto& [name, value] : given.Pairs()) {
      if (!SameText(name, "User ID") && !SameText(name, "Password")) text += name + "=" + value + ";";
    }
    text += "User ID=" + secret + ";" + key + "=" + secret;
    Connection bad(text);
    try {
      bad.Open();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.find(secret), std::string::npos) << message;
      EXPECT_NE(message.find("***"), std::string::npos) << "the server did not echo the user name: " << message;
      EXPECT_TRUE(e.ConnectionLost());
    }
  }
}

// Without a Dialect key the driver's database name decides: PostgreSQL is
// known, MariaDB is none of the three and is refused by name.
TEST_P(Odbc, DialectFromTheDriver) {
  std::string text;
  const ConnectionString given(World->Gateway);
  for (const auto& [key, value] : given.Pairs()) {
    if (key != "Dialect") text += key + "=" + value + ";";
  }
  Connection c(text);
  if (Maria()) {
    try {
      c.GetDialect();
      FAIL() << "no error";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("MariaDB"), std::string::npos) << e.what();
    }
  } else {
    EXPECT_EQ(c.GetDialect(), Dialect::PostgreSQL);
  }
}

// A session ended by the server: the next statement fails with a text the
// workers recognise, and the flag says so too, whether it was prepared
// before (and is run again) or is new; and so does every statement after
// that until the connection is opened again (a driver may refuse even to
// make a statement on a connection that is gone). MariaDB's driver asked to
// reconnect by itself (AUTO_RECONNECT, or its bit in OPTION) is not let:
// it would run the statement on a new session without a word.
TEST_P(Odbc, KilledSessionIsALostConnection) {
  const char* const before = "select count(*) as n from SM_MMS_Blob";
  const char* const fresh = "select count(*) as n from SM_MMS_List";
  const char* const other = "select count(*) as n from SM_Send_SM_List";
  const std::vector<std::vector<const char*>> cases = {{before}, {fresh}, {before, fresh, other, before}};
  std::vector<std::string> extras = {""};
  if (Maria()) extras.insert(extras.end(), {";AUTO_RECONNECT=1", ";OPTION=4194304"});
  for (const std::string& extra : extras) {
    SCOPED_TRACE("connection string + '" + extra + "'");
    Conn.Close();
    Conn.SetConnectionString({});
    Conn.SetConnectionString(World->Gateway + extra);
    for (const auto& texts : cases) {
      Conn.Close();
      Conn.Open();
      Query q(Conn);
      q.SetSQL(before);
      q.Open();
      test::KillOtherSessions(World->Gateway);
      for (const char* text : texts) {
        SCOPED_TRACE(text);
        try {
          Query next(Conn);
          next.SetSQL(text);
          next.Open();
          ADD_FAILURE() << "no error";
        } catch (const Error& e) {
          EXPECT_TRUE(e.ConnectionLost()) << e.what() << " " << e.SqlState();
          EXPECT_TRUE(TDBErrorType::IsConnectionLost(e.what())) << e.what();
        }
        EXPECT_FALSE(Conn.Connected());
      }
      Conn.Open();
      q.Open();
      EXPECT_EQ(q.FieldByName("n").AsInteger(), 0);
    }
  }
}

}  // namespace
}  // namespace mmszolt::db
