// SQLite's counterpart of a lost connection: a database file that cannot be
// opened or read. Such errors carry the layer's lost-connection flag, so that
// the workers reopen the file instead of ending; an ordinary error does not.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/stringmgr.h"
#include "db/db.h"
#include "db/scratch.h"
#include "support/files.h"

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
    return {e.what(), TDBErrorType::MeansConnectionLost(e)};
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

}  // namespace
}  // namespace mmszolt::db
