// A PostgreSQL server that goes away and comes back, with SSL on (libpq's
// default sslmode=prefer then talks SSL) and off: every error on the way is
// recognised as a lost connection, by the layer's flag and by its text, and
// the same connection object opens again. The test runs its own cluster,
// since it stops and starts the server.
#include <gtest/gtest.h>

#include <string>

#include "common/stringmgr.h"
#include "db/db.h"
#include "db/scratch.h"
#include "support/testdb.h"

namespace mmszolt::db {
namespace {

struct TOutcome {
  std::string Text;  // empty: no error
  bool Flag = false;
};

TOutcome ErrorOfStatement(Connection& conn) {
  Query q(conn);
  q.SetSQL("select 1 as x");
  try {
    q.Open();
  } catch (const Error& e) {
    return {e.what(), e.ConnectionLost()};
  }
  return {};
}

TOutcome ErrorOfOpen(Connection& conn) {
  try {
    conn.Open();
  } catch (const Error& e) {
    return {e.what(), e.ConnectionLost()};
  }
  return {};
}

// Both ways of knowing agree: the backend's flag and the text check.
void ExpectLost(const TOutcome& outcome, const char* what) {
  EXPECT_TRUE(outcome.Flag) << what << ": '" << outcome.Text << "'";
  EXPECT_TRUE(TDBErrorType::IsConnectionLost(outcome.Text)) << what << ": '" << outcome.Text << "'";
}

class PgRestart : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!test::PgAdmin()) {
      if (test::RequirePg()) FAIL() << "MMSZOLT_PG_ADMIN is not set (CI=true)";
      GTEST_SKIP() << "*** PostgreSQL tests SKIPPED: MMSZOLT_PG_ADMIN is not set (eval \"$(scripts/pg start)\") ***";
    }
    Cluster = std::make_unique<mmszolt::test::TPgCluster>(mmszolt::test::TPgClusterOptions{GetParam(), true});
  }
  // Whether this session talks SSL, as the server sees it.
  static bool SessionUsesSsl(Connection& conn) {
    Query q(conn);
    q.SetSQL("select ssl::text as ssl from pg_stat_ssl where pid = pg_backend_pid()");
    q.Open();
    return q.FieldByName("ssl").AsString() == "true";
  }
  std::unique_ptr<mmszolt::test::TPgCluster> Cluster;
};

TEST_P(PgRestart, LostConnectionIsRecognisedAndReopensInPlace) {
  Connection conn(Cluster->Admin());
  conn.Open();
  EXPECT_EQ(ErrorOfStatement(conn).Text, "");
  EXPECT_EQ(SessionUsesSsl(conn), GetParam());

  Cluster->Restart();
  ExpectLost(ErrorOfStatement(conn), "the first statement after the restart");
  ExpectLost(ErrorOfStatement(conn), "the next one");
  EXPECT_FALSE(conn.Connected());
  ASSERT_EQ(ErrorOfOpen(conn).Text, "");  // the server is back: the same object opens
  EXPECT_EQ(ErrorOfStatement(conn).Text, "");

  Cluster->Down();
  ExpectLost(ErrorOfStatement(conn), "a statement with the server down");
  ExpectLost(ErrorOfOpen(conn), "an open with the server down");
  // After the failed reopen the next statement tries the server again.
  ExpectLost(ErrorOfStatement(conn), "a statement after the failed open");

  Cluster->Up();
  // The worker's way: the string set anew on the same object, then open.
  const std::string text = conn.ConnectionString();
  conn.Close();
  conn.SetConnectionString("");
  conn.SetConnectionString(text);
  ASSERT_EQ(ErrorOfOpen(conn).Text, "");
  EXPECT_TRUE(conn.Connected());
  EXPECT_EQ(ErrorOfStatement(conn).Text, "");
}

// A session ended by the administrator, idle or inside a statement.
TEST_P(PgRestart, TerminatedSessionIsALostConnection) {
  Connection conn(Cluster->Admin());
  conn.Open();
  Query pid(conn);
  pid.SetSQL("select pg_backend_pid() as pid");
  pid.Open();
  const std::string own = pid.FieldByName("pid").AsString();
  Connection admin(Cluster->Admin());
  admin.Open();
  Query kill(admin);
  kill.SetSQL("select pg_terminate_backend(" + own + ", 5000)");
  kill.Open();
  ExpectLost(ErrorOfStatement(conn), "a statement of the terminated idle session");
  ASSERT_EQ(ErrorOfOpen(conn).Text, "");

  Query self(conn);
  self.SetSQL("select pg_terminate_backend(pg_backend_pid()), pg_sleep(5)");
  try {
    self.Open();
    ADD_FAILURE() << "the session outlived its own end";
  } catch (const Error& e) {
    ExpectLost({e.what(), e.ConnectionLost()}, "the statement that ended its own session");
  }
}

INSTANTIATE_TEST_SUITE_P(Ssl, PgRestart, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

}  // namespace
}  // namespace mmszolt::db
