// The send-thread group over real SQLite databases with a fast clock.
#include "send/pipesend.h"

#include <gtest/gtest.h>

#include "mmszolt/format.h"
#include "send/sendworld.h"

namespace mmszolt::send::test {
namespace {

class PipeSendTest : public ::testing::Test {
 protected:
  void SetUp() override { World = MakeSendWorld(TBackend::SQLite); }
  void AddMessages(int count, std::int32_t channel) {
    for (int i = 0; i < count; ++i) {
      TPendingMms mms;
      mms.ChildPipe = channel;
      mms.Content = FrameMarkup({{"", "", "m"}});
      AddPendingMms(World->Db.Service, mms);
    }
  }
  void StopAll(TPipeSend& group) {
    group.TerminateThreads();
    ASSERT_TRUE(WaitFor([&] { return !group.IsRunning(); }));
  }

  std::unique_ptr<TSendWorld> World;
  TManualClock Clock;
};

// UseSend off gives no item, SendThreadCnt 0 an item without workers; the
// start pauses 1000 ms after each worker.
TEST_F(PipeSendTest, ItemsPerSendingChannel) {
  World->AddChannel(1, [](auto& c) { c.SendThreadCnt = 2; });
  World->AddChannel(2, [](auto& c) { c.UseSend = false; });
  World->AddChannel(3, [](auto& c) { c.SendThreadCnt = 0; });
  TPipeSend group(World->Host, *World->Config, Clock);
  const TTimePoint before = Clock.Now();
  group.StartThreads();
  EXPECT_GE(Clock.Now() - before, std::chrono::milliseconds(2000));
  ASSERT_EQ(group.Items.size(), 2u);
  EXPECT_EQ(group.ItemCounts.size(), 3u);
  EXPECT_EQ(group.Items[0]->PipeNO, 1);
  ASSERT_EQ(group.Items[0]->Threads.size(), 2u);
  EXPECT_EQ(group.Items[0]->Threads[0]->ThreadNO(), 1);
  EXPECT_EQ(group.Items[0]->Threads[1]->ThreadNO(), 2);
  EXPECT_EQ(group.Items[1]->PipeNO, 3);
  EXPECT_TRUE(group.Items[1]->Threads.empty());
  EXPECT_FALSE(group.Items[1]->IsRunning());
  EXPECT_TRUE(group.IsRunning());
  StopAll(group);
}

// A negative SendThreadCnt ends the start at that channel; the workers
// already created keep running.
TEST_F(PipeSendTest, NegativeThreadCountEndsTheStart) {
  World->AddChannel(1);
  World->AddChannel(2, [](auto& c) { c.SendThreadCnt = -1; });
  World->AddChannel(3);
  TPipeSend group(World->Host, *World->Config, Clock);
  EXPECT_ANY_THROW(group.StartThreads());
  ASSERT_EQ(group.Items.size(), 2u);
  EXPECT_EQ(group.Items[1]->PipeNO, 2);
  EXPECT_TRUE(group.Items[1]->Threads.empty());
  EXPECT_TRUE(group.Items[0]->IsRunning());
  StopAll(group);
}

// The count sums every worker of every channel and does not drop when the
// workers are released; free does nothing while a worker runs.
TEST_F(PipeSendTest, CountSurvivesTheRelease) {
  World->AddChannel(1, [](auto& c) { c.SendThreadCnt = 2; });
  World->AddChannel(2);
  AddMessages(6, 1);
  AddMessages(3, 2);
  TPipeSend group(World->Host, *World->Config, Clock);
  group.StartThreads();
  ASSERT_TRUE(WaitFor([&] { return World->Archived() == 9; }));
  ASSERT_TRUE(WaitFor([&] { return group.GetSendCount() == 9; }));

  group.FreeThreads();  // still running: nothing happens
  EXPECT_TRUE(group.Items[0]->Threads[0] != nullptr);
  EXPECT_TRUE(group.IsRunning());

  StopAll(group);
  group.FreeThreads();
  for (const auto& item : group.Items) {
    for (const auto& worker : item->Threads) EXPECT_EQ(worker, nullptr);
  }
  EXPECT_EQ(group.GetSendCount(), 9);
  EXPECT_EQ(group.Items[0]->LastSum + group.Items[1]->LastSum, 9);
  EXPECT_FALSE(group.IsRunning());
}

TEST_F(PipeSendTest, EmptyGroup) {
  World->AddChannel(1, [](auto& c) { c.UseSend = false; });
  TPipeSend group(World->Host, *World->Config, Clock);
  group.StartThreads();
  EXPECT_TRUE(group.Items.empty());
  EXPECT_FALSE(group.IsRunning());
  EXPECT_EQ(group.GetSendCount(), 0);
  group.TerminateThreads();
  group.FreeThreads();
}

// A group dropped with running workers stops and joins them.
TEST_F(PipeSendTest, DestructionJoinsRunningWorkers) {
  World->AddChannel(1, [](auto& c) { c.SendThreadCnt = 3; });
  auto group = std::make_unique<TPipeSend>(World->Host, *World->Config, Clock);
  group->StartThreads();
  EXPECT_TRUE(group->IsRunning());
  group.reset();
  EXPECT_EQ(World->Log->Count(Format("ZOLT彩信通道%d发送线程%d退出", 1, 3)), 1);
}

}  // namespace
}  // namespace mmszolt::send::test
