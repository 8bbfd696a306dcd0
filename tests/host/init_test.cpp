// From nothing to a delivered test message with the host's own commands, as
// the README walks it: empty databases made from the shipped schemas, a
// channel written to MMSZOLT.ini, a running host, send-test.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "e2e/hostprocess.h"
#include "support/testdb.h"
#include "ui/xvfb.h"

namespace mmszolt {
namespace {

namespace fs = std::filesystem;
using e2e::InstallHost;
using e2e::THostProcess;

// A file that is missing or cannot be opened reads as an empty string, so it shows up as a failed
// text match rather than an error.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct TCliRun {
  int Code = 0;
  std::string Output;
};

// Running past 120 s marks the test failed but does not leave this function. The braces evaluate
// left to right, so the output is read only after Wait has returned.
TCliRun RunHost(const fs::path& bin, const std::vector<std::string>& args, const fs::path& output) {
  THostProcess host(bin / "mmszolt-host", args, output);
  EXPECT_TRUE(test::WaitFor([&] { return !host.Running(); }, std::chrono::seconds(120))) << ReadFile(output);
  return {host.Wait(), ReadFile(output)};
}

// Two empty databases: SQLite files not there yet, or new PostgreSQL
// databases on the shared cluster (dropped again at the end).
struct TEmptyWorld {
  std::string Service, Gateway;
  std::vector<std::string> Drop;
  std::string Admin;
  // Drop is empty for SQLite, so nothing runs then. For PostgreSQL, "with (force)" ends sessions
  // still connected, which would otherwise block the drop.
  ~TEmptyWorld() {
    for (const auto& name : Drop) test::ExecSql(Admin, "drop database if exists " + name + " with (force)");
  }
};

class HostInit : public ::testing::TestWithParam<test::TBackend> {};

TEST_P(HostInit, FromNothingToADeliveredTestMessage) {
  test::TTempDir tmp;
  TEmptyWorld world;
  if (GetParam() == test::TBackend::SQLite) {
    world.Service = "Provider=SQLite;Data Source=" + tmp.File("service.db");
    world.Gateway = "Provider=SQLite;Data Source=" + tmp.File("gateway.db");
  } else {
    const char* admin = std::getenv("MMSZOLT_PG_ADMIN");
    // The probe carries no data: it only tells the macro whether the admin string is set. The
    // assignment to world.Admin needs a non-null pointer.
    const std::optional<test::TTestWorld> probe =
        admin ? std::optional<test::TTestWorld>(test::TTestWorld{}) : std::nullopt;
    MMSZOLT_REQUIRE_PG(probe);
    world.Admin = admin;
    const std::string suffix = std::to_string(std::random_device{}() % 1000000000u);
    // The admin string must contain "Database=postgres" literally. With suffix 42 that part
    // becomes "Database=mmszolt_init_service_42"; without a match, both strings would still name
    // the admin database.
    for (const std::string kind : {"service", "gateway"}) {
      const std::string name = "mmszolt_init_" + kind + "_" + suffix;
      test::ExecSql(world.Admin, "create database " + name);
      // Noted right after its creation, so a failure in a later step still drops it.
      world.Drop.push_back(name);
      (kind == "service" ? world.Service : world.Gateway) =
          std::regex_replace(world.Admin, std::regex("Database=postgres"), "Database=" + name);
    }
  }
  const fs::path bin = InstallHost(tmp);
  TCliRun run = RunHost(bin, {"init-service", "--db", world.Service}, tmp.File("1.out"));
  ASSERT_EQ(run.Code, 0) << run.Output;
  EXPECT_NE(run.Output.find("service database made from"), std::string::npos) << run.Output;
  run = RunHost(bin, {"init-gateway", "--db", world.Gateway}, tmp.File("2.out"));
  ASSERT_EQ(run.Code, 0) << run.Output;
  EXPECT_EQ(run.Output.find("Password="), std::string::npos) << run.Output;
  // A second load into the same database is refused by name.
  run = RunHost(bin, {"init-gateway", "--db", world.Gateway}, tmp.File("3.out"));
  EXPECT_EQ(run.Code, 1) << run.Output;
  EXPECT_NE(run.Output.find("does it hold the schema already?"), std::string::npos) << run.Output;
  // This has to come before the host starts: "run" is given only the service database and learns
  // the gateway from the channel's settings.
  run =
      RunHost(bin, {"init-channel", "--channel", "1", "--name", "walk", "--gateway", world.Gateway}, tmp.File("4.out"));
  ASSERT_EQ(run.Code, 0) << run.Output;

  // Started directly, not through RunHost, because it must keep running while send-test waits on
  // it. Declared after world, it is destroyed before the databases are dropped.
  THostProcess host(bin / "mmszolt-host", {"run", "--service", world.Service, "--log-dir", tmp.File("Log")},
                    tmp.File("host.out"));
  // The eight-byte PNG signature followed by plain text, not a real image. The temporary stream
  // closes at the end of the statement, so the file is complete before send-test reads it.
  std::ofstream(tmp.File("hello.png"), std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << "picture";
  run = RunHost(bin,
                {"send-test", "--service", world.Service, "--channel", "1", "--picture", tmp.File("hello.png"),
                 "--text", "hello from send-test", "--mobile", "13900000042", "--wait", "60"},
                tmp.File("5.out"));
  EXPECT_EQ(run.Code, 0) << run.Output << ReadFile(tmp.File("host.out"));
  EXPECT_TRUE(std::regex_search(run.Output, std::regex("archived: submitted to the channel's gateway database as "
                                                       "send serial [0-9]+\n")))
      << run.Output;
  // Asks the gateway itself instead of relying on send-test's report; a count of exactly 1 also
  // rules out a duplicate submission.
  const auto rows =
      test::QuerySql(world.Gateway, "select count(*) from SM_Send_SM_List where SendTarget = '13900000042'");
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0][0].value_or(""), "1");
  host.Signal(SIGTERM);
  EXPECT_EQ(host.Wait(), 0) << ReadFile(tmp.File("host.out"));
}

INSTANTIATE_TEST_SUITE_P(Backends, HostInit, ::testing::Values(test::TBackend::SQLite, test::TBackend::PostgreSQL),
                         test::BackendName);

}  // namespace
}  // namespace mmszolt
