// A PostgreSQL server that goes away and comes back: every error on the way is
// recognised as a lost connection, and the same connection object opens again.
// The test runs its own cluster, since it stops and starts the server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/stringmgr.h"
#include "db/db.h"
#include "db/scratch.h"

namespace mmszolt::db {
namespace {

std::string Script() {
  const char* source = std::getenv("MMSZOLT_SOURCE_DIR");
  return std::string(source != nullptr ? source : ".") + "/scripts/pg";
}

// Runs scripts/pg; returns its standard output, throws when it fails.
std::string Pg(const std::string& args) {
  const std::string command = Script() + " " + args + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) throw std::runtime_error("popen failed");
  std::string out;
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) out += buffer.data();
  const int status = ::pclose(pipe.release());
  if (status != 0) throw std::runtime_error(command + " failed:\n" + out);
  return out;
}

// A private cluster, removed at the end of the scope.
class PrivateCluster {
 public:
  PrivateCluster() : Name("dbrestart" + std::to_string(::getpid())) {
    const std::string env = Pg("start " + Name);
    const std::string key = "export MMSZOLT_PG_ADMIN='";
    const std::size_t at = env.find(key);
    if (at == std::string::npos) throw std::runtime_error("no MMSZOLT_PG_ADMIN in:\n" + env);
    const std::size_t begin = at + key.size();
    Admin = env.substr(begin, env.find('\'', begin) - begin);
  }
  ~PrivateCluster() {
    try {
      Pg("stop " + Name);
    } catch (const std::exception&) {
    }
  }
  void Run(const std::string& command) { Pg(command + " " + Name); }
  std::string Admin;

 private:
  std::string Name;
};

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
  PrivateCluster cluster;
  Connection conn(cluster.Admin);
  conn.Open();
  EXPECT_EQ(ErrorOfStatement(conn), "");

  cluster.Run("restart");
  for (int i = 0; i < 2; ++i) {  // the first statement after, and the next one
    const std::string error = ErrorOfStatement(conn);
    EXPECT_TRUE(TDBErrorType::IsConnectionLost(error)) << "statement " << i << ": '" << error << "'";
  }
  EXPECT_FALSE(conn.Connected());
  ASSERT_EQ(ErrorOfOpen(conn), "");  // the server is back: the same object opens
  EXPECT_EQ(ErrorOfStatement(conn), "");

  cluster.Run("down");
  const std::string lost = ErrorOfStatement(conn);
  EXPECT_TRUE(TDBErrorType::IsConnectionLost(lost)) << lost;
  const std::string refused = ErrorOfOpen(conn);
  EXPECT_TRUE(TDBErrorType::IsConnectionLost(refused)) << refused;
  // After the failed reopen the next statement tries the server again.
  const std::string again = ErrorOfStatement(conn);
  EXPECT_TRUE(TDBErrorType::IsConnectionLost(again)) << again;

  cluster.Run("up");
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
