// The six receive exports, built into this test with a configuration of the
// test's own in place of the module's. They run on the real clock, so a
// batch comes 5 s after a worker has connected.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "db/db.h"
#include "mmszolt/exports.h"
#include "mmszolt/format.h"
#include "plugin/module.h"
#include "report/capturedlog.h"
#include "report/receivethread.h"
#include "support/stepclock.h"
#include "support/testdb.h"

namespace mmszolt::plugin {
namespace {
std::unique_ptr<TModule> TestModule;
}
TModule& Module() { return *TestModule; }
}  // namespace mmszolt::plugin

namespace mmszolt {
namespace {

using test::TCapturedLog;
using test::WaitFor;

class ReceiveExports : public ::testing::Test {
 protected:
  void SetUp() override {
    World = test::MakeSqliteWorld(Dir.Path());
    Config = std::make_unique<config::TMMSZOLTConfig>(Dir.File("MMSZOLT.ini"));
    plugin::TestModule = std::make_unique<plugin::TModule>(*Config);
    Log = std::make_unique<TCapturedLog>(Dir.Path(), RealClock());
    ServiceConn.SetConnectionString(World.Service);
    DataModule.conn = &ServiceConn;
    Host.dmCall = &DataModule;
    Host.LogSink = &Log->Sink;
  }

  void TearDown() override {
    // Leave no group behind for the next test.
    EndSPMMSZOLTReceiveThread();
    EXPECT_TRUE(WaitFor([] { return !SPMMSZOLTReceiveThreadIsRun(); }));
    FreeSPMMSZOLTReceiveThread();
    plugin::TestModule.reset();
  }

  void AddChannel(std::int32_t pipeNO, bool processFail, std::string connStr = {}) {
    config::TMMSZOLTSetItem& c = *Config->Pipes.Add();
    c.PipeNO = pipeNO;
    c.PipeName = Format("pipe%d", pipeNO);
    c.ConnStr = connStr.empty() ? World.Gateway : connStr;
    c.ProcessFail = processFail;
    c.SpecialCode = "";
    Config->Save();
  }

  test::TTempDir Dir;
  test::TTestWorld World;
  std::unique_ptr<config::TMMSZOLTConfig> Config;
  std::unique_ptr<TCapturedLog> Log;
  db::Connection ServiceConn;
  TdmCall DataModule;
  THostContext Host;
};

TEST_F(ReceiveExports, WithoutAGroup) {
  EXPECT_FALSE(SPMMSZOLTReceiveThreadIsRun());
  EXPECT_EQ(GetSPMMSZOLTUpCount(), 0);
  EXPECT_EQ(GetSPMMSZOLTFailCount(), 0);
  EndSPMMSZOLTReceiveThread();
  FreeSPMMSZOLTReceiveThread();
  EXPECT_FALSE(SPMMSZOLTReceiveThreadIsRun());
}

// Start, count, end, free: the counts keep their last totals after the free;
// a new group's totals replace them at the next count.
TEST_F(ReceiveExports, LifeCycleKeepsTheLastCounts) {
  AddChannel(1, true);
  AddChannel(2, false);
  test::AddUnsentRow(World.Gateway, {});
  test::AddUnsentRow(World.Gateway, {});
  StartSPMMSZOLTReceiveThread(&Host);
  EXPECT_TRUE(SPMMSZOLTReceiveThreadIsRun());
  ASSERT_TRUE(WaitFor([] { return GetSPMMSZOLTFailCount() == 2; }));
  EXPECT_EQ(GetSPMMSZOLTUpCount(), 0);

  EndSPMMSZOLTReceiveThread();
  ASSERT_TRUE(WaitFor([] { return !SPMMSZOLTReceiveThreadIsRun(); }));
  FreeSPMMSZOLTReceiveThread();
  EXPECT_FALSE(SPMMSZOLTReceiveThreadIsRun());
  EXPECT_EQ(GetSPMMSZOLTFailCount(), 2);
  EXPECT_EQ(GetSPMMSZOLTUpCount(), 0);

  Config->Pipes.GetItem(0)->ProcessFail = false;
  Config->Save();
  StartSPMMSZOLTReceiveThread(&Host);
  EXPECT_FALSE(SPMMSZOLTReceiveThreadIsRun()) << "a group without items does not run";
  EXPECT_EQ(GetSPMMSZOLTFailCount(), 0);
  FreeSPMMSZOLTReceiveThread();
  EXPECT_EQ(GetSPMMSZOLTFailCount(), 0);
}

TEST_F(ReceiveExports, SecondStartIsRefused) {
  AddChannel(1, true);
  StartSPMMSZOLTReceiveThread(&Host);
  StartSPMMSZOLTReceiveThread(&Host);
  EXPECT_EQ(Log->CountPrefix(LogColorError, "启动ZOLT彩信短信接收出错: "), 1);
  ASSERT_TRUE(WaitFor([&] { return Log->Count(LogColorInfo, "[ZOLT彩信通道1接收线程]开始运行") > 0; }));
  EndSPMMSZOLTReceiveThread();
  ASSERT_TRUE(WaitFor([] { return !SPMMSZOLTReceiveThreadIsRun(); }));
  EXPECT_EQ(Log->Count(LogColorInfo, "[ZOLT彩信通道1接收线程]开始运行"), 1) << "one worker only";
}

TEST_F(ReceiveExports, WorkerThatFailsToConstructIsLoggedAndNeverRuns) {
  AddChannel(5, true, "Provider=NoSuchDb;Data Source=x");
  StartSPMMSZOLTReceiveThread(&Host);
  EXPECT_EQ(Log->Count(LogColorError, "创建ZOLT彩信通道5短信接收线程出错: Unknown provider 'NoSuchDb'"), 1);
  EXPECT_FALSE(SPMMSZOLTReceiveThreadIsRun());
  EXPECT_EQ(GetSPMMSZOLTFailCount(), 0);
  EXPECT_EQ(GetSPMMSZOLTUpCount(), 0);
}

// The workers of a freed group are kept until they end: keeping a running
// one never waits for it, and one that has ended is let go at once (so that
// the module's hold goes with the last of them).
TEST_F(ReceiveExports, KeptWorkersAreReleasedOnceEndedAndNotBefore) {
  AddChannel(1, true);
  AddChannel(2, true, "Provider=SQLite;Data Source=" + Dir.Path() + "/missing/dir/x.db");
  test::TStepClock clock;
  clock.Hold(std::chrono::milliseconds(5000));  // the running worker waits in its first cycle
  std::vector<std::unique_ptr<report::TMMSZOLTReceiveThread>> workers;
  for (int i = 0; i < 2; ++i) {
    workers.push_back(std::make_unique<report::TMMSZOLTReceiveThread>(Host, *Config, *Config->Pipes.GetItem(i), clock));
  }
  report::TMMSZOLTReceiveThread& ended = *workers[1];
  ASSERT_TRUE(clock.WaitSleeping(1));
  ASSERT_TRUE(WaitFor([&] { return ended.RunState() == report::RunStateEnded; }))
      << "the worker without a gateway still runs";
  ASSERT_EQ(workers[0]->RunState(), report::RunStateRunning);

  const auto only = [&workers](std::size_t i) {
    std::vector<std::unique_ptr<report::TMMSZOLTReceiveThread>> one;
    one.push_back(std::move(workers[i]));
    return one;
  };
  plugin::TReceiveState state;
  state.Keep(only(1));
  EXPECT_FALSE(state.Busy()) << "an ended worker is kept";
  auto keeping = std::async(std::launch::async, [&] { state.Keep(only(0)); });
  const bool prompt = keeping.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  clock.Release();  // the kept worker, asked to stop, ends its cycle
  keeping.get();
  EXPECT_TRUE(prompt) << "keeping waited for a running worker";
  EXPECT_TRUE(state.Busy());
  EXPECT_TRUE(WaitFor(
      [&] {
        state.ReleaseEnded();
        return !state.Busy();
      },
      std::chrono::seconds(20)))
      << "the ended worker is still kept";
}

// Free while a worker runs is tested with the built module (unload_test.cpp):
// the kept worker still uses the host's log sink until the unload joins it.

}  // namespace
}  // namespace mmszolt
