// The send worker when a PostgreSQL server goes away under it: the service
// database restarted between batches, its connection lost in the archive
// call, and the gateway restarted.
#include <gtest/gtest.h>

#include "mmszolt/format.h"
#include "send/sendthread.h"
#include "send/sendworld.h"

namespace mmszolt::send::test {
namespace {

// The expected texts are the worker's own formats with this test's channel
// (and thread) filled in.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string Msg(const char* format) { return Format(format, 1, 1); }
#pragma GCC diagnostic pop

void AddTextMessages(const std::string& service, int first, int count) {
  for (int i = first; i < first + count; ++i) {
    TPendingMms mms;
    mms.SerialNo = i;
    mms.Content = FrameMarkup({{"", "", "t" + std::to_string(i)}});
    AddPendingMms(service, mms);
  }
}

// Every message archived exactly once and delivered exactly once.
void ExpectEachOnce(TSendWorld& world, int count) {
  EXPECT_EQ(world.Archived(), count);
  EXPECT_EQ(world.Number(world.Service("select count(distinct l_serialno) from t_mms_sendarchive")), count);
  EXPECT_EQ(world.SendRows(), count);
  EXPECT_EQ(world.Number(world.Gateway("select count(distinct SMContent) from SM_Send_SM_List")), count);
  EXPECT_EQ(world.Pending(), 0);
}

// The server backends, natively and through ODBC.
class SendServerTest : public ::testing::TestWithParam<TBackend> {};

INSTANTIATE_TEST_SUITE_P(Backends, SendServerTest,
                         ::testing::Values(TBackend::PostgreSQL, TBackend::OdbcMariaDB, TBackend::OdbcPostgreSQL),
                         BackendName);

TEST_P(SendServerTest, ServiceRestartBetweenBatchesIsRepaired) {
  TPrivateServer cluster(GetParam());
  TSendWorld world(cluster.MakeWorld());
  SetQueueSetting(world.Db.Service, "resend_delay_seconds", "0");  // the handed-back message goes again at once
  world.AddChannel(1, [](auto& c) { c.ScanSendSep = 0; });
  AddTextMessages(world.Db.Service, 1, 3);
  TStepClock clock;
  TMMSZOLTSendThread worker(world.Host, *world.Config, 1, 1, clock);
  ASSERT_TRUE(clock.WaitSleeping(1));  // first batch done, in its pause
  ASSERT_EQ(world.Archived(), 3);
  cluster.Restart();
  AddTextMessages(world.Db.Service, 4, 3);
  clock.RunFree();
  ASSERT_TRUE(WaitFor([&] { return world.Archived() == 6; }));
  worker.Terminate();
  ASSERT_TRUE(WaitFor([&] { return !worker.Running(); }));
  EXPECT_EQ(world.Log->ColorOf(Msg("ZOLT彩信通道%d发送线程%d同客服数据库的连接断开：")), LogColorInfo);
  EXPECT_TRUE(world.Log->Has(Msg("ZOLT彩信通道%d发送线程%d开始重新连接客服数据库...")));
  EXPECT_TRUE(world.Log->Has(Msg("ZOLT彩信通道%d发送线程%d重新连接客服数据库成功")));
  ExpectEachOnce(world, 6);
  // The gateway lives on the same server: its lost connection fails one
  // message, which is handed back and counted once more.
  int retries = 0;
  for (const auto& r : ReadResends(world.Db.Service)) retries += r.RetryCount;
  EXPECT_EQ(worker.ProcessedCount(), 6 + retries);
}

// The worker's sessions are ended by the server (KILL, pg_terminate_backend)
// while it pauses: the next batch meets the lost connection, the worker
// reconnects and goes on, and every message is sent once.
TEST_P(SendServerTest, KilledSessionsAreReconnected) {
  auto db = MakeWorld(GetParam(), {});
  MMSZOLT_REQUIRE_PG(db);
  TSendWorld world(std::move(*db));
  SetQueueSetting(world.Db.Service, "resend_delay_seconds", "0");
  world.AddChannel(1, [](auto& c) { c.ScanSendSep = 0; });
  AddTextMessages(world.Db.Service, 1, 3);
  TStepClock clock;
  TMMSZOLTSendThread worker(world.Host, *world.Config, 1, 1, clock);
  ASSERT_TRUE(clock.WaitSleeping(1));
  ASSERT_EQ(world.Archived(), 3);
  KillOtherSessions(world.Db.Service);
  KillOtherSessions(world.Db.Gateway);
  AddTextMessages(world.Db.Service, 4, 3);
  clock.RunFree();
  ASSERT_TRUE(WaitFor([&] { return world.Archived() == 6; }));
  worker.Terminate();
  ASSERT_TRUE(WaitFor([&] { return !worker.Running(); }));
  EXPECT_EQ(world.Log->ColorOf(Msg("ZOLT彩信通道%d发送线程%d同客服数据库的连接断开：")), LogColorInfo);
  EXPECT_TRUE(world.Log->Has(Msg("ZOLT彩信通道%d发送线程%d重新连接客服数据库成功")));
  ExpectEachOnce(world, 6);
}

// The archive call loses its connection after the message reached the
// gateway: after the reconnect only the archive is repeated, and the
// message is delivered once.
TEST(SendPgTest, LostArchiveConnectionRetriesOnlyTheArchive) {
  auto pg = MakePgWorld();
  MMSZOLT_REQUIRE_PG(pg);
  TSendWorld world(std::move(*pg));
  // The first archive call kills its own session; a sequence keeps count
  // outside the aborted transaction.
  ExecSql(world.Db.Service, R"(
    alter function pkg_sms_send.sendarchive(varchar, varchar, varchar, integer, varchar, varchar, integer,
      integer, integer, varchar, varchar, integer, varchar) rename to sendarchive_real;
    create sequence public.archive_calls;
    create function pkg_sms_send.sendarchive(
      p_del varchar, p_serial varchar, p_sendserial varchar, p_order integer, p_content varchar,
      p_user varchar, p_serialmode integer, p_serialresidual integer, p_spseqint integer,
      p_spseqstr varchar, p_adcontent varchar, p_splitcount integer, p_spstatus varchar)
    returns void language plpgsql as $$
    begin
      if nextval('public.archive_calls') = 1 then
        perform pg_terminate_backend(pg_backend_pid());
        perform pg_sleep(5);
      end if;
      perform pkg_sms_send.sendarchive_real(p_del, p_serial, p_sendserial, p_order, p_content, p_user,
        p_serialmode, p_serialresidual, p_spseqint, p_spseqstr, p_adcontent, p_splitcount, p_spstatus);
    end $$;)");
  world.AddChannel(1);
  AddTextMessages(world.Db.Service, 1, 2);
  TManualClock clock;
  TMMSZOLTSendThread worker(world.Host, *world.Config, 1, 1, clock);
  ASSERT_TRUE(WaitFor([&] { return world.Archived() == 2; }));
  worker.Terminate();
  ASSERT_TRUE(WaitFor([&] { return !worker.Running(); }));
  EXPECT_EQ(world.Log->ColorOf(Msg("ZOLT彩信通道%d发送线程%d客服数据库连接断开：")), LogColorError);
  EXPECT_TRUE(world.Log->Has(Msg("ZOLT彩信通道%d发送线程%d开始连接客服数据库...")));
  EXPECT_TRUE(world.Log->Has(Msg("ZOLT彩信通道%d发送线程%d连接客服数据库成功！")));
  EXPECT_EQ(world.Number(world.Service("select nextval('public.archive_calls')")), 4);  // 3 calls before
  ExpectEachOnce(world, 2);
  EXPECT_EQ(world.Resent(1), 0);
}

// The hand-back of a failed message loses its connection: the call is tried
// once more after the reconnect, and the message is handed back once.
TEST(SendPgTest, LostResendConnectionRetriesOnceAndHandsBackOnce) {
  auto pg = MakePgWorld();
  MMSZOLT_REQUIRE_PG(pg);
  TSendWorld world(std::move(*pg));
  // The first resend call kills its own session (its transaction goes with
  // it); a sequence counts the calls outside it.
  ExecSql(world.Db.Service, R"(
    alter function pkg_sms_send.resend(varchar, varchar, integer) rename to resend_real;
    create sequence public.resend_calls;
    create function pkg_sms_send.resend(p_serial varchar, p_content varchar, p_del integer)
    returns void language plpgsql as $$
    begin
      if nextval('public.resend_calls') = 1 then
        perform pg_terminate_backend(pg_backend_pid());
        perform pg_sleep(5);
      end if;
      perform pkg_sms_send.resend_real(p_serial, p_content, p_del);
    end $$;)");
  world.AddChannel(1, [](auto& c) { c.ScanSendSep = 0; });
  // A picture that is not there: the submission fails and the message goes back.
  TPendingMms mms;
  mms.SerialNo = 7;
  mms.Content = FrameMarkup({{world.Dir.File("missing.png"), "", "t"}});
  AddPendingMms(world.Db.Service, mms);
  TStepClock clock;
  TMMSZOLTSendThread worker(world.Host, *world.Config, 1, 1, clock);
  ASSERT_TRUE(clock.WaitSleeping(1));  // the batch of the one message done, in its pause
  EXPECT_EQ(world.Resent(7), 1);
  // More empty batches: nothing of the message is still owed.
  clock.RunFree();
  ASSERT_TRUE(WaitFor([&] { return clock.SleepCount() >= 5; }));
  worker.Terminate();
  ASSERT_TRUE(WaitFor([&] { return !worker.Running(); }));
  EXPECT_EQ(world.Resent(7), 1);
  EXPECT_EQ(world.Number(world.Service("select l_resendcount from t_mms_send where l_serialno = 7")), 1);
  EXPECT_EQ(world.Number(world.Service("select nextval('public.resend_calls')")), 3);  // 2 calls before
  EXPECT_EQ(world.Log->ColorOf(Msg("ZOLT彩信通道%d发送线程%d设置短信重发出错：")), LogColorError);
  EXPECT_EQ(world.Log->ColorOf(Msg("ZOLT彩信通道%d发送线程%d同客服数据库的连接断开：")), LogColorInfo);
  EXPECT_TRUE(world.Log->Has(Msg("ZOLT彩信通道%d发送线程%d重新连接客服数据库成功")));
  EXPECT_EQ(world.SendRows(), 0);
  EXPECT_EQ(world.Archived(), 0);
}

// The gateway restarts between two batches: the message that meets the
// closed connection is not handed back; the connection is rebuilt in place
// and the message goes through on it at once, at its first try.
TEST(SendPgTest, GatewayRestartIsRebuiltInPlace) {
  TPgCluster cluster;
  TTestWorld db = cluster.MakeWorld();
  TTempDir sqliteDir;
  db.Service = MakeSqliteWorld(sqliteDir.Path()).Service;
  TSendWorld world(std::move(db));
  SetQueueSetting(world.Db.Service, "resend_delay_seconds", "1");  // handed back, it goes again a second later
  world.AddChannel(1, [](auto& c) { c.ScanSendSep = 0; });
  TStepClock clock;
  TMMSZOLTSendThread worker(world.Host, *world.Config, 1, 1, clock);
  ASSERT_TRUE(clock.WaitSleeping(1));  // connected, the empty batch done
  cluster.Restart();
  AddTextMessages(world.Db.Service, 1, 1);
  clock.RunFree();
  ASSERT_TRUE(WaitFor([&] { return world.Archived() == 1; }));
  worker.Terminate();
  ASSERT_TRUE(WaitFor([&] { return !worker.Running(); }));
  EXPECT_EQ(world.Resent(1), 0);
  EXPECT_EQ(world.Log->ColorOf(Msg("ZOLT彩信通道%d发送线程%d开始重新连接通道数据库...")), LogColorInfo);
  EXPECT_TRUE(world.Log->Has(Msg("ZOLT彩信通道%d发送线程%d重新连接通道数据库成功")));
  ExpectEachOnce(world, 1);
  EXPECT_EQ(worker.ProcessedCount(), 1);  // one message, counted once
}

}  // namespace
}  // namespace mmszolt::send::test
