// The connection-string editor's logic: parsing, building, and the test button
// against real databases.
#include "config/dialog/connstr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "db/db.h"
#include "dialog/dialog_fixture.h"
#include "support/testdb.h"

namespace mmszolt::config::dialog {
namespace {

// Keys match in any letter case and with spaces around them. An empty string opens as an empty
// SQLite form, not as raw text, although a non-empty string without a provider does turn raw in
// the next test.
TEST(ConnStrEditor, ParsesTheFieldsOfEachProvider) {
  const TConnStrEditor empty("");
  EXPECT_FALSE(empty.Raw);
  EXPECT_EQ(empty.Provider, TProvider::SQLite);
  EXPECT_EQ(empty.File, "");

  const TConnStrEditor sqlite("Provider=SQLite;Data Source=/data/gw 1.db");
  EXPECT_FALSE(sqlite.Raw);
  EXPECT_EQ(sqlite.Provider, TProvider::SQLite);
  EXPECT_EQ(sqlite.File, "/data/gw 1.db");

  // The closing quote, not the semicolon, ends the password, so "a;b" in quotes yields a;b; the
  // spaces around the pairs and the provider's name are dropped.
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
    // Raw text has to come back byte for byte, even when malformed, so that opening and confirming
    // a string the form cannot show loses nothing.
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
  // Spaces at both ends, a semicolon, a double quote and an equals sign: written without quoting,
  // this value would be trimmed or cut at the semicolon when read back.
  editor.Password = " p;a\"ss= ";
  const std::string built = editor.Build();
  const TConnStrEditor back(built);
  ASSERT_FALSE(back.Raw) << built;
  EXPECT_EQ(back.Host, editor.Host);
  EXPECT_EQ(back.Port, editor.Port);
  EXPECT_EQ(back.Database, editor.Database);
  EXPECT_EQ(back.User, editor.User);
  EXPECT_EQ(back.Password, editor.Password);
  // The database layer's own parser reads the string too: the editor agreeing with itself would
  // not show that a connection gets the same password.
  const db::ConnectionString parsed(built);
  EXPECT_EQ(parsed.Get("Provider"), "PostgreSQL");
  EXPECT_EQ(parsed.Get("Password"), editor.Password);

  // Only File is set, since an editor made from an empty string already stands on SQLite. The path
  // with a semicolon must survive the round trip, while a plain path is written without quotes.
  TConnStrEditor file("");
  file.File = "/tmp/a b;c.db";
  EXPECT_EQ(TConnStrEditor(file.Build()).File, file.File);
  file.File = "/tmp/plain.db";
  EXPECT_EQ(file.Build(), "Provider=SQLite;Data Source=/tmp/plain.db");
}

// Gives each test its own directory and a recorder that answers the message boxes, so btnTestClick
// returns without anyone at the screen and its box can be examined afterwards.
class ConnStrTest : public ::testing::Test {
 protected:
  // The files in the test's directory, a WAL database's -wal and -shm among them.
  std::set<std::string> Files() const {
    // A set, because directory_iterator gives no fixed order and the listings are compared before
    // and after a click.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Dir.FsPath())) names.insert(entry.path().string());
    return names;
  }

  test::TTempDir Dir;
  test::TBoxRecorder Boxes;
};

// The test opens the file, checks the four gateway tables, and leaves the
// file exactly as it was; a missing file is a failure and stays missing.
TEST_F(ConnStrTest, TestButtonChecksTheGatewayTablesAndChangesNothing) {
  const test::TTestWorld world = test::MakeSqliteWorld(Dir.Path());
  const std::string gateway = db::ConnectionString(world.Gateway).Get("Data Source");
  const std::string partial = Dir.File("partial.db");
  // "vacuum into" writes a full copy to a new file; dropping two of its tables then leaves a
  // gateway that lacks exactly those two.
  test::ExecSql(world.Gateway, "vacuum into '" + partial + "'");
  test::ExecSql("Provider=SQLite;Data Source=" + partial, "drop table SM_Send_SM_List; drop table sm_unsent_sm_list");
  const std::string empty = Dir.File("empty.db");
  db::CreateSqliteDatabase(empty);
  const std::string missing = Dir.File("missing.db");

  struct Case {
    std::string File;
    bool Ok;
    std::string Text;
  } cases[] = {
      {gateway, true, "测试连接成功"},
      {partial, false, "测试连接失败: 网关数据库缺少数据表SM_Send_SM_List、sm_unsent_sm_list"},
      {empty, false, "测试连接失败: 网关数据库缺少数据表SM_MMS_Blob、SM_MMS_List、SM_Send_SM_List、sm_unsent_sm_list"},
      {missing, false, "测试连接失败: SQLite database file \"" + missing + "\" does not exist"},
  };
  for (const Case& c : cases) {
    const std::string before = test::ReadBytes(c.File);
    const std::set<std::string> filesBefore = Files();
    TConnStrEditor editor("");
    editor.File = c.File;
    EXPECT_EQ(editor.btnTestClick(0), c.Ok) << c.File;
    ASSERT_FALSE(Boxes.Boxes.empty());
    // Boxes keeps growing over the cases, so the last entry belongs to this click.
    EXPECT_EQ(Boxes.Boxes.back().Text, c.Text);
    EXPECT_EQ(Boxes.Boxes.back().Caption, "测试连接");
    EXPECT_EQ(Boxes.Boxes.back().Icon, c.Ok ? ui::TMsgIcon::Information : ui::TMsgIcon::Error);
    EXPECT_EQ(test::ReadBytes(c.File), before) << c.File;
    // For the missing file this comparison shows that the click did not create it.
    EXPECT_EQ(Files(), filesBefore) << c.File;
  }
}

// A gateway in WAL mode: the test leaves no -wal or -shm of its own, and
// those of a connection that has the file open stay for it.
TEST_F(ConnStrTest, TestButtonLeavesTheDirectoryOfAWalDatabaseAsItFoundIt) {
  const test::TTestWorld world = test::MakeSqliteWorld(Dir.Path());
  const std::string gateway = db::ConnectionString(world.Gateway).Get("Data Source");
  // Without WAL mode there would be no side files to leave behind, and the comparisons below would
  // prove nothing.
  ASSERT_EQ(test::QuerySql(world.Gateway, "pragma journal_mode").at(0).at(0), "wal");
  const std::set<std::string> filesBefore = Files();
  ASSERT_EQ(filesBefore.count(gateway + "-wal"), 0u);
  TConnStrEditor editor(world.Gateway);
  ASSERT_TRUE(editor.btnTestClick(0));
  EXPECT_EQ(Files(), filesBefore);

  // A worker's connection, open meanwhile, keeps its files and goes on writing.
  db::Connection worker(world.Gateway);
  // The worker's first write brings -wal and -shm into being; they must outlast the click because
  // this connection still uses them.
  worker.Open();
  db::Query insert(worker);
  insert.SetSQL("insert into SM_MMS_Blob (Content) values (:c)");
  insert.SetBytes("c", "x");
  insert.Execute();
  ASSERT_TRUE(std::filesystem::exists(gateway + "-wal"));
  ASSERT_TRUE(editor.btnTestClick(0));
  EXPECT_TRUE(std::filesystem::exists(gateway + "-wal"));
  EXPECT_TRUE(std::filesystem::exists(gateway + "-shm"));
  // The same statement runs again with its bound value, which shows that the worker can still
  // write after the click. The two runs make the count of 2 at the end.
  insert.Execute();
  // SQLite removes -wal and -shm when the last connection closes, so the listing is back to what
  // it was at the start.
  worker.Close();
  EXPECT_EQ(Files(), filesBefore);
  EXPECT_EQ(test::QuerySql(world.Gateway, "select count(*) from SM_MMS_Blob").at(0).at(0), "2");
}

TEST_F(ConnStrTest, TestButtonShowsTheDatabasesOwnError) {
  TConnStrEditor editor("");
  editor.File = (Dir.FsPath() / "missing" / "gateway.db").string();
  std::string expected;
  // The expected text comes from opening the same string directly, so the test follows the layer's
  // wording instead of repeating it.
  try {
    db::Connection connection(editor.Build());
    connection.Open();
  } catch (const std::exception& e) {
    expected = e.what();
  }
  // If the open had succeeded, there would be no error text to compare with.
  ASSERT_FALSE(expected.empty());
  EXPECT_FALSE(editor.btnTestClick(0));
  ASSERT_EQ(Boxes.Boxes.size(), 1u);
  EXPECT_EQ(Boxes.Boxes[0].Text, "测试连接失败: " + expected);
  EXPECT_EQ(Boxes.Boxes[0].Icon, ui::TMsgIcon::Error);
}

TEST_F(ConnStrTest, TestButtonAgainstPostgreSQL) {
  const std::optional<test::TTestWorld> world = test::MakePgWorld();
  // The world is optional and is dereferenced from here on, so this check has to come first.
  MMSZOLT_REQUIRE_PG(world);
  TConnStrEditor editor(world->Gateway);
  // Database is changed further down, which calls for a string split into fields.
  ASSERT_FALSE(editor.Raw) << world->Gateway;
  ASSERT_EQ(editor.Provider, TProvider::PostgreSQL);
  EXPECT_TRUE(editor.btnTestClick(0)) << (Boxes.Boxes.empty() ? "" : Boxes.Boxes.back().Text);
  const std::size_t blobs = test::QuerySql(world->Gateway, "select count(*) from SM_MMS_Blob").size();

  // The service database is no gateway.
  TConnStrEditor service(world->Service);
  // Here the connection succeeds and the table check fails, so all four tables are named; with the
  // unknown database below, connecting itself fails.
  EXPECT_FALSE(service.btnTestClick(0));
  ASSERT_EQ(Boxes.Boxes.size(), 2u);
  EXPECT_EQ(Boxes.Boxes[1].Text,
            "测试连接失败: 网关数据库缺少数据表SM_MMS_Blob、SM_MMS_List、SM_Send_SM_List、sm_unsent_sm_list");

  editor.Database = "no_such_database_mmszolt";
  EXPECT_FALSE(editor.btnTestClick(0));
  ASSERT_EQ(Boxes.Boxes.size(), 3u);
  // The position 0 makes rfind a prefix test. What follows is PostgreSQL's own message, whose
  // wording can differ by version and language, so only the database name is looked for in it.
  EXPECT_EQ(Boxes.Boxes[2].Text.rfind("测试连接失败: ", 0), 0u);
  EXPECT_NE(Boxes.Boxes[2].Text.find("no_such_database_mmszolt"), std::string::npos) << Boxes.Boxes[2].Text;
  EXPECT_EQ(test::QuerySql(world->Gateway, "select count(*) from SM_MMS_Blob").size(), blobs);
}

}  // namespace
}  // namespace mmszolt::config::dialog
