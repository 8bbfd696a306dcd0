// The send exports of the built module, driven by a stand-in host that runs
// beside its own MMSZOLT.ini.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "config/config.h"
#include "send/sendworld.h"

namespace mmszolt::send::test {
namespace {

struct TRun {
  int Status = -1;
  std::string Output;
};

TRun RunHost(const std::string& command) {
  TRun run;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return run;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) run.Output += buffer;
  run.Status = ::pclose(pipe.release());
  return run;
}

class PluginSendTest : public ::testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(Modes, PluginSendTest, ::testing::Values("full", "unload", "both-unload", "both-exit"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::erase(name, '-');
                           return name;
                         });

// full: the host's whole calling order. unload: the module goes while its
// workers run; it must stop and join them, and the host must survive.
// both-unload, both-exit: send and failure-report workers both run when the
// module is unloaded or the process exits; the module's teardown stops and
// joins them all before its stores go (under the sanitizers: no report).
TEST_P(PluginSendTest, SendsThroughTheBuiltModule) {
  const std::string mode = GetParam();
  TTempDir hostDir;
  TTempDir dbDir;
  const TTestWorld world = MakeSqliteWorld(dbDir.Path());
  {
    config::TMMSZOLTConfig ini(hostDir.File("MMSZOLT.ini"));
    auto& c = *ini.Pipes.Add();
    c.PipeNO = 1;
    c.PipeName = "plug-in";
    c.ConnStr = world.Gateway;
    c.UseSend = c.SendMobile = c.SendUnicome = c.SendTelecom = true;
    c.SendThreadCnt = 2;
    c.ScanSendSep = 1;
    c.FetchCnt = 10;
    c.SpecialCode = "10657";
    c.ValidDay = 3;
    c.ProcessFail = mode.rfind("both-", 0) == 0;
    ini.Save();
  }
  for (int i = 0; i < 25; ++i) AddPendingMms(world.Service, TPendingMms{});
  for (int i = 0; i < 3; ++i) {
    TUnsentRow row;
    row.Pad3 = "10657";
    AddUnsentRow(world.Gateway, row);
  }
  const std::string host = hostDir.File("mmszolt-send-host");
  const std::string module = hostDir.File("SPMMSZOLT.so");
  std::filesystem::copy_file(SEND_HOST_PATH, host);
  std::filesystem::copy_file(MMSZOLT_PLUGIN_PATH, module);
  const TRun run = RunHost("'" + host + "' '" + module + "' '" + world.Service + "' 25 " + mode + " 2>&1");
  EXPECT_EQ(run.Status, 0) << run.Output;
  EXPECT_NE(run.Output.find("before: run=0 count=0\n"), std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("sent: run=1 count=25\n"), std::string::npos) << run.Output;
  if (mode == "full") {
    EXPECT_NE(run.Output.find("freed: run=0 count=25\n"), std::string::npos) << run.Output;
  }
  if (mode.rfind("both-", 0) == 0) {
    EXPECT_NE(run.Output.find("receiving: run=1\n"), std::string::npos) << run.Output;
  }
  if (mode != "both-exit") {
    EXPECT_NE(run.Output.find("unloaded\n"), std::string::npos) << run.Output;
  }
  EXPECT_EQ(run.Output.find("Sanitizer"), std::string::npos) << run.Output;
  const auto archived = QuerySql(world.Service, "select count(*), count(distinct l_serialno) from t_mms_sendarchive");
  EXPECT_EQ(archived[0][0], "25");
  EXPECT_EQ(archived[0][1], "25");
}

}  // namespace
}  // namespace mmszolt::send::test
