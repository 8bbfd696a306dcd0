// The send worker when the service database goes down between a message's
// submission and its archive, and stays down through the archive's reconnect
// and the next tries: the archive is owed, settled once the server is back
// and before anything new is fetched, and the message is delivered once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "mmszolt/format.h"
#include "send/sendthread.h"
#include "send/sendworld.h"

namespace mmszolt::send::test {
namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string Msg(const char* format) { return Format(format, 1, 1); }
#pragma GCC diagnostic pop

void AddTextMessage(const std::string& service, int serial) {
  TPendingMms mms;
  mms.SerialNo = serial;
  mms.Content = FrameMarkup({{"", "", "t" + std::to_string(serial)}});
  AddPendingMms(service, mms);
}

TEST(ArchiveOutage, ArchiveMeetingAServerThatStaysDownIsOwedAndSettledBeforeTheNextFetch) {
  // The gateway on the shared cluster, the service database on a private one
  // that the test stops.
  auto shared = MakePgWorld();
  MMSZOLT_REQUIRE_PG(shared);
  TPgCluster cluster;
  const TTestWorld service = cluster.MakeWorld();
  TSendWorld world(TTestWorld{service.Service, shared->Gateway,
                              std::make_shared<std::pair<TTestWorld, TTestWorld>>(service, *shared)});
  // A message still handed out a second after its fetch is handed out again:
  // one the worker forgot would be sent twice.
  SetQueueSetting(world.Db.Service, "hold_seconds", "1");
  world.AddChannel(1, [](auto& c) { c.ScanSendSep = 0; });
  AddTextMessage(world.Db.Service, 1);

  // The submission's last insert waits on a lock the test holds, so that the
  // server goes down after the fetch and before the archive.
  db::Connection holder(shared->Gateway);
  db::Query hold(holder);
  hold.SetParamCheck(false);
  hold.SetSQL("begin");
  hold.Execute();
  hold.SetSQL("lock table SM_Send_SM_List in exclusive mode");
  hold.Execute();

  TMMSZOLTSendThread worker(world.Host, *world.Config, 1, 1);
  ASSERT_TRUE(WaitFor([&] {
    return world.Number(world.Gateway("select count(*) from pg_stat_activity where wait_event_type = 'Lock' and "
                                      "datname = current_database()")) >= 1;
  })) << "the submission never reached the gateway";
  cluster.Down();
  hold.SetSQL("commit");
  hold.Execute();

  // The archive lost its connection, its reconnect failed, and so did the
  // reconnect before the next fetch: the fault was met where it was meant.
  ASSERT_TRUE(WaitFor([&] { return world.Log->Has(Msg("ZOLT彩信通道%d发送线程%d重连客服数据库出错: ")); }))
      << "the archive did not meet the stopped server";
  EXPECT_TRUE(world.Log->Has(Msg("ZOLT彩信通道%d发送线程%d客服数据库连接断开：")));
  ASSERT_TRUE(WaitFor([&] { return world.Log->Has(Msg("ZOLT彩信通道%d发送线程%d重新连接数据出错：")); }));
  EXPECT_EQ(world.SendRows(), 1);

  cluster.Up();
  AddTextMessage(world.Db.Service, 2);
  EXPECT_TRUE(WaitFor([&] { return world.Archived() == 2; }, std::chrono::seconds(30)))
      << world.Archived() << " archived";
  worker.Terminate();
  ASSERT_TRUE(WaitFor([&] { return !worker.Running(); }));
  // Each message archived once, as sent, and delivered once.
  EXPECT_EQ(world.Service("select l_serialno, c_spstatus from t_mms_sendarchive order by l_serialno"),
            (std::vector<TRow>{{"1", "0"}, {"2", "0"}}));
  EXPECT_EQ(world.SendRows(), 2);
  EXPECT_EQ(world.Number(world.Gateway("select count(distinct SMContent) from SM_Send_SM_List")), 2);
  EXPECT_EQ(world.Pending(), 0);
  EXPECT_FALSE(world.Log->Has(Msg("ZOLT彩信通道%d发送线程%d退出时仍有")));
}

}  // namespace
}  // namespace mmszolt::send::test
