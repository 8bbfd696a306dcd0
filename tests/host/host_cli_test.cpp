// mmszolt-host run as an operator would: its own copy beside the plug-in, its
// output in a file, on SQLite worlds.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/hostprocess.h"
#include "support/testdb.h"
#include "ui/xvfb.h"

namespace mmszolt {
namespace {

namespace fs = std::filesystem;
using e2e::InstallHost;
using e2e::THostProcess;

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

// Runs the host to its end, killed (and failed) if it runs past the deadline:
// no case here may wait for anything.
TCliRun RunHost(const fs::path& bin, const std::vector<std::string>& args, const fs::path& output) {
  THostProcess host(bin / "mmszolt-host", args, output);
  const bool ended = test::WaitFor([&] { return !host.Running(); }, std::chrono::seconds(60));
  EXPECT_TRUE(ended) << "the host still runs after 60 s: " << ReadFile(output);
  return {host.Wait(), ReadFile(output)};
}

struct TCliCase {
  std::string Name;
  std::vector<std::string> Args;
  int Code;
  std::string Says;
};

class HostCli : public ::testing::TestWithParam<TCliCase> {};

TEST_P(HostCli, AnswersAndExits) {
  test::TTempDir tmp;
  const fs::path bin = InstallHost(tmp);
  const TCliRun run = RunHost(bin, GetParam().Args, tmp.File("out.txt"));
  EXPECT_EQ(run.Code, GetParam().Code) << run.Output;
  EXPECT_NE(run.Output.find(GetParam().Says), std::string::npos) << run.Output;
}

INSTANTIATE_TEST_SUITE_P(
    Host, HostCli,
    ::testing::Values(TCliCase{"Version", {"--version"}, 0, "plug-in "},
                      TCliCase{"RunHelp", {"run", "--help"}, 0, "--status [ADDR:]PORT"},
                      TCliCase{"DemoHelp", {"demo", "-h"}, 0, "usage:"},
                      TCliCase{"UnknownOption", {"run", "--frobnicate", "x"}, 64, "unknown option --frobnicate"},
                      TCliCase{"NoService", {"run"}, 64, "run needs --service"}),
    [](const auto& info) { return info.param.Name; });

TEST(HostCliVersion, NamesTheHostAndThePluginsVersions) {
  test::TTempDir tmp;
  const TCliRun with = RunHost(InstallHost(tmp), {"--version"}, tmp.File("with.txt"));
  EXPECT_NE(with.Output.find("mmszolt-host 1.0.3.2"), std::string::npos) << with.Output;
  EXPECT_NE(with.Output.find("1.0.3.2;20120628"), std::string::npos) << with.Output;
  // Without the plug-in beside it the host says so, still exiting 0.
  const TCliRun without = RunHost(InstallHost(tmp, false, "alone"), {"--version"}, tmp.File("without.txt"));
  EXPECT_EQ(without.Code, 0);
  EXPECT_NE(without.Output.find("cannot be loaded"), std::string::npos) << without.Output;
}

// A log folder under a regular file cannot be made: the run ends at once,
// non-zero, naming the folder.
TEST(HostCliLog, AFolderThatCannotBeMadeIsNamed) {
  test::TTempDir tmp;
  const test::TTestWorld world = test::MakeSqliteWorld(tmp.Path());
  std::ofstream(tmp.File("plain-file")) << "x";
  const std::string logDir = tmp.File("plain-file") + "/Log";
  const TCliRun run = RunHost(InstallHost(tmp), {"run", "--service", world.Service, "--log-dir", logDir, "--for", "30"},
                              tmp.File("out.txt"));
  EXPECT_EQ(run.Code, 1);
  EXPECT_NE(run.Output.find("cannot make the log folder " + logDir), std::string::npos) << run.Output;
}

// A folder whose parents are missing is made whole; the host's own lines and
// a service-database error land in its log file.
TEST(HostCliLog, HostLinesAndServiceErrorsReachTheLogFile) {
  test::TTempDir tmp;
  const std::string logDir = tmp.File("a/b/Log");
  const std::string missing = "Provider=SQLite;Data Source=" + tmp.File("missing.db");
  const TCliRun run =
      RunHost(InstallHost(tmp), {"run", "--service", missing, "--log-dir", logDir}, tmp.File("out.txt"));
  EXPECT_EQ(run.Code, 1);
  const std::string log = ReadFile(fs::path(logDir) / "SmsService.log");
  EXPECT_NE(log.find("mmszolt-host 1.0.3.2 starting: service Provider=SQLite"), std::string::npos) << log;
  EXPECT_NE(log.find("cannot open the service database"), std::string::npos) << log;
}

// The version check with a real display present: without --gui nothing waits
// on its message box, and the closing line tells a missing package from a
// wrong date, on the terminal and in the log.
TEST(HostCliVersionCheck, NeverWaitsOnABoxAndSaysWhatIsWrong) {
  test::TXvfb display;  // DISPLAY names it for the host too
  struct TCase {
    std::string Name;
    std::string Sql;
    std::string Says;
  };
  const std::vector<TCase> cases = {
      {"missing", "delete from sys_procedures where name = 'pkg_sms_send.GetPublishedDate'", "cannot be asked"},
      {"old", "update t_package_info set c_publisheddate = '20000101' where c_package = 'pkg_sms_send'",
       "has the wrong date"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TTempDir tmp;
    const test::TTestWorld world = test::MakeSqliteWorld(tmp.Path());
    test::ExecSql(world.Service, c.Sql);
    const std::string logDir = tmp.File("Log");
    const TCliRun run =
        RunHost(InstallHost(tmp), {"run", "--service", world.Service, "--log-dir", logDir}, tmp.File("out.txt"));
    EXPECT_EQ(run.Code, 2) << run.Output;
    EXPECT_NE(run.Output.find(c.Says), std::string::npos) << run.Output;
    EXPECT_NE(ReadFile(fs::path(logDir) / "SmsService.log").find(c.Says), std::string::npos);
  }
}

}  // namespace
}  // namespace mmszolt
