// The test support itself: fresh worlds, fixtures that store what they are
// given, private clusters that come back after a restart.
#include "support/testdb.h"
#include "support/stepclock.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace mmszolt::test {
namespace {

// Runs each test once per backend on a world of its own. MMSZOLT_REQUIRE_PG has to leave SetUp
// when MakeWorld returns an empty optional, because the next line dereferences it.
class TestSupport : public ::testing::TestWithParam<TBackend> {
 protected:
  void SetUp() override {
    auto world = MakeWorld(GetParam(), Dir.Path());
    MMSZOLT_REQUIRE_PG(world);
    World = *world;
  }
  TTempDir Dir;
  TTestWorld World;
};

TEST_P(TestSupport, PendingMmsKeepsEveryColumn) {
  TPendingMms mms;
  mms.SerialNo = 4711;
  mms.ChildPipe = 3;
  mms.Carrier = 2;
  mms.Subject = "主题 'quoted'";
  mms.DateBegin = "2012-06-01";
  mms.DateEnd = "2012-06-09";
  mms.HourEnd = std::nullopt;
  // The explicit length 4 keeps the zero byte and what follows; built from the literal alone, the
  // string would end at the zero and hold just "a".
  mms.Content = std::string("a\0b\xff", 4);
  EXPECT_EQ(AddPendingMms(World.Service, mms), 4711);
  // Without a serial number the helper picks one, which must lie above the explicit 4711 so that
  // the order by below puts this row second.
  const std::int64_t numbered = AddPendingMms(World.Service, TPendingMms{});
  EXPECT_GT(numbered, 4711);

  const auto rows = QuerySql(World.Service,
                             "select l_childpipe, l_carrier, c_subject, c_limmitdatebegin, c_limmitdateend, "
                             "l_limmittimebegin, l_limmittimeend, b_mmscontent from t_mms_send order by l_serialno");
  ASSERT_EQ(rows.size(), 2u);
  // The test never sets the begin hour, so "8" is the default of TPendingMms, while the cleared
  // HourEnd arrives as NULL.
  const TRow expected = {"3", "2", "主题 'quoted'", "2012-06-01", "2012-06-09", "8", std::nullopt, mms.Content};
  EXPECT_EQ(rows[0], expected);
  EXPECT_EQ(rows[1][3], std::nullopt);  // an empty begin date is NULL
  EXPECT_EQ(rows[1][7], TextFrame("hello"));
}

TEST_P(TestSupport, PublishedDateAndUnsentRows) {
  SetPublishedDate(World.Service, std::nullopt);
  EXPECT_EQ(QuerySql(World.Service, "select c_publisheddate from t_package_info")[0][0], std::nullopt);
  SetPublishedDate(World.Service, "20120628");
  EXPECT_EQ(QuerySql(World.Service, "select c_publisheddate from t_package_info")[0][0], "20120628");

  TUnsentRow row;
  row.Pad3 = " ";
  const int first = AddUnsentRow(World.Gateway, row);
  row.SerialNo = first + 10;
  EXPECT_EQ(AddUnsentRow(World.Gateway, row), first + 10);
  // Automatic numbering continues from the highest number, even one given explicitly: if first is
  // 1, the rows get 1, 11 and 12.
  EXPECT_EQ(AddUnsentRow(World.Gateway, TUnsentRow{}), first + 11);
  const auto rows = QuerySql(World.Gateway, "select pad3, pad5 from sm_unsent_sm_list order by serialno");
  ASSERT_EQ(rows.size(), 3u);
  // A single blank must come back as a blank, neither trimmed nor NULL; the default row has NULL
  // there.
  EXPECT_EQ(rows[0][0], " ");
  EXPECT_EQ(rows[2][0], std::nullopt);
}

TEST_P(TestSupport, ErrorsCarryTheDatabaseMessage) {
  try {
    ExecSql(World.Gateway, "select * from no_such_table");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("no_such_table"), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, TestSupport, ::testing::Values(TBackend::SQLite, TBackend::PostgreSQL),
                         [](const auto& info) { return info.param == TBackend::SQLite ? "SQLite" : "PostgreSQL"; });

TEST(TempDir, IsRemovedWithItsFiles) {
  std::string path;
  {
    TTempDir dir;
    path = dir.Path();
    MakeSqliteWorld(path);
    EXPECT_TRUE(std::filesystem::exists(dir.File("service.db")));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(PgCluster, ComesBackAfterRestartAndDownUp) {
  if (!MakePgWorld()) MMSZOLT_REQUIRE_PG(std::optional<int>());
  TPgCluster cluster;
  const TTestWorld world = cluster.MakeWorld();
  AddUnsentRow(world.Gateway, TUnsentRow{});
  cluster.Restart();
  // The connection string from before the restart is used again, so the cluster must return at the
  // same address with its data.
  EXPECT_EQ(QuerySql(world.Gateway, "select count(*) from sm_unsent_sm_list")[0][0], "1");
  cluster.Down();
  // Shows that Down really stops the server; otherwise the count after Up would prove nothing.
  EXPECT_THROW(QuerySql(world.Gateway, "select 1"), std::runtime_error);
  cluster.Up();
  EXPECT_EQ(QuerySql(world.Gateway, "select count(*) from sm_unsent_sm_list")[0][0], "1");
}

// A base folder of the servers' (MMSZOLT_DB_BASE) of a test's own, so that
// no other start reaps its servers; the servers' users can reach it.
class TOwnBase {
 public:
  TOwnBase() {
    std::string pattern = "/tmp/mmszolt-base-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    Dir = pattern;
    std::filesystem::permissions(Dir, std::filesystem::perms(0755));
    const char* before = std::getenv("MMSZOLT_DB_BASE");
    if (before != nullptr) Before = before;
    ::setenv("MMSZOLT_DB_BASE", Dir.c_str(), 1);
  }
  ~TOwnBase() {
    // A server a failed case left is stopped, not left running without its folder.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(Dir, ignored)) {
      const std::string name = entry.path().filename().string();
      for (const std::string kind : {"pg", "mariadb"}) {
        const std::string head = "mmszolt-" + kind + "-";
        if (entry.is_directory() && name.starts_with(head)) {
          std::system(
              (SourceDir() + "/scripts/" + kind + " stop " + name.substr(head.size()) + " >/dev/null 2>&1").c_str());
        }
      }
    }
    if (Before) {
      ::setenv("MMSZOLT_DB_BASE", Before->c_str(), 1);
    } else {
      ::unsetenv("MMSZOLT_DB_BASE");
    }
    std::filesystem::remove_all(Dir, ignored);
  }
  TOwnBase(const TOwnBase&) = delete;
  TOwnBase& operator=(const TOwnBase&) = delete;
  const std::string& Path() const { return Dir; }

 private:
  std::string Dir;
  std::optional<std::string> Before;
};

// A private server of a test killed mid-run (SIGKILL: no destructor runs) is
// stopped and removed all the same, by the watcher the test left behind (in
// a base folder of its own, where no later start reaps it).
TEST(PrivateServer, DoesNotOutliveAKilledTest) {
  if (!MakePgWorld() || !MakeMariaDbWorld()) MMSZOLT_REQUIRE_PG(std::optional<int>());
  const TOwnBase base;
  const std::string& folder = base.Path();
  for (const std::string kind : {"pg", "mariadb"}) {
    SCOPED_TRACE(kind);
    int names[2];
    int hold[2];
    ASSERT_EQ(::pipe(names), 0);
    ASSERT_EQ(::pipe(hold), 0);
    std::fflush(nullptr);
    const pid_t test = ::fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
      // The test being killed: it starts its server, says its name, and waits.
      ::close(names[0]);
      ::close(hold[1]);
      std::string name;
      std::unique_ptr<TPgCluster> pg;
      std::unique_ptr<TMariaDbInstance> maria;
      if (kind == "pg") {
        pg = std::make_unique<TPgCluster>();
        name = pg->Name();
      } else {
        maria = std::make_unique<TMariaDbInstance>();
        name = maria->Name();
      }
      name += "\n";
      if (::write(names[1], name.data(), name.size()) < 0) ::_exit(1);
      char byte;
      while (::read(hold[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(names[1]);
    ::close(hold[0]);
    std::string name;
    char c;
    while (::read(names[0], &c, 1) == 1 && c != '\n') name += c;
    ::close(names[0]);
    ASSERT_FALSE(name.empty()) << "the test's copy started no server";
    const std::string dir = folder + "/mmszolt-" + kind + "-" + name;
    EXPECT_TRUE(std::filesystem::exists(dir + "/data")) << dir;
    ASSERT_EQ(::kill(test, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(test, &status, 0), test);
    ::close(hold[1]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the copy was not killed";
    EXPECT_TRUE(
        WaitFor([&] { return !std::filesystem::exists(dir); }, std::chrono::seconds(60), std::chrono::milliseconds(20)))
        << dir << " outlived the test that started it";
  }
}

// A server whose owner is gone and whose watcher went too is stopped by the
// next start of a server of its kind in the same base folder; one whose owner
// lives is left alone.
TEST(PrivateServer, NextStartStopsOneWhoseOwnerIsGone) {
  if (!MakePgWorld() || !MakeMariaDbWorld()) MMSZOLT_REQUIRE_PG(std::optional<int>());
  const TOwnBase base;
  const std::string& folder = base.Path();
  // The pid of a process that has ended.
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  for (const std::string kind : {"pg", "mariadb"}) {
    SCOPED_TRACE(kind);
    const std::string script = SourceDir() + "/scripts/" + kind;
    const std::string orphan = "t" + std::to_string(::getpid()) + "_orphan";
    const std::string kept = "t" + std::to_string(::getpid()) + "_kept";
    const std::string dir = folder + "/mmszolt-" + kind + "-";
    const auto start = [&](const std::string& name, pid_t owner) {
      ASSERT_EQ(std::system((script + " start " + name + " --owner " + std::to_string(owner) + " >/dev/null").c_str()),
                0);
    };
    start(orphan, gone);
    ASSERT_TRUE(std::filesystem::exists(dir + orphan + "/data"));
    start(kept, ::getpid());
    EXPECT_FALSE(std::filesystem::exists(dir + orphan)) << "the orphan outlived the next start";
    EXPECT_TRUE(std::filesystem::exists(dir + kept + "/data")) << "a server whose owner lives was stopped";
    EXPECT_EQ(std::system((script + " stop " + kept + " >/dev/null 2>&1").c_str()), 0);
    std::system((script + " stop " + orphan + " >/dev/null 2>&1").c_str());
  }
}

}  // namespace
}  // namespace mmszolt::test
