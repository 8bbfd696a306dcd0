// The version exports through the built SPMMSZOLT.so, against SQLite and
// PostgreSQL service databases. No display here: an error's message box writes
// its text to standard error and returns at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "mmszolt/format.h"
#include "support/testdb.h"
#include "ui/ui.h"
#include "version/plugin_host.h"

namespace mmszolt {
namespace {

using test::TVersionHost;
using test::TVersionPlugin;

const std::string ErrorPrefix = "获取pkg_sms_send包的版本信息出错：";

// The log text for a date that compares too low: plug-in version, required date, then the date
// found.
std::string Mismatch(const std::string& value) {
  return Format("SPMMSZOLT.dll(%s)要求pkg_sms_send的版本为%s当前pkg_sms_send的版本为%s,不能运行!", "1.0.3.2",
                "20110929", value.c_str());
}

TEST(GetMMSZOLTVersion, WritesExactlySeventeenBytes) {
  TVersionPlugin plugin;
  char buffer[32];
  // The 'x' filling shows how far the export writes. The text has 7 + 1 + 8 = 16 characters and
  // the closing zero makes 17, so the last 15 bytes must stay 'x'.
  std::memset(buffer, 'x', sizeof buffer);
  plugin.GetVersion(buffer);
  EXPECT_EQ(std::string(buffer, 17), std::string("1.0.3.2;20120628\0", 17));
  EXPECT_EQ(std::string(buffer + 17, sizeof buffer - 17), std::string(sizeof buffer - 17, 'x'));
}

class CheckVersion : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    unsetenv("DISPLAY");
    if (GetParam() == "sqlite") {
      World = test::MakeSqliteWorld(Dir.Path());
    } else {
      World = test::MakePgWorld();
      MMSZOLT_REQUIRE_PG(World);
    }
    Plugin = std::make_unique<TVersionPlugin>();
    Host = std::make_unique<TVersionHost>(World->Service, std::filesystem::path(Dir.Path()) / "log");
  }

  bool IsSqlite() const { return GetParam() == "sqlite"; }

  // Runs the export; returns its result and what it wrote to standard error.
  bool Check(std::string& err, std::uint32_t owner = 0x2a00007) {
    ::testing::internal::CaptureStderr();
    const bool result = Plugin->CheckVersion(owner, &Host->Context);
    err = ::testing::internal::GetCapturedStderr();
    return result;
  }

  // The error path: the box text on standard error, then one red entry with
  // the same text.
  void ExpectErrorPath(bool result, const std::string& err) {
    EXPECT_FALSE(result);
    // TakeLog drains the queue, so the one entry expected here has to come from the checks since
    // the last call.
    const auto log = Host->TakeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].first, LogColorError);
    EXPECT_EQ(log[0].second.substr(0, ErrorPrefix.size()), ErrorPrefix) << ui::GbkToUtf8(log[0].second);
    EXPECT_GT(log[0].second.size(), ErrorPrefix.size()) << "the error's message is missing";
    // The log keeps GBK while standard error has UTF-8, so both parts are converted before
    // comparing.
    EXPECT_EQ(err, "[" + ui::GbkToUtf8("提示") + "] " + ui::GbkToUtf8(log[0].second) + "\n");
  }

  // Members are destroyed from the bottom up: the host with its connection and log goes first, and
  // the directory holding the SQLite file and the log goes last.
  test::TTempDir Dir;
  std::optional<test::TTestWorld> World;
  std::unique_ptr<TVersionPlugin> Plugin;
  std::unique_ptr<TVersionHost> Host;
};

TEST_P(CheckVersion, ComparesTheTextsByteWise) {
  struct Case {
    const char* Value;
    bool Passes;
  };
  // Values from "20110929" on pass, compared as unsigned bytes, not as dates or numbers.
  // "2011-09-29" fails at the fifth character, where '-' (0x2D) is below '0' (0x30); "3" passes
  // because '3' is above '2'; "2011" fails as a mere prefix, and a trailing blank makes the text
  // longer and so greater.
  const Case cases[] = {
      {"20110929", true},  {"20120628", true}, {"20110928", false}, {"2011-09-29", false},
      {"201109291", true}, {"2011", false},    {"3", true},         {"", false},
      {"20110929 ", true}, {"\xB0\xA1", true},  // a GBK byte above every digit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("published date '") + c.Value + "'");
    test::SetPublishedDate(World->Service, std::string(c.Value));
    std::string err;
    EXPECT_EQ(Check(err), c.Passes);
    EXPECT_EQ(err, "") << "no message box for a comparison";
    // Drained on every round, also after a pass, so that no entry carries over to the next value.
    const auto log = Host->TakeLog();
    if (c.Passes) {
      EXPECT_TRUE(log.empty());
    } else {
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].first, LogColorError);
      EXPECT_EQ(log[0].second, Mismatch(c.Value));
    }
    EXPECT_TRUE(Host->ConnectionUsable());
  }
}

TEST_P(CheckVersion, NullDateTakesTheErrorPath) {
  // NULL is not the empty string: "" above loses the comparison and is only logged, while NULL
  // also brings up the box.
  test::SetPublishedDate(World->Service, std::nullopt);
  std::string err;
  const bool result = Check(err);
  ExpectErrorPath(result, err);
  EXPECT_TRUE(Host->ConnectionUsable());

  // The next call on the same connection works again.
  test::SetPublishedDate(World->Service, std::string("20110929"));
  EXPECT_TRUE(Check(err));
}

TEST_P(CheckVersion, MissingProcedureTakesTheErrorPath) {
  if (IsSqlite()) {
    // The SQLite world keeps its procedures as rows of sys_procedures, so deleting the row is the
    // counterpart of dropping the PostgreSQL function.
    test::ExecSql(World->Service, "delete from sys_procedures where name = 'pkg_sms_send.GetPublishedDate'");
  } else {
    test::ExecSql(World->Service, "drop function pkg_sms_send.getpublisheddate");
  }
  std::string err;
  const bool result = Check(err);
  ExpectErrorPath(result, err);
  EXPECT_TRUE(Host->ConnectionUsable());
}

TEST_P(CheckVersion, ClosedConnectionIsAnErrorAndStaysClosed) {
  Host->Conn.Close();
  std::string err;
  const bool result = Check(err);
  ExpectErrorPath(result, err);
  EXPECT_FALSE(Host->Conn.Connected()) << "the check must not reopen the host's connection";
  Host->Conn.Open();
  EXPECT_TRUE(Host->ConnectionUsable());
}

// The parameter becomes part of the test name, so a new value may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Backends, CheckVersion, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

// The check runs on the host's own connection object: a temporary procedure
// body that only this connection can see decides the answer.
TEST(CheckVersionConnection, UsesTheHostsOwnConnection) {
  unsetenv("DISPLAY");
  test::TTempDir dir;
  const auto world = test::MakeSqliteWorld(dir.Path());
  // As a prefix of "20110929" this stored date fails, so a plug-in that opened its own connection
  // would answer false.
  test::SetPublishedDate(world.Service, std::string("2011"));
  TVersionPlugin plugin;
  TVersionHost host(world.Service, std::filesystem::path(dir.Path()) / "log");
  db::Query q(host.Conn);
  q.SetParamCheck(false);
  // SQLite looks in the temp schema first, so an unqualified sys_procedures now means this copy on
  // this connection; the main prefix names the stored table.
  q.SetSQL("create temp table sys_procedures as select * from main.sys_procedures");
  q.Execute();
  q.SetSQL(
      "update temp.sys_procedures set body = 'select ''20300101'' as p_publishedDate' "
      "where name = 'pkg_sms_send.GetPublishedDate'");
  q.Execute();

  EXPECT_TRUE(plugin.CheckVersion(0, &host.Context));
  EXPECT_TRUE(host.TakeLog().empty());
  EXPECT_TRUE(host.ConnectionUsable());
}

}  // namespace
}  // namespace mmszolt
