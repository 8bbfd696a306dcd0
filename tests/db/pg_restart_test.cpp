// A PostgreSQL server that goes away and comes back: every error on the way is
// recognised as a lost connection, and the same connection object opens again.
// The test runs its own cluster, since it stops and starts the server.
#include <gtest/gtest.h>

#include <string>

#include "common/stringmgr.h"
#include "db/db.h"
#include "db/scratch.h"
#include "support/testdb.h"

namespace mmszolt::db {
namespace {

std::string ErrorOfStatement(Connection& conn) {
  Query q(conn);
  q.SetSQL("select 1 as x");
  try {
    q.Open();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

std::string ErrorOfOpen(Connection& conn) {
  try {
    conn.Open();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

TEST(PgRestart, LostConnectionIsRecognisedAndReopensInPlace) {
  if (!test::PgAdmin()) {
    if (test::RequirePg()) FAIL() << "MMSZOLT_PG_ADMIN is not set (CI=true)";
    GTEST_SKIP() << "*** PostgreSQL tests SKIPPED: MMSZOLT_PG_ADMIN is not set (eval \"$(scripts/pg start)\") ***";
  }
  mmszolt::test::TPgCluster cluster;
  Connection conn(cluster.Admin());
  conn.Open();
  EXPECT_EQ(ErrorOfStatement(conn), "");

  cluster.Restart();
  for (int i = 0; i < 2; ++i) {  // the first statement after, and the next one
    const std::string error = ErrorOfStatement(conn);
    EXPECT_TRUE(TDBErrorType::IsConnectionLost(error)) << "statement " << i << ": '" << error << "'";
  }
  EXPECT_FALSE(conn.Connected());
  ASSERT_EQ(ErrorOfOpen(conn), "");  // the server is back: the same object opens
  EXPECT_EQ(ErrorOfStatement(conn), "");

  cluster.Down();
  const std::string lost = ErrorOfStatement(conn);
  EXPECT_TRUE(TDBErrorType::IsConnectionLost(lost)) << lost;
  const std::string refused = ErrorOfOpen(conn);
  EXPECT_TRUE(TDBErrorType::IsConnectionLost(refused)) << refused;
  // After the failed reopen the next statement tries the server again.
  const std::string again = ErrorOfStatement(conn);
  EXPECT_TRUE(TDBErrorType::IsConnectionLost(again)) << again;

  cluster.Up();
  // The worker's way: the string set anew on the same object, then open.
  const std::string text = conn.ConnectionString();
  conn.Close();
  conn.SetConnectionString("");
  conn.SetConnectionString(text);
  ASSERT_EQ(ErrorOfOpen(conn), "");
  EXPECT_TRUE(conn.Connected());
  EXPECT_EQ(ErrorOfStatement(conn), "");
}

}  // namespace
}  // namespace mmszolt::db
