// The connection-string editor's logic: parsing, building, and the test button
// against real databases.
#include "config/dialog/connstr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "db/db.h"
#include "dialog/dialog_fixture.h"

namespace mmszolt::config::dialog {
namespace {

TEST(ConnStrEditor, ParsesTheFieldsOfEachProvider) {
  const TConnStrEditor empty("");
  EXPECT_FALSE(empty.Raw);
  EXPECT_EQ(empty.Provider, TProvider::SQLite);
  EXPECT_EQ(empty.File, "");

  const TConnStrEditor sqlite("Provider=SQLite;Data Source=/data/gw 1.db");
  EXPECT_FALSE(sqlite.Raw);
  EXPECT_EQ(sqlite.Provider, TProvider::SQLite);
  EXPECT_EQ(sqlite.File, "/data/gw 1.db");

  const TConnStrEditor pg(
      " provider = postgresql ; HOST=db.local;port=5433;DATABASE=gw;user id=zolt;Password=\"a;b\" ");
  EXPECT_FALSE(pg.Raw);
  EXPECT_EQ(pg.Provider, TProvider::PostgreSQL);
  EXPECT_EQ(pg.Host, "db.local");
  EXPECT_EQ(pg.Port, "5433");
  EXPECT_EQ(pg.Database, "gw");
  EXPECT_EQ(pg.User, "zolt");
  EXPECT_EQ(pg.Password, "a;b");
}

TEST(ConnStrEditor, OpensAnythingElseAsRawText) {
  for (const std::string text : {
           "Provider=OraOLEDB.Oracle.1;Data Source=gw;User ID=a;Password=b",  // unknown provider
           "Provider=SQLite;Data Source=/a.db;Mode=ReadOnly",                 // a key without a field
           "Provider=PostgreSQL;Server=h",                                    // another name for a key
           "Data Source=/a.db",                                               // no provider
           "just some text",                                                  // not key=value
           "Provider=SQLite;Data Source=\"/a.db",                             // open quote
       }) {
    const TConnStrEditor editor(text);
    EXPECT_TRUE(editor.Raw) << text;
    EXPECT_EQ(editor.Build(), text);
  }
}

TEST(ConnStrEditor, BuildsStringsThatParseBackToTheSameFields) {
  TConnStrEditor editor("");
  editor.Provider = TProvider::PostgreSQL;
  editor.Host = "127.0.0.1";
  editor.Port = "5432";
  editor.Database = "网关";
  editor.User = "u'ser";
  editor.Password = " p;a\"ss= ";
  const std::string built = editor.Build();
  const TConnStrEditor back(built);
  ASSERT_FALSE(back.Raw) << built;
  EXPECT_EQ(back.Host, editor.Host);
  EXPECT_EQ(back.Port, editor.Port);
  EXPECT_EQ(back.Database, editor.Database);
  EXPECT_EQ(back.User, editor.User);
  EXPECT_EQ(back.Password, editor.Password);
  const db::ConnectionString parsed(built);
  EXPECT_EQ(parsed.Get("Provider"), "PostgreSQL");
  EXPECT_EQ(parsed.Get("Password"), editor.Password);

  TConnStrEditor file("");
  file.File = "/tmp/a b;c.db";
  EXPECT_EQ(TConnStrEditor(file.Build()).File, file.File);
  file.File = "/tmp/plain.db";
  EXPECT_EQ(file.Build(), "Provider=SQLite;Data Source=/tmp/plain.db");
}

class ConnStrTest : public ::testing::Test {
 protected:
  test::TTempDir Dir;
  test::TBoxRecorder Boxes;
};

TEST_F(ConnStrTest, TestButtonReportsASuccessfulConnection) {
  TConnStrEditor editor("");
  editor.File = (Dir.FsPath() / "gateway.db").string();
  db::CreateSqliteDatabase(editor.File);  // a missing file is no success any more
  EXPECT_TRUE(editor.btnTestClick(0));
  ASSERT_EQ(Boxes.Boxes.size(), 1u);
  EXPECT_EQ(Boxes.Boxes[0].Text, "测试连接成功");
  EXPECT_EQ(Boxes.Boxes[0].Icon, ui::TMsgIcon::Information);
}

TEST_F(ConnStrTest, TestButtonShowsTheDatabasesOwnError) {
  TConnStrEditor editor("");
  editor.File = (Dir.FsPath() / "missing" / "gateway.db").string();
  std::string expected;
  try {
    db::Connection connection(editor.Build());
    connection.Open();
  } catch (const std::exception& e) {
    expected = e.what();
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_FALSE(editor.btnTestClick(0));
  ASSERT_EQ(Boxes.Boxes.size(), 1u);
  EXPECT_EQ(Boxes.Boxes[0].Text, "测试连接失败: " + expected);
  EXPECT_EQ(Boxes.Boxes[0].Icon, ui::TMsgIcon::Error);
}

TEST_F(ConnStrTest, TestButtonAgainstPostgreSQL) {
  const char* service = std::getenv("MMSZOLT_PG_SERVICE");
  if (service == nullptr || *service == '\0') {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") FAIL() << "MMSZOLT_PG_SERVICE is not set";
    GTEST_SKIP() << "*** MMSZOLT_PG_SERVICE is not set: start the cluster with "
                    "eval \"$(scripts/pg start)\" to run this test ***";
  }
  TConnStrEditor editor(service);
  ASSERT_FALSE(editor.Raw) << service;
  ASSERT_EQ(editor.Provider, TProvider::PostgreSQL);
  EXPECT_TRUE(editor.btnTestClick(0)) << (Boxes.Boxes.empty() ? "" : Boxes.Boxes.back().Text);

  editor.Database = "no_such_database_mmszolt";
  EXPECT_FALSE(editor.btnTestClick(0));
  ASSERT_EQ(Boxes.Boxes.size(), 2u);
  EXPECT_EQ(Boxes.Boxes[1].Text.rfind("测试连接失败: ", 0), 0u);
  EXPECT_NE(Boxes.Boxes[1].Text.find("no_such_database_mmszolt"), std::string::npos) << Boxes.Boxes[1].Text;
}

}  // namespace
}  // namespace mmszolt::config::dialog
