// A stop export called from another thread while a start export is still
// making workers (a second each): the start makes no more, and every worker
// made is asked to stop. The count exports answer meanwhile. Built with the exports and the module compiled in.
#include <gtest/gtest.h>

#include <thread>

#include "common/board.h"
#include "mmszolt/exports.h"
#include "plugin/module.h"
#include "send/sendworld.h"

namespace mmszolt::plugin {
namespace {
std::unique_ptr<TModule> TestModule;
}
TModule& Module() { return *TestModule; }
}  // namespace mmszolt::plugin

namespace mmszolt::send::test {
namespace {

TEST(StartStop, AStopBesideAStartEndsItAtTheWorkerBeingMade) {
  auto world = MakeSendWorld(TBackend::SQLite);
  plugin::TestModule = std::make_unique<plugin::TModule>(*world->Config);
  world->AddChannel(1, [](config::TMMSZOLTSetItem& c) {
    c.SendThreadCnt = 5;
    c.ProcessFail = true;
  });
  world->AddChannel(2, [](config::TMMSZOLTSetItem& c) { c.ProcessFail = true; });
  std::thread starter([&] {
    StartMMSZOLTSendThread(&world->Host);
    StartSPMMSZOLTReceiveThread(&world->Host);
  });
  // Once the first worker is there, the start has four more to make.
  // (Asked through the status board: the group itself is the start's until it returns.)
  ASSERT_TRUE(WaitFor([] {
    // The count exports may be asked meanwhile, as a host's status line does.
    EXPECT_GE(GetMMSZOLTSendCount(), 0);
    EXPECT_GE(GetSPMMSZOLTFailCount(), 0);
    EXPECT_GE(GetSPMMSZOLTUpCount(), 0);
    for (const auto& channel : Board().Channels())
      if (channel.PipeNO == 1 && !channel.Workers.empty()) return true;
    return false;
  }));
  StopMMSZOLTSendThread();
  EndSPMMSZOLTReceiveThread();
  starter.join();
  // The receive start ran after the send start was stopped: a second stop
  // reaches what it made, as a host does once its start thread has ended.
  EndSPMMSZOLTReceiveThread();
  ASSERT_TRUE(WaitFor([] { return !MMSZOLTSendThreadIsRun() && !SPMMSZOLTReceiveThreadIsRun(); }));
  const auto& items = plugin::Module().Send.Group->Items;
  ASSERT_EQ(items.size(), 1u);  // channel 2's item was never begun
  EXPECT_LT(items[0]->Threads.size(), 5u);
  FreeMMSZOLTSendThread();
  FreeSPMMSZOLTReceiveThread();
  plugin::TestModule.reset();
}

}  // namespace
}  // namespace mmszolt::send::test
