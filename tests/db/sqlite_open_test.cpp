// The SQLite backend opens only database files that exist, finds them under
// their GBK names, and a read-only connection leaves the file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "db/db.h"
#include "support/files.h"

namespace mmszolt::db {
namespace {

namespace fs = std::filesystem;

std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Exec(Connection& conn, const std::string& sql) {
  Query q(conn);
  q.SetParamCheck(false);
  q.SetSQL(sql);
  q.Execute();
}

TEST(SqliteOpen, AMissingFileIsAnErrorNamingItAndIsNotMade) {
  ::mmszolt::test::TTempDir dir;
  for (const std::string& file : {(dir.FsPath() / "gateway.db").string(), (dir.FsPath() / "网关.db").string()}) {
    Connection conn("Provider=SQLite;Data Source=" + file);
    try {
      conn.Open();
      ADD_FAILURE() << "opened " << file;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("\"" + file + "\" does not exist"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(conn.Connected());
  }
  EXPECT_TRUE(fs::is_empty(dir.FsPath()));
}

TEST(SqliteOpen, CreateMakesADatabaseThatThenOpens) {
  ::mmszolt::test::TTempDir dir;
  const std::string file = (dir.FsPath() / "new.db").string();
  CreateSqliteDatabase(file);
  Connection conn("Provider=SQLite;Data Source=" + file);
  conn.Open();
  Exec(conn, "create table t(x)");
  conn.Close();
  CreateSqliteDatabase(file);  // an existing database is left as it is
  conn.Open();
  Query q(conn);
  q.SetSQL("select count(*) from t");
  q.Open();
  EXPECT_EQ(q.FieldByIndex(0).AsInteger(), 0);
}

// A Data Source in GBK finds the file under its UTF-8 name, or under the raw
// GBK bytes of a file copied from a GBK system; it never makes a second file.
TEST(SqliteOpen, AGatewayUnderAChinesePathIsFound) {
  ::mmszolt::test::TTempDir dir;
  const fs::path utf8Dir = dir.FsPath() / U8(u8"网关目录");
  fs::create_directory(utf8Dir);
  const std::string utf8File = (utf8Dir / U8(u8"网关.db")).string();
  const std::string rawFile = (dir.FsPath() / "旧网关.db").string();  // the bytes are GBK
  for (const std::string& file : {utf8File, rawFile}) {
    CreateSqliteDatabase(file);
    Connection conn("Provider=SQLite;Data Source=" + file);
    conn.Open();
    Exec(conn, "create table SM_MMS_Blob(SerialNo integer primary key, Content blob)");
  }
  for (const std::string& gbk : {(dir.FsPath() / "网关目录" / "网关.db").string(), rawFile}) {
    Connection conn("Provider=SQLite;Data Source=" + gbk);
    conn.Open();
    Query q(conn);
    q.SetSQL("select count(*) from SM_MMS_Blob");
    q.Open();
    EXPECT_EQ(q.FieldByIndex(0).AsInteger(), 0) << gbk;
  }
  std::size_t entries = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir.FsPath())) entries += entry.is_regular_file();
  EXPECT_EQ(entries, 2u);  // no -wal or -shm left, no third database
}

TEST(SqliteOpen, ReadOnlyLeavesTheFileAsItWas) {
  ::mmszolt::test::TTempDir dir;
  const std::string file = (dir.FsPath() / "plain.db").string();
  {
    // A file in the default journal mode, as another program may leave it.
    CreateSqliteDatabase(file);
    Connection conn("Provider=SQLite;Data Source=" + file);
    conn.Open();
    Exec(conn, "PRAGMA journal_mode=DELETE");
    Exec(conn, "create table t(x)");
  }
  const std::string before = Bytes(file);
  Connection conn("Provider=SQLite;Data Source=" + file);
  conn.SetReadOnly(true);
  conn.Open();
  Query q(conn);
  q.SetSQL("select count(*) from t");
  q.Open();
  EXPECT_EQ(q.FieldByIndex(0).AsInteger(), 0);
  EXPECT_THROW(Exec(conn, "insert into t values (1)"), Error);
  conn.Close();
  EXPECT_EQ(Bytes(file), before);
}

}  // namespace
}  // namespace mmszolt::db
