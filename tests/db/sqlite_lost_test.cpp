// SQLite's counterpart of a lost connection: a database file that cannot be
// opened or read. Such errors carry the layer's lost-connection flag, so that
// the workers reopen the file instead of ending; an ordinary error does not.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/stringmgr.h"
#include "db/db.h"
#include "db/scratch.h"
#include "support/files.h"
#include "support/syscallfault.h"

namespace mmszolt::db {
namespace {

// The error of opening the connection and running one statement; nullopt-like
// empty text when both succeed.
struct TOutcome {
  std::string Text;
  bool Lost = false;
};

TOutcome Try(const std::string& file, const std::string& sql) {
  Connection conn("Provider=SQLite;Data Source=" + file);
  try {
    conn.Open();
    Query q(conn);
    q.SetSQL(sql);
    q.Open();
  } catch (const Error& e) {
    return {e.what(), db::MeansConnectionLost(e)};
  }
  return {};
}

TEST(SqliteLost, FilesThatCannotBeOpenedAreLostConnections) {
  const ::mmszolt::test::TTempDir dir;
  CreateSqliteDatabase(dir.File("good.db"));
  std::filesystem::create_directory(dir.File("dir.db"));
  std::ofstream(dir.File("junk.db"), std::ios::binary) << std::string(4096, 'x');
  const struct {
    const char* Name;
    std::string File;
    std::string Sql;
    bool Lost;
  } cases[] = {
      {"missing file", dir.File("missing.db"), "select 1", true},
      {"a directory", dir.File("dir.db"), "select 1", true},
      {"not a database", dir.File("junk.db"), "select 1", false},
      {"an ordinary error", dir.File("good.db"), "select * from nope", false},
  };
  for (const auto& c : cases) {
    const TOutcome outcome = Try(c.File, c.Sql);
    EXPECT_FALSE(outcome.Text.empty()) << c.Name << ": no error";
    EXPECT_EQ(outcome.Lost, c.Lost) << c.Name << ": " << outcome.Text;
  }
}

// The file fails under an open connection: a read finds the share gone
// (ESTALE; SQLite itself calls a read's EIO a corrupt file), a write meets a
// failing disk (EIO). The kernel refuses the call on the statement's thread,
// and the statement's error is a lost connection; after a reopen the file
// serves again.
TEST(SqliteLost, InputOutputErrorsMidRunAreLostConnections) {
#ifndef MMSZOLT_SYSCALL_FAULTS
  GTEST_SKIP() << "no way to make the file's reads fail on this platform";
#else
  const struct {
    const char* Name;
    long Call;
    int Errno;
    const char* Sql;
  } cases[] = {
      {"a read fails", SYS_pread64, ESTALE, "select count(*) as n from t"},
      {"a write fails", SYS_pwrite64, EIO, "insert into t(v) values('y')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const ::mmszolt::test::TTempDir dir;
    CreateSqliteDatabase(dir.File("good.db"));
    Connection conn("Provider=SQLite;Data Source=" + dir.File("good.db"));
    Query q(conn);
    q.SetSQL("create table t(v text)");
    q.Execute();
    q.SetSQL("insert into t(v) values('x')");
    q.Execute();
    q.SetSQL("select count(*) as n from t");
    q.Open();
    // Another writer changes the file: what the connection holds of it is
    // stale, and the next statement must read the file again.
    Connection other("Provider=SQLite;Data Source=" + dir.File("good.db"));
    Query change(other);
    change.SetSQL("update t set v = 'z'");
    change.Execute();
    bool failed = false;
    const bool injected = ::mmszolt::test::RunWithFailingSyscall(c.Call, c.Errno, [&] {
      Query next(conn);
      next.SetSQL(c.Sql);
      try {
        next.Execute();
      } catch (const Error& e) {
        failed = true;
        EXPECT_TRUE(db::MeansConnectionLost(e)) << e.what() << " (" << e.NativeCode() << ")";
        EXPECT_EQ(e.NativeCode() & 0xff, 10) << "SQLITE_IOERR: " << e.what();
      }
    });
    if (!injected) GTEST_SKIP() << "the kernel refuses a seccomp filter here: no I/O fault can be made";
    EXPECT_TRUE(failed) << "the statement ran although its file could not be read or written";
    conn.Close();
    conn.Open();
    q.SetSQL("select count(*) as n from t");
    q.Open();
    EXPECT_EQ(q.FieldByName("n").AsInteger(), 1);
  }
#endif
}

}  // namespace
}  // namespace mmszolt::db
