// The connection editor's ODBC form: the strings it reads into its fields,
// the strings it builds back, and "测试连接" through the real drivers.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/dialog/connstr.h"
#include "db/db.h"
#include "dialog/dialog_fixture.h"
#include "support/testdb.h"

namespace mmszolt::config::dialog {
namespace {

// The ODBC strings of the README (and ADO's older spellings) open in the
// form and come back byte for byte when nothing is edited.
TEST(OdbcForm, ReadsEachFieldAndBuildsTheSameString) {
  struct Case {
    std::string Text;
    bool UseDsn;
    std::string Source, Server, Port, Database, User, Password, Dialect, Other;
  };
  const Case cases[] = {
      {"Provider=MSDASQL;Driver={Oracle 19 ODBC driver};DBQ=//dbhost:1521/ORCL;User ID=sms;Password=W;Dialect=Oracle",
       false, "{Oracle 19 ODBC driver}", "", "", "", "sms", "W", "Oracle", "DBQ=//dbhost:1521/ORCL"},
      {"Provider=ODBC;Driver={PostgreSQL ANSI};Server=H;Port=5432;Database=D;User ID=U;Password=W;ConnSettings={set "
       "client_encoding to 'GBK'}",
       false, "{PostgreSQL ANSI}", "H", "5432", "D", "U", "W", "", "ConnSettings={set client_encoding to 'GBK'}"},
      {"Provider=ODBC;Driver={MariaDB Unicode};Server=H;Port=3306;Initial Catalog=D;User ID=U;Password=W;CHARSET=gbk;"
       "Dialect=Oracle",
       false, "{MariaDB Unicode}", "H", "3306", "D", "U", "W", "Oracle", "CHARSET=gbk"},
      {"Provider=ODBC;DSN=gateway;UID=u;PWD=\"p;w\";Dialect=PostgreSQL", true, "gateway", "", "", "", "u", "p;w",
       "PostgreSQL", ""},
      // ADO: Data Source is the data source name, or the server beside a Driver.
      {"Provider=MSDASQL;Data Source=gw;User ID=u", true, "gw", "", "", "", "u", "", "", ""},
      {"Provider=ODBC;Driver=MariaDB;Data Source=db.local;Extended Properties=\"OPTION=3;X=1\"", false, "MariaDB",
       "db.local", "", "", "", "", "", "Extended Properties=\"OPTION=3;X=1\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    const TConnStrEditor e(c.Text);
    ASSERT_FALSE(e.Raw);
    EXPECT_EQ(e.Provider, TProvider::ODBC);
    EXPECT_EQ(e.UseDsn, c.UseDsn);
    EXPECT_EQ(e.Source, c.Source);
    EXPECT_EQ(e.Host, c.Server);
    EXPECT_EQ(e.Port, c.Port);
    EXPECT_EQ(e.Database, c.Database);
    EXPECT_EQ(e.User, c.User);
    EXPECT_EQ(e.Password, c.Password);
    EXPECT_EQ(e.Dialect, c.Dialect);
    EXPECT_EQ(e.OdbcOther, c.Other);
    EXPECT_EQ(e.Build(), c.Text);
  }
}

TEST(OdbcForm, EditedFieldsKeepTheirKeysAndNewOnesFollow) {
  TConnStrEditor e("Provider=ODBC;Driver={MariaDB Unicode};Server=H;Initial Catalog=D;UID=U;CHARSET=gbk");
  e.Host = "db2";
  e.Database = "gw";
  e.Password = "a;b";
  e.Dialect = "Oracle";
  e.User.clear();  // an emptied field leaves its key out
  e.OdbcOther = "CHARSET=utf8mb4;OPTION=3";
  EXPECT_EQ(e.Build(),
            "Provider=ODBC;Driver={MariaDB Unicode};Server=db2;Initial Catalog=gw;CHARSET=utf8mb4;Password=\"a;b\";"
            "Dialect=Oracle;OPTION=3");

  // From a driver to a data source name: a Data Source that named the
  // server is written as Server, or it would name the data source.
  TConnStrEditor d("Provider=ODBC;Driver=X;Data Source=srv");
  d.UseDsn = true;
  d.Source = "gw";
  EXPECT_EQ(d.Build(), "Provider=ODBC;DSN=gw;Server=srv");

  // A new ODBC string from the empty form.
  TConnStrEditor n("");
  n.Provider = TProvider::ODBC;
  n.Source = "{PostgreSQL ANSI}";
  n.Host = "127.0.0.1";
  n.Port = "5432";
  n.User = "u";
  n.Password = "w";
  EXPECT_EQ(n.Build(), "Provider=ODBC;Driver={PostgreSQL ANSI};Server=127.0.0.1;Port=5432;User ID=u;Password=w");
  const db::ConnectionString parsed(n.Build());
  EXPECT_EQ(parsed.Get("Password"), "w");

  // Other keys that are no list cannot be built.
  n.OdbcOther = "not a pair";
  EXPECT_ANY_THROW(n.Build());
}

// "测试连接" on the ODBC form reaches the database through its driver, as the
// workers do: the MariaDB gateway in Oracle mode, and PostgreSQL through
// psqlODBC; a database that is not there is the driver's own refusal.
TEST(OdbcForm, TestConnectionThroughTheDrivers) {
  const std::optional<test::TTestWorld> maria = test::MakeMariaDbWorld();
  MMSZOLT_REQUIRE_PG(maria);
  const std::optional<test::TTestWorld> pg = test::MakePgWorld();
  MMSZOLT_REQUIRE_PG(pg);
  test::TBoxRecorder boxes;
  for (const std::string& gateway : {maria->Gateway, test::OdbcPgConnStr(pg->Gateway)}) {
    SCOPED_TRACE(gateway);
    TConnStrEditor editor(gateway);
    ASSERT_FALSE(editor.Raw);
    ASSERT_EQ(editor.Provider, TProvider::ODBC);
    EXPECT_EQ(editor.Build(), gateway);
    EXPECT_TRUE(editor.btnTestClick(0)) << (boxes.Boxes.empty() ? "" : boxes.Boxes.back().Text);
    ASSERT_FALSE(boxes.Boxes.empty());
    EXPECT_EQ(boxes.Boxes.back().Text, "测试连接成功");

    // A database that is not there: the driver's own refusal, without the password.
    editor.Database = "no_such_database_mmszolt";
    EXPECT_FALSE(editor.btnTestClick(0));
    const std::string refused = boxes.Boxes.back().Text;
    EXPECT_EQ(refused.rfind("测试连接失败: ", 0), 0u) << refused;
    EXPECT_NE(refused.find("no_such_database_mmszolt"), std::string::npos) << refused;
    const std::string password = db::ConnectionString(gateway).Get("Password");
    if (!password.empty()) {
      EXPECT_EQ(refused.find(password), std::string::npos) << refused;
    }
  }
}

}  // namespace
}  // namespace mmszolt::config::dialog
