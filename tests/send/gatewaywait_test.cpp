// The send worker while its gateway cannot be reached, on its own clock so
// that minutes of waiting take milliseconds: it keeps its row and tries the
// gateway with a pause doubling from 0.5 s to 10 s, logs the first failure and
// then a line a minute, lets its rows go before their hold time runs out, and
// goes on when the gateway is back. And a send row that was committed although
// its insert met a lost connection is not sent again.
#include <gtest/gtest.h>

#include <chrono>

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

// The largest count of the per-minute lines "...出错(已N次)：...".
int LastFailureCount(TLogRecorder& log) {
  const std::string prefix = Msg("ZOLT彩信通道%d发送线程%d重新连接通道数据库出错(已");
  int count = 0;
  for (const std::string& text : log.Texts()) {
    if (text.rfind(prefix, 0) == 0) count = std::max(count, std::atoi(text.c_str() + prefix.size()));
  }
  return count;
}

TEST(GatewayWait, BacksOffLogsOnceAMinuteLetsRowsGoAndResumes) {
  MMSZOLT_REQUIRE_PG(MakePgWorld());
  TPgCluster cluster;
  TTestWorld db = cluster.MakeWorld();
  TTempDir sqliteDir;
  db.Service = MakeSqliteWorld(sqliteDir.Path()).Service;
  TSendWorld world(std::move(db));
  // The rows' hold time in the service database, in real seconds; the worker
  // measures it on its own clock, which runs a thousand times faster.
  SetQueueSetting(world.Db.Service, "hold_seconds", "3");
  world.AddChannel(1, [](auto& c) { c.ScanSendSep = 0; });
  TManualClock clock(std::chrono::system_clock::now(), 1000);
  TMMSZOLTSendThread worker(world.Host, *world.Config, 1, 1, clock);
  ASSERT_TRUE(WaitFor([&] { return world.Log->Has(Msg("ZOLT彩信通道%d发送线程%d连接通道数据库成功!")); }));
  cluster.Down();
  AddTextMessage(world.Db.Service, 1);
  const TTimePoint downAt = clock.Now();

  // The message met the stopped server; the worker kept it and waited, then
  // let it go before its hold time ran out, without handing it back.
  ASSERT_TRUE(WaitFor([&] { return world.Log->Has(Msg("ZOLT彩信通道%d发送线程%d通道数据库尚未恢复，本批余下")); }))
      << ::testing::PrintToString(world.Log->Texts());
  EXPECT_EQ(world.Resent(1), 0);
  EXPECT_EQ(world.Number(world.Service("select l_state from t_mms_send where l_serialno = 1")), 1);

  // Twenty minutes of the worker's clock without the gateway.
  ASSERT_TRUE(WaitFor([&] { return clock.Now() - downAt >= std::chrono::minutes(20); }));
  const int failures = LastFailureCount(*world.Log);
  const int lines = world.Log->Count(Msg("ZOLT彩信通道%d发送线程%d重新连接通道数据库出错"));
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(clock.Now() - downAt).count();
  // At most one try every 10 s once the pause has grown (0.5+1+2+4+8 s to
  // get there), far fewer than one every half second.
  EXPECT_GE(failures, waited / 10 - 10) << waited << " s";
  EXPECT_LE(failures, waited / 10 + 10) << waited << " s";
  // The first failure, then one line a minute.
  EXPECT_GE(lines, static_cast<int>(waited / 60) - 1);
  EXPECT_LE(lines, static_cast<int>(waited / 60) + 2);
  EXPECT_EQ(world.Log->Count(Msg("ZOLT彩信通道%d发送线程%d开始重新连接通道数据库...")), 1);

  cluster.Up();
  // The message is pending again once its hold time has run out, and goes.
  ASSERT_TRUE(WaitFor([&] { return world.Archived() == 1; })) << ::testing::PrintToString(world.Log->Texts());
  worker.Terminate();
  ASSERT_TRUE(WaitFor([&] { return !worker.Running(); }));
  EXPECT_EQ(world.Resent(1), 0);
  EXPECT_EQ(world.SendRows(), 1);
  EXPECT_TRUE(world.Log->Has(Msg("ZOLT彩信通道%d发送线程%d重新连接通道数据库成功(出错")));
  EXPECT_EQ(worker.ProcessedCount(), 1);
}

// The send row's insert is committed, and then the session ends before the
// worker hears of it (the row is written by a session of its own, the
// insert's own session ends with the administrator's SQLSTATE): on the
// reopened connection the worker finds the row and archives the message
// instead of sending it a second time.
TEST(GatewayWait, CommittedSendRowIsNotSentTwice) {
  MMSZOLT_REQUIRE_PG(MakePgWorld());
  TPgCluster cluster;
  TTestWorld db = cluster.MakeWorld();
  TTempDir sqliteDir;
  db.Service = MakeSqliteWorld(sqliteDir.Path()).Service;
  TSendWorld world(std::move(db));
  ExecSql(world.Db.Gateway, "create extension dblink");
  ExecSql(world.Db.Gateway, "create sequence send_calls");
  ExecSql(world.Db.Gateway, R"(
    create function lose_after_commit() returns trigger language plpgsql as $$
    begin
      if nextval('send_calls') = 1 then
        perform dblink_exec(format('host=127.0.0.1 port=%s dbname=%s user=postgres', current_setting('port'),
                                   current_database()),
                            format('insert into SM_Send_SM_List (ServiceID, SMContent, SendTarget) values (%L, %L, %L)',
                                   new.ServiceID, new.SMContent, new.SendTarget));
        raise exception 'terminating connection due to administrator command' using errcode = '57P01';
      end if;
      return new;
    end $$)");
  ExecSql(world.Db.Gateway,
          "create trigger lose_after_commit before insert on SM_Send_SM_List for each row when (pg_trigger_depth() = "
          "0) execute function lose_after_commit()");
  world.AddChannel(1, [](auto& c) { c.ScanSendSep = 0; });
  AddTextMessage(world.Db.Service, 1);
  TManualClock clock(std::chrono::system_clock::now(), 1000);
  TMMSZOLTSendThread worker(world.Host, *world.Config, 1, 1, clock);
  ASSERT_TRUE(WaitFor([&] { return world.Archived() == 1; })) << ::testing::PrintToString(world.Log->Texts());
  worker.Terminate();
  ASSERT_TRUE(WaitFor([&] { return !worker.Running(); }));
  // The fault was met: the insert failed with the lost connection.
  EXPECT_TRUE(world.Log->Has(Msg("ZOLT彩信通道%d发送线程%d发送短信出错：")));
  EXPECT_TRUE(world.Log->Has(Msg("ZOLT彩信通道%d发送线程%d重新连接通道数据库成功")));
  EXPECT_EQ(world.SendRows(), 1);
  EXPECT_EQ(world.Resent(1), 0);
  EXPECT_EQ(world.Number(world.Service("select count(*) from t_mms_sendarchive where c_spstatus = '0'")), 1);
}

}  // namespace
}  // namespace mmszolt::send::test
