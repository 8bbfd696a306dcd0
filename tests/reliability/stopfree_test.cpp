// Stop and free in the middle of faults: both groups running while their
// service database is down. The host's waits end, no thread of the module is
// left after it is unloaded, and (in the sanitizer builds) nothing leaks.
#include <gtest/gtest.h>

#include "reliability/pluginhost.h"
#include "reliability/sendruns.h"
#include "support/testdb.h"

namespace mmszolt::reliability {
namespace {

using namespace std::chrono_literals;

TEST(StopFree, WhileTheServiceDatabaseIsDown) {
  auto shared = test::MakePgWorld();
  MMSZOLT_REQUIRE_PG(shared);
  MMSZOLT_IN_OWN_DIRECTORY();
  test::TPgCluster cluster;
  const test::TTestWorld own = cluster.MakeWorld();
  const std::string& service = own.Service;
  const std::string& gateway = shared->Gateway;
  FillPending(service, 400, 1);
  for (int i = 0; i < 20; ++i) {
    test::TUnsentRow row;
    row.Pad3 = "10657";
    test::AddUnsentRow(gateway, row);
  }
  auto send = SendChannel(1, gateway, 2, 10);
  send.ProcessFail = true;
  send.SpecialCode = "10657";
  WriteIni({send});

  THost host(service);
  const int threadsBefore = ThreadCount();
  {
    auto module = LoadModule();
    module->StartMMSZOLTSendThread(host.Context());
    module->StartSPMMSZOLTReceiveThread(host.Context());
    ASSERT_TRUE(WaitUntil([&] { return CountOf(gateway, "select count(*) from SM_Send_SM_List") >= 20; }));
    cluster.Down();
    ASSERT_TRUE(WaitUntil([&] { return host.Count("连接断开") >= 1; }));
    module->StopMMSZOLTSendThread();
    module->EndSPMMSZOLTReceiveThread();
    EXPECT_TRUE(WaitUntil([&] { return !module->MMSZOLTSendThreadIsRun(); }));
    EXPECT_TRUE(WaitUntil([&] { return !module->SPMMSZOLTReceiveThreadIsRun(); }));
    module->FreeMMSZOLTSendThread();
    module->FreeSPMMSZOLTReceiveThread();
    EXPECT_FALSE(module->MMSZOLTSendThreadIsRun());
    EXPECT_FALSE(module->SPMMSZOLTReceiveThreadIsRun());
  }
  EXPECT_EQ(ThreadCount(), threadsBefore);
  cluster.Up();
  // What was delivered before the fault is archived or still with its worker's
  // last batch; nothing was delivered twice.
  EXPECT_EQ(CountOf(gateway,
                    "select count(*) from (select SendTarget from SM_Send_SM_List group by SendTarget having "
                    "count(*) > 1) d"),
            0);
}

TEST(StopFree, UnloadWithWorkersRunningOnADeadService) {
  auto shared = test::MakePgWorld();
  MMSZOLT_REQUIRE_PG(shared);
  MMSZOLT_IN_OWN_DIRECTORY();
  test::TPgCluster cluster;
  const test::TTestWorld own = cluster.MakeWorld();
  FillPending(own.Service, 200, 1);
  auto send = SendChannel(1, shared->Gateway, 2, 10);
  send.ProcessFail = true;
  WriteIni({send});

  THost host(own.Service);
  const int threadsBefore = ThreadCount();
  {
    auto module = LoadModule();
    module->StartMMSZOLTSendThread(host.Context());
    module->StartSPMMSZOLTReceiveThread(host.Context());
    ASSERT_TRUE(WaitUntil([&] { return CountOf(shared->Gateway, "select count(*) from SM_Send_SM_List") >= 10; }));
    cluster.Down();
    // The host frees and unloads at once, without waiting for the workers.
    module->StopMMSZOLTSendThread();
    module->EndSPMMSZOLTReceiveThread();
    module->FreeMMSZOLTSendThread();
    module->FreeSPMMSZOLTReceiveThread();
  }
  EXPECT_EQ(ThreadCount(), threadsBefore);
}

}  // namespace
}  // namespace mmszolt::reliability
