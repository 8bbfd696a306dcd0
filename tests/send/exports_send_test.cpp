// The five send exports, built into this test with a configuration of the
// test's own in place of the module's.
#include <gtest/gtest.h>

#include <memory>

#include "mmszolt/exports.h"
#include "mmszolt/format.h"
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

class SendExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    World = MakeSendWorld(TBackend::SQLite);
    plugin::TestModule = std::make_unique<plugin::TModule>(*World->Config);
  }
  void TearDown() override {
    // leave no group behind for the next test
    StopMMSZOLTSendThread();
    ASSERT_TRUE(WaitFor([] { return !MMSZOLTSendThreadIsRun(); }));
    FreeMMSZOLTSendThread();
    plugin::TestModule.reset();
  }
  void AddMessages(int count) {
    for (int i = 0; i < count; ++i) {
      TPendingMms mms;
      mms.Content = FrameMarkup({{"", "", "e"}});
      AddPendingMms(World->Db.Service, mms);
    }
  }
  std::unique_ptr<TSendWorld> World;
};

// Before any start, and whenever no group exists: false, the cached count,
// nothing.
TEST_F(SendExportsTest, WithoutAGroup) {
  EXPECT_FALSE(MMSZOLTSendThreadIsRun());
  EXPECT_EQ(GetMMSZOLTSendCount(), 0);
  StopMMSZOLTSendThread();
  FreeMMSZOLTSendThread();
  EXPECT_FALSE(MMSZOLTSendThreadIsRun());
}

// Run, stop, free: the count keeps its last total after the free, and a new
// start without sending channels resets it to 0.
TEST_F(SendExportsTest, LifeCycle) {
  World->AddChannel(1);
  AddMessages(3);
  StartMMSZOLTSendThread(&World->Host);
  EXPECT_TRUE(MMSZOLTSendThreadIsRun());
  ASSERT_TRUE(WaitFor([&] { return GetMMSZOLTSendCount() == 3; }));

  FreeMMSZOLTSendThread();  // a worker still runs: the group stays
  EXPECT_TRUE(MMSZOLTSendThreadIsRun());
  EXPECT_EQ(GetMMSZOLTSendCount(), 3);

  StopMMSZOLTSendThread();
  ASSERT_TRUE(WaitFor([] { return !MMSZOLTSendThreadIsRun(); }));
  FreeMMSZOLTSendThread();
  EXPECT_FALSE(MMSZOLTSendThreadIsRun());
  EXPECT_EQ(GetMMSZOLTSendCount(), 3);

  World->Config->Pipes.GetItem(0)->UseSend = false;
  World->Config->Save();
  StartMMSZOLTSendThread(&World->Host);
  FreeMMSZOLTSendThread();
  EXPECT_EQ(GetMMSZOLTSendCount(), 0);
}

// A second start while a group exists is refused, with a red line that says
// why: no second set of workers.
TEST_F(SendExportsTest, SecondStartIsRefused) {
  World->AddChannel(1);
  StartMMSZOLTSendThread(&World->Host);
  EXPECT_EQ(World->Log->Count("启动ZOLT彩信短信发送出错"), 0);
  StartMMSZOLTSendThread(&World->Host);
  EXPECT_EQ(World->Log->Count("启动ZOLT彩信短信发送出错: the send threads are already started"), 1);
  StopMMSZOLTSendThread();
  ASSERT_TRUE(WaitFor([] { return !MMSZOLTSendThreadIsRun(); }));
  EXPECT_EQ(World->Log->Count(Format("ZOLT彩信通道%d发送线程%d开始运行", 1, 1)), 1);
  FreeMMSZOLTSendThread();
  EXPECT_FALSE(MMSZOLTSendThreadIsRun());
}

}  // namespace
}  // namespace mmszolt::send::test
