// The receive-thread group over real SQLite databases, its workers' cycles
// driven by a held test clock.
#include "report/pipereceive.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mmszolt/format.h"
#include "report/capturedlog.h"
#include "support/stepclock.h"
#include "support/testdb.h"

namespace mmszolt {
namespace {

using namespace std::chrono_literals;
using report::TPipeReceive;
using test::TCapturedLog;
using test::TStepClock;

// Passed to SleepCount to tell the group's pause after a channel from the workers' 5000 ms cycle.
constexpr auto ChannelPause = 1000ms;
// The workers' cycle; the test clock starts at a fixed local time.
constexpr std::chrono::milliseconds Cycle{5000};
const TTimePoint ClockStart = TClock::FromLocalTime(TLocalTime{2026, 5, 17, 10, 20, 30, 0});

class Group : public ::testing::Test {
 protected:
  void SetUp() override {
    World = test::MakeSqliteWorld(Dir.Path());
    Config = std::make_unique<config::TMMSZOLTConfig>(Dir.File("MMSZOLT.ini"));
    Log = std::make_unique<TCapturedLog>(Dir.Path(), Clock);
    ServiceConn.SetConnectionString(World.Service);
    DataModule.conn = &ServiceConn;
    Host.dmCall = &DataModule;
    Host.LogSink = &Log->Sink;
    // The hold is in place before a test can start a worker, so batches run only when the test
    // asks for them.
    Clock.Hold(Cycle);
  }

  void TearDown() override {
    // Stop is requested before the clock is released, so a worker woken from its sleep finds the
    // request; destroying the group first could wait on a thread still held. Pipes is null if the
    // test never called Start.
    if (Pipes) Pipes->TerminateThreads();
    Clock.Release();
    Pipes.reset();
  }

  // A channel whose failed rows carry its number as their code.
  void AddChannel(std::int32_t pipeNO, bool processFail, std::string connStr = {}) {
    config::TMMSZOLTSetItem& c = *Config->Pipes.Add();
    c.PipeNO = pipeNO;
    c.PipeName = Format("pipe%d", pipeNO);
    c.ConnStr = connStr.empty() ? World.Gateway : connStr;
    c.ProcessFail = processFail;
    c.SpecialCode = Format("%d", pipeNO);
    Config->Save();
  }

  // Pad3 equals the SpecialCode that AddChannel sets, so these rows belong to that channel's
  // worker alone.
  void AddFailed(std::int32_t pipeNO, int count) {
    for (int i = 0; i < count; ++i) {
      test::TUnsentRow row;
      row.Pad3 = Format("%d", pipeNO);
      test::AddUnsentRow(World.Gateway, row);
    }
  }

  void Start() {
    Pipes = std::make_unique<TPipeReceive>(Host, *Config, Clock);
    Pipes->StartThreads();
  }

  // Stops the workers and waits until the group no longer runs.
  bool StopAll() {
    // Same order as in TearDown. The stopped workers stay in their items until FreeThreads, and
    // false means the wait ran out.
    Pipes->TerminateThreads();
    Clock.Release();
    return test::WaitFor([&] { return !Pipes->IsRunning(); });
  }

  test::TTempDir Dir;
  test::TTestWorld World;
  TStepClock Clock{ClockStart};
  std::unique_ptr<config::TMMSZOLTConfig> Config;
  std::unique_ptr<TCapturedLog> Log;
  db::Connection ServiceConn;
  TdmCall DataModule;
  THostContext Host;
  std::unique_ptr<TPipeReceive> Pipes;
};

TEST_F(Group, NoChannelConfiguredStartsNothingAndDoesNotPause) {
  Start();
  EXPECT_TRUE(Pipes->Items.empty());
  EXPECT_TRUE(Pipes->UpCounts.empty());
  EXPECT_TRUE(Pipes->FailCounts.empty());
  EXPECT_EQ(Clock.SleepCount(ChannelPause), 0);
  EXPECT_FALSE(Pipes->IsRunning());
  EXPECT_EQ(Pipes->GetUpCount(), 0);
  EXPECT_EQ(Pipes->GetFailCount(), 0);
  Pipes->TerminateThreads();
  Pipes->FreeThreads();
}

TEST_F(Group, ChannelsWithoutProcessFailStillPauseEach) {
  AddChannel(1, false);
  AddChannel(2, false);
  Start();
  EXPECT_TRUE(Pipes->Items.empty());
  // The counts have a slot for each configured channel, while Items holds only channels with
  // ProcessFail on.
  EXPECT_EQ(Pipes->FailCounts.size(), 2u);
  EXPECT_EQ(Clock.SleepCount(ChannelPause), 2);
  EXPECT_FALSE(Pipes->IsRunning());
  EXPECT_EQ(Pipes->GetFailCount(), 0);
  EXPECT_TRUE(Log->Entries().empty());
}

TEST_F(Group, OneWorkerPerProcessingChannelAndCountsOverItems) {
  AddChannel(1, true);
  AddChannel(2, false);
  // The unknown provider makes the worker's constructor throw; the group must log it, keep an item
  // without a worker and go on to channel 4.
  AddChannel(3, true, "Provider=NoSuchDb;Data Source=x");
  AddChannel(4, true);
  AddFailed(1, 2);
  AddFailed(2, 5);
  AddFailed(4, 1);
  Start();

  EXPECT_EQ(Clock.SleepCount(ChannelPause), 4) << "a pause after every configured channel";
  // Channel 2 gets no item, so items 0, 1 and 2 stand for channels 1, 3 and 4.
  ASSERT_EQ(Pipes->Items.size(), 3u);
  EXPECT_NE(Pipes->Items[0]->Worker, nullptr);
  EXPECT_EQ(Pipes->Items[1]->Worker, nullptr) << "channel 3's worker failed to construct";
  EXPECT_NE(Pipes->Items[2]->Worker, nullptr);
  EXPECT_EQ(Pipes->Items[0]->Worker->PipeNO(), 1);
  EXPECT_EQ(Pipes->Items[2]->Worker->PipeNO(), 4);
  EXPECT_EQ(Log->Count(LogColorError, "创建ZOLT彩信通道3短信接收线程出错: Unknown provider 'NoSuchDb'"), 1);
  EXPECT_TRUE(Pipes->IsRunning());
  EXPECT_FALSE(Pipes->Items[1]->IsRunning());

  // Two workers exist, for channels 1 and 4, so two batches are awaited.
  ASSERT_TRUE(Clock.RunBatch(2));
  EXPECT_EQ(Pipes->GetFailCount(), 3);
  EXPECT_EQ(Pipes->GetUpCount(), 0);
  // Slots follow the items, not the configured channels: channel 1 has 2, channel 3 has 0, channel
  // 4 has 1, and the last slot is spare. Counting by channel would give 2, 0, 0, 1. Channel 2's
  // five rows are reported by no one.
  EXPECT_EQ(Pipes->FailCounts, (std::vector<std::int32_t>{2, 0, 1, 0}));
  EXPECT_EQ(test::ReadFailReports(World.Service).size(), 3u);

  // Free does nothing while a worker runs.
  Pipes->FreeThreads();
  EXPECT_NE(Pipes->Items[0]->Worker, nullptr);

  ASSERT_TRUE(StopAll());
  Pipes->FreeThreads();
  for (const auto& item : Pipes->Items) EXPECT_EQ(item->Worker, nullptr);
  EXPECT_FALSE(Pipes->IsRunning());
  EXPECT_EQ(Pipes->GetFailCount(), 3) << "the last counts survive their workers";
  EXPECT_EQ(Pipes->GetUpCount(), 0);
}

TEST_F(Group, TakenWorkersLeaveTheItemsEmpty) {
  AddChannel(1, true);
  AddChannel(2, true);
  Start();
  // Ownership of the threads passes to this vector, so the group reports not running although they
  // are still alive.
  auto workers = Pipes->TakeWorkers();
  EXPECT_EQ(workers.size(), 2u);
  EXPECT_FALSE(Pipes->IsRunning());
  // All are told to stop before the clock lets them go; clearing the vector while they were held
  // would block in the join.
  for (auto& worker : workers) worker->Terminate();
  Clock.Release();
  workers.clear();  // joins
}

}  // namespace
}  // namespace mmszolt
