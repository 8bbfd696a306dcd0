// No message reaches the gateway twice across a crash: the built mmszolt-host
// is killed with SIGKILL inside batches again and again, once on purpose
// between a message's send row and its archive, and started again each time;
// the submission journal it leaves is reconciled at the next start.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "config/config.h"
#include "e2e/hostprocess.h"
#include "e2e/queueworld.h"
#include "send/journal.h"
#include "support/files.h"
#include "support/stepclock.h"
#include "support/testdb.h"

namespace mmszolt::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using e2e::InstallHost;
using e2e::THostProcess;

// Holds up the archive of one message for a few seconds and then fails it,
// so that nothing of it is ever committed: a kill while it is held up falls
// between the message's send row and its archive.
void SlowArchiveOf(const std::string& service, TBackend backend, std::int64_t serial) {
  const std::string s = std::to_string(serial);
  switch (backend) {
    case TBackend::SQLite:
      // No sleep in SQLite: a few seconds of counting inside the insert.
      ExecSql(service,
              "create trigger crash_slow_archive before insert on t_mms_sendarchive when new.l_serialno = " + s +
                  " begin select count(*) from (with recursive c(x) as (select 1 union all select x + 1 "
                  "from c where x < 30000000) select x from c); select raise(abort, 'held up'); end");
      return;
    case TBackend::OdbcMariaDB:
      ExecSql(service,
              "create trigger crash_slow_archive before insert on t_mms_sendarchive for each row begin if "
              ":new.l_serialno = " +
                  s +
                  " then select sleep(5) into @crash_slept; signal sqlstate '45000' set message_text = 'held up'; "
                  "end if; end");
      return;
    default:
      ExecSql(service,
              "create function crash_slow_archive() returns trigger language plpgsql as $$ begin if "
              "new.l_serialno = " +
                  s +
                  " then perform pg_sleep(5); raise exception 'held up'; end if; return new; end $$; create trigger "
                  "crash_slow_archive before insert on t_mms_sendarchive for each row execute function "
                  "crash_slow_archive()");
  }
}

void DropSlowArchive(const std::string& service, TBackend backend) {
  ExecSql(service, "drop trigger crash_slow_archive" + std::string(PgDatabase(backend) ? " on t_mms_sendarchive" : ""));
}

class CrashJournal : public ::testing::TestWithParam<TBackend> {
 protected:
  void SetUp() override {
    fs::create_directories(Tmp.File("db"));
    auto world = MakeWorld(GetParam(), Tmp.File("db"));
    MMSZOLT_REQUIRE_PG(world);
    World = *world;
    Bin = InstallHost(Tmp);
  }
  std::vector<std::string> RunArgs() const {
    return {"run", "--service", World.Service, "--log-dir", Tmp.File("Log"), "--user", "crash"};
  }
  std::int64_t Sent() const { return Count(World.Gateway, "select count(*) from SM_Send_SM_List"); }
  std::int64_t Held() const { return Count(World.Service, "select count(*) from t_mms_send where l_state = 1"); }
  std::int64_t SendRowsOf(std::int64_t serial) const {
    char mobile[32];
    std::snprintf(mobile, sizeof mobile, "139%08lld", static_cast<long long>(serial));
    return Count(World.Gateway,
                 "select count(*) from SM_Send_SM_List where SendTarget = '" + std::string(mobile) + "'");
  }
  // The log files of every run so far, as one text.
  std::string Logs() const {
    std::string all;
    if (fs::exists(Tmp.File("Log"))) {
      for (const auto& f : fs::directory_iterator(Tmp.File("Log"))) all += ReadBytes(f.path());
    }
    return all;
  }

  TTempDir Tmp;
  TTestWorld World;
  fs::path Bin;
};

// 3 workers, 2,400 messages. First the kill on purpose: the archive of
// message 150 is held up in the service database, the host is killed once its
// send row is in the gateway, and the message is then still queued. Then at
// least 20 kills while workers hold batches, a restart after each. A last run
// with a short hold time empties the queue: every message in the gateway once
// and archived once.
TEST_P(CrashJournal, KilledHostsSendNoMessageTwice) {
  constexpr int Workers = 3;
  constexpr int Messages = 2400;
  constexpr std::int64_t Target = 150;
  const TBackend backend = GetParam();
  FillPending(World.Service, backend, Messages);
  WriteChannel(Bin, "crash", World.Gateway, Workers, 50);

  SlowArchiveOf(World.Service, backend, Target);
  {
    THostProcess host(Bin / "mmszolt-host", RunArgs(), Tmp.File("target.out"));
    ASSERT_TRUE(WaitFor([&] { return SendRowsOf(Target) == 1; }, seconds(120), milliseconds(2)))
        << ReadBytes(Tmp.File("target.out"));
    host.Signal(SIGKILL);
    EXPECT_EQ(host.Wait(), -SIGKILL);
  }
  DropSlowArchive(World.Service, backend);
  // The kill fell where it was meant to: the send row is in, the archive is not.
  ASSERT_EQ(Count(World.Service, "select count(*) from t_mms_send where l_serialno = " + std::to_string(Target)), 1);
  ASSERT_EQ(Count(World.Service, "select count(*) from t_mms_sendarchive where l_serialno = " + std::to_string(Target)),
            0);

  int kills = 1;
  int insideBatches = 0;
  for (int tries = 0; insideBatches < 20 && tries < 40; ++tries) {
    const std::int64_t before = Sent();
    if (before >= Messages - 200) break;  // keep some for the last run
    THostProcess host(Bin / "mmszolt-host", RunArgs(), Tmp.File("kill.out"));
    ASSERT_TRUE(WaitFor([&] { return Sent() >= before + 40 && Held() > 0; }, seconds(120), milliseconds(2)))
        << ReadBytes(Tmp.File("kill.out"));
    host.Signal(SIGKILL);
    EXPECT_EQ(host.Wait(), -SIGKILL);
    ++kills;
    if (Held() > 0) ++insideBatches;
  }
  EXPECT_GE(insideBatches, 20) << "kills that fell inside batches";
  // The first restart settled message 150 without a second submission.
  EXPECT_EQ(SendRowsOf(Target), 1);
  EXPECT_EQ(Count(World.Service, "select count(*) from t_mms_sendarchive where l_serialno = " + std::to_string(Target)),
            1);

  SetQueueSetting(World.Service, "hold_seconds", "5");
  THostProcess host(Bin / "mmszolt-host", RunArgs(), Tmp.File("last.out"));
  ASSERT_TRUE(WaitFor([&] { return Count(World.Service, "select count(*) from t_mms_send") == 0; }, seconds(180),
                      milliseconds(20)))
      << Count(World.Service, "select count(*) from t_mms_send") << " left; " << ReadBytes(Tmp.File("last.out"));
  host.Signal(SIGTERM);
  EXPECT_EQ(host.Wait(), 0) << ReadBytes(Tmp.File("last.out"));

  EXPECT_EQ(Count(World.Service, "select count(*) from t_mms_sendarchive"), Messages);
  EXPECT_EQ(Count(World.Service, "select count(distinct l_serialno) from t_mms_sendarchive where c_spstatus = '0'"),
            Messages);
  EXPECT_EQ(Count(World.Gateway, "select count(distinct SendTarget) from SM_Send_SM_List"), Messages);
  EXPECT_EQ(Sent(), Messages) << "duplicates";
  const std::string logs = Logs();
  EXPECT_NE(logs.find("补做归档"), std::string::npos) << "no reconciled archive in the log";
  std::printf("%d kills, %d inside batches\n", kills, insideBatches);
}

// A journal left by a host that is gone, with three open records: one whose
// message another host has archived meanwhile, one whose send row never
// reached the gateway, and a torn last one. The host starts, says what it
// found, archives nothing a second time and sends the queued message once.
TEST_P(CrashJournal, ALeftJournalIsReconciledWhateverBecameOfItsMessages) {
  const TBackend backend = GetParam();
  // Message 1 went to the gateway under send serial 9001 and was archived by
  // another host; message 2 is queued, handed out to the dead host, never in
  // the gateway.
  FillPending(World.Service, backend, 2);
  ExecSql(World.Gateway,
          "insert into SM_Send_SM_List (ServiceID, SMContent, SendTarget, Roadby) values ('T0001', 'MMS:9001', "
          "'13900000001', 1)");
  ExecSql(World.Service,
          "insert into t_mms_sendarchive (c_del, l_serialno, l_sendserial, l_order, c_spstatus) values ('1', 1, "
          "9001, 2, '0')");
  ExecSql(World.Service, "delete from t_mms_send where l_serialno = 1");
  ExecSql(World.Service,
          "update t_mms_send set l_state = 1, d_fetchdate = " +
              std::string(backend == TBackend::SQLite ? "datetime('now', 'localtime')" : "localtimestamp") +
              " where l_serialno = 2");
  SetQueueSetting(World.Service, "hold_seconds", "3");
  const std::string journal = send::JournalPath(Tmp.File("Log"), 1);
  {
    send::TSubmissionJournal left(journal, false);
    left.Open({1, 1, 9001, 2});
    left.Open({2, 2, 9002, 2});
  }
  const std::string torn = send::TSubmissionJournal::OpenLine({3, 3, 9003, 2});
  WriteBytes(journal, ReadBytes(journal) + torn.substr(0, torn.size() / 2));
  WriteChannel(Bin, "crash", World.Gateway, 1, 50);

  THostProcess host(Bin / "mmszolt-host", RunArgs(), Tmp.File("host.out"));
  ASSERT_TRUE(WaitFor([&] { return Count(World.Service, "select count(*) from t_mms_send") == 0; }, seconds(60),
                      milliseconds(20)))
      << ReadBytes(Tmp.File("host.out"));
  host.Signal(SIGTERM);
  EXPECT_EQ(host.Wait(), 0) << ReadBytes(Tmp.File("host.out"));

  EXPECT_EQ(Count(World.Service, "select count(*) from t_mms_sendarchive where l_serialno = 1"), 1);
  EXPECT_EQ(Count(World.Service, "select count(*) from t_mms_sendarchive where l_serialno = 2"), 1);
  EXPECT_EQ(SendRowsOf(1), 1);
  EXPECT_EQ(SendRowsOf(2), 1);
  EXPECT_EQ(Count(World.Gateway, "select count(*) from SM_Send_SM_List where SMContent = 'MMS:9002'"), 0)
      << "sent under a new send serial";
  const std::string logs = Logs();
  EXPECT_NE(logs.find("提交日志有损坏"), std::string::npos) << logs;
  EXPECT_NE(logs.find("已不在待发队列"), std::string::npos) << logs;
  EXPECT_NE(logs.find("未提交到通道数据库"), std::string::npos) << logs;
  EXPECT_EQ(logs.find("补做归档"), std::string::npos) << logs;
  // Every record is closed now.
  EXPECT_TRUE(send::TSubmissionJournal(journal, false).TakeLeftOpen().empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, CrashJournal,
                         ::testing::Values(TBackend::SQLite, TBackend::PostgreSQL, TBackend::OdbcMariaDB), BackendName);

}  // namespace
}  // namespace mmszolt::test
