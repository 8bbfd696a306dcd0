// The host as a service: its systemd unit verified, its notifications on a
// notify socket of the test's own, a signal during start-up, SIGHUP after a
// log rotation, and a second signal with messages still held.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "config/config.h"
#include "e2e/hostprocess.h"
#include "support/testdb.h"
#include "ui/xvfb.h"

namespace mmszolt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using e2e::InstallHost;
using e2e::THostProcess;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::int64_t Count(const std::string& connStr, const std::string& sql) {
  const auto rows = test::QuerySql(connStr, sql);
  return rows.empty() || !rows[0][0] ? 0 : std::stoll(*rows[0][0]);
}

std::size_t Occurrences(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// A host installed beside an INI of one channel on a SQLite world.
struct THostWorld {
  explicit THostWorld(int sendWorkers, int messages = 0) {
    World = test::MakeSqliteWorld(Tmp.Path());
    for (int i = 0; i < messages; ++i) {
      test::TPendingMms m;
      m.SerialNo = 5000 + i;
      m.Mobile = "1380000" + std::to_string(1000 + i);
      test::AddPendingMms(World.Service, m);
    }
    Bin = InstallHost(Tmp);
    config::TMMSZOLTConfig ini((Bin / "MMSZOLT.ini").string());
    auto* pipe = ini.Pipes.Add();
    pipe->PipeNO = 1;
    pipe->PipeName = "service test";
    pipe->ConnStr = World.Gateway;
    pipe->UseSend = true;
    pipe->SendThreadCnt = sendWorkers;
    pipe->SendMobile = pipe->SendUnicome = pipe->SendTelecom = true;
    pipe->ScanSendSep = 1;
    pipe->FetchCnt = 10;
    pipe->SpecialCode = "07";
    pipe->ValidDay = 3;
    ini.Save();
  }
  std::unique_ptr<THostProcess> Start() {
    return std::make_unique<THostProcess>(
        Bin / "mmszolt-host", std::vector<std::string>{"run", "--service", World.Service, "--log-dir", Tmp.File("Log")},
        Tmp.File("out"));
  }
  std::string Output() const { return ReadFile(Tmp.File("out")); }
  std::string Log() const { return ReadFile(fs::path(Tmp.File("Log")) / "SmsService.log"); }

  test::TTempDir Tmp;
  test::TTestWorld World;
  fs::path Bin;
};

TEST(HostService, TheUnitVerifies) {
  if (test::RunCommand("command -v systemd-analyze").empty()) GTEST_SKIP() << "systemd-analyze is not installed";
  test::TTempDir tmp;
  const fs::path bin = InstallHost(tmp);
  std::string unit = ReadFile(fs::path(test::SourceDir()) / "systemd" / "mmszolt-host.service");
  ASSERT_NE(unit.find("ExecStart=/opt/mmszolt/mmszolt-host run"), std::string::npos);
  // The installed path, here the test's copy (verify checks it is executable).
  unit = std::regex_replace(unit, std::regex("/opt/mmszolt/mmszolt-host"), (bin / "mmszolt-host").string());
  const fs::path file = tmp.File("mmszolt-host.service");
  std::ofstream(file) << unit;
  int code = -1;
  const std::string out = test::RunCommand("systemd-analyze verify '" + file.string() + "' 2>&1", &code);
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(out, "") << "every warning counts: " << out;  // verify exits 0 on a key it ignores
}

// Ready after start-up, a watchdog ping from the status loop, stopping when
// asked: read from a notify socket of the test's own.
TEST(HostService, TellsSystemdReadyWatchdogAndStopping) {
  THostWorld w(1);
  const std::string path = w.Tmp.File("notify");
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
  ::setenv("WATCHDOG_USEC", "2000000", 1);
  auto host = w.Start();
  ::unsetenv("NOTIFY_SOCKET");
  ::unsetenv("WATCHDOG_USEC");
  std::string seen;
  const auto receive = [&] {
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
      seen.append(buffer, static_cast<std::size_t>(n)) += '\n';
  };
  EXPECT_TRUE(test::WaitFor([&] {
    receive();
    return seen.find("READY=1") != std::string::npos && seen.find("WATCHDOG=1") != std::string::npos;
  })) << seen
      << w.Output();
  EXPECT_NE(seen.find("STATUS="), std::string::npos) << seen;
  EXPECT_EQ(seen.find("STOPPING=1"), std::string::npos) << seen;
  host->Signal(SIGTERM);
  EXPECT_EQ(host->Wait(), 0) << w.Output();
  receive();
  EXPECT_NE(seen.find("STOPPING=1"), std::string::npos) << seen;
  ::close(fd);
}

// SIGTERM while the six send workers are being started (a second each):
// those started are asked to stop and none more is started.
TEST(HostService, ASignalDuringStartUpStopsItThere) {
  THostWorld w(6);
  auto host = w.Start();
  ASSERT_TRUE(test::WaitFor([&] { return w.Log().find("ZOLT彩信通道1发送线程1开始运行") != std::string::npos; }))
      << w.Output();
  host->Signal(SIGTERM);
  EXPECT_EQ(host->Wait(), 0) << w.Output();
  const std::string log = w.Log();
  const std::size_t started = Occurrences(log, "开始运行");
  EXPECT_GE(started, 1u);
  EXPECT_LT(started, 4u) << "the start went on after the signal";
  EXPECT_EQ(Occurrences(log, "退出"), started) << "every worker started has ended";
  EXPECT_NE(w.Output().find("signal during start-up: asking the workers already started to stop"), std::string::npos)
      << w.Output();
}

// After a rotation (the live file renamed away), SIGHUP opens a new one.
TEST(HostService, SigHupReopensTheLogFile) {
  THostWorld w(1);
  auto host = w.Start();
  const fs::path log = fs::path(w.Tmp.File("Log")) / "SmsService.log";
  ASSERT_TRUE(test::WaitFor([&] { return w.Output().find("processed 0") != std::string::npos; })) << w.Output();
  fs::rename(log, w.Tmp.File("Log/SmsService.log.1"));
  host->Signal(SIGHUP);
  EXPECT_TRUE(test::WaitFor([&] {
    return ReadFile(log).find("SIGHUP: the log file was reopened") != std::string::npos;
  })) << w.Output();
  EXPECT_TRUE(host->Running()) << w.Output();
  host->Signal(SIGTERM);
  EXPECT_EQ(host->Wait(), 0) << w.Output();
  EXPECT_NE(ReadFile(log).find("mmszolt-host: stopped"), std::string::npos);
}

// A second signal while a worker waits for a locked gateway with its batch in
// hand: the host says how many messages stay held and until when, and exits.
TEST(HostService, ASecondSignalSaysWhatStaysHeld) {
  THostWorld w(1, 10);
  const std::string gatewayFile = w.World.Gateway.substr(w.World.Gateway.find("Data Source=") + 12);
  sqlite3* lock = nullptr;
  ASSERT_EQ(sqlite3_open(gatewayFile.c_str(), &lock), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(lock, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK);  // the fault
  auto host = w.Start();
  const bool held =
      test::WaitFor([&] { return Count(w.World.Service, "select count(*) from t_mms_send where l_state = 1") == 10; });
  ASSERT_TRUE(held) << w.Output();
  host->Signal(SIGTERM);
  ASSERT_TRUE(test::WaitFor([&] { return w.Output().find("waiting for the send workers") != std::string::npos; }))
      << w.Output();
  host->Signal(SIGTERM);
  EXPECT_EQ(host->Wait(), 130) << w.Output();
  sqlite3_exec(lock, "rollback", nullptr, nullptr, nullptr);
  sqlite3_close(lock);
  const std::regex said(
      "second signal: exiting at once; 10 message\\(s\\) stay held in the service database until "
      "[0-9-]+ [0-9:]+ \\(hold time 600 s\\)");
  EXPECT_TRUE(std::regex_search(w.Output(), said)) << w.Output();
}

}  // namespace
}  // namespace mmszolt
