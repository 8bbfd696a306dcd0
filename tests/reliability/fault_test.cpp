// Database faults under the built module, driven through its exports: the
// service database restarted twice, or its sessions ended by the
// administrator twice, during a send run; the gateway database down and up
// again; and the service database restarted, or the failure worker's session
// ended, in the middle of a failure-report batch. Each runs on PostgreSQL
// natively and through psqlODBC, with SSL on (the clients keep libpq's
// default sslmode=prefer) and off, and on MariaDB through ODBC (without SSL).
// Servers that restart are private clusters with fsync and synchronous_commit
// on, so that a restart loses no committed row, or private MariaDB instances
// (shut down cleanly, so that they keep every commit too); the database that
// stays up is on the shared server. The build makes one executable of this
// suite per server backend (MMSZOLT_FAULT_BACKEND), so that they run side by
// side.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "reliability/pluginhost.h"
#include "reliability/sendruns.h"
#include "support/testdb.h"

namespace mmszolt::reliability {
namespace {

using namespace std::chrono_literals;
using test::TBackend;
using test::TPrivateServer;
using test::TTestWorld;

#ifndef MMSZOLT_FAULT_BACKEND
#define MMSZOLT_FAULT_BACKEND PostgreSQL
#endif
constexpr TBackend FaultBackend = TBackend::MMSZOLT_FAULT_BACKEND;

constexpr const char* ServiceLost = "同客服数据库的连接断开";
// The archive call's own lost-connection message.
constexpr const char* ArchiveLost = "客服数据库连接断开：";

enum class TFault { Restart, Terminate };

struct TFaultCase {
  TBackend Backend;
  bool Ssl;
  TFault Fault;
};

std::string ServerName(TBackend backend, bool ssl) {
  return test::BackendName(::testing::TestParamInfo<TBackend>(backend, 0)) + (ssl ? "Ssl" : "Plain");
}

std::string CaseName(const ::testing::TestParamInfo<TFaultCase>& info) {
  return std::string(info.param.Fault == TFault::Restart ? "Restart" : "Terminate") +
         ServerName(info.param.Backend, info.param.Ssl);
}

// Ends the sessions on the service database whose last statement holds the
// piece, waits until they are gone, and returns how many it ended. MariaDB
// shows only the statement a session is running: there every other session
// on the database ends (KILL).
std::size_t TerminateSessions(TBackend backend, const std::string& service, const std::string& piece) {
  if (backend == TBackend::OdbcMariaDB) return test::KillOtherSessions(service);
  const auto rows = test::QuerySqlArgs(service,
                                       "select count(*) filter (where pg_terminate_backend(pid, 5000)) from "
                                       "pg_stat_activity where datname = current_database() and pid <> "
                                       "pg_backend_pid() and query ilike '%' || $1 || '%'",
                                       {test::Text(piece)});
  return std::stoul(rows.at(0).at(0).value_or("0"));
}

// The sessions on the service database but this one.
std::int64_t OtherSessions(TBackend backend, const std::string& service) {
  return CountOf(service, backend == TBackend::OdbcMariaDB
                              ? "select count(*) from information_schema.processlist where db = database() and id <> "
                                "connection_id()"
                              : "select count(*) from pg_stat_activity where datname = current_database() and pid <> "
                                "pg_backend_pid()");
}

// How many tries a fault gets to be seen, and how long each waits to be.
constexpr int FaultTries = 5;
constexpr auto FaultSeenWithin = 30s;

// Injects a fault while a batch is in progress and waits until a worker
// notices it. A fault that falls where no worker meets it (every session it
// ended idle, and the run over before the next statement) is injected again,
// a bounded number of times. inBatch says a batch is in progress; inject
// injects the fault and returns how many sessions it ended (0: it found none
// to end, and tries again); noticed counts what the workers logged of it.
template <typename InBatch, typename Inject, typename Noticed>
::testing::AssertionResult InjectUntilNoticed(InBatch inBatch, Inject inject, Noticed noticed) {
  const std::size_t before = noticed();
  std::string tries;
  for (int attempt = 1; attempt <= FaultTries; ++attempt) {
    if (!WaitUntil(inBatch)) {
      return ::testing::AssertionFailure() << "no batch in progress to inject the fault into" << tries;
    }
    const std::size_t ended = inject();
    tries += "; try " + std::to_string(attempt) + " ended " + std::to_string(ended) + " sessions";
    if (ended == 0) continue;
    if (WaitUntil([&] { return noticed() > before; }, FaultSeenWithin)) {
      std::printf("fault noticed%s\n", tries.c_str());
      return ::testing::AssertionSuccess();
    }
  }
  return ::testing::AssertionFailure() << "no worker noticed the fault" << tries;
}

// Each row inserted into the table takes a moment longer, so that a batch of
// the procedure that inserts it lasts longer.
void SlowInserts(TBackend backend, const std::string& connStr, const std::string& table, const char* seconds) {
  if (backend == TBackend::OdbcMariaDB) {
    test::ExecSql(connStr, "create trigger slow_" + table + " before insert on " + table +
                               " for each row begin do sleep(" + seconds + "); end;");
    return;
  }
  test::ExecSql(connStr, std::string("create or replace function public.slow_insert() returns trigger language "
                                     "plpgsql as $$ begin perform pg_sleep(") +
                             seconds + "); return new; end $$");
  test::ExecSql(connStr, "create trigger slow_insert before insert on public." + table +
                             " for each row execute function public.slow_insert()");
}

// Runs its action when the test leaves early (a failed assertion) unless
// dismissed: the workers are stopped and freed before the module unloads,
// which would otherwise wait for them under the loader's lock while a worker
// that connects needs that lock.
class TOnEarlyExit {
 public:
  explicit TOnEarlyExit(std::function<void()> action) : Action(std::move(action)) {}
  ~TOnEarlyExit() {
    if (Action) Action();
  }
  TOnEarlyExit(const TOnEarlyExit&) = delete;
  TOnEarlyExit& operator=(const TOnEarlyExit&) = delete;
  void Dismiss() { Action = nullptr; }

 private:
  std::function<void()> Action;
};

class SendFaults : public ::testing::TestWithParam<TFaultCase> {};
class ReportFaults : public ::testing::TestWithParam<TFaultCase> {};
struct TGatewayCase {
  TBackend Backend;
  bool Ssl;
};
class GatewayFaults : public ::testing::TestWithParam<TGatewayCase> {};

// 2,000 messages over two channels of four workers; the service database is
// restarted twice, or every worker's session on it is ended twice, each time
// while a batch is in progress, and each time until a worker notices. Every
// message ends archived or handed back exactly once, none left handed out to
// a worker. While the restarted server is not yet back, the rows whose send
// serial or archive met it down are owed to the service database; the worker
// settles them before its next fetch.
TEST_P(SendFaults, ServiceLostTwiceStrandsNoMessage) {
  const TBackend backend = GetParam().Backend;
  auto shared = test::MakeWorld(backend, {});
  MMSZOLT_REQUIRE_PG(shared);
  MMSZOLT_IN_OWN_DIRECTORY();
  TPrivateServer cluster(backend, {GetParam().Ssl, true});
  const TTestWorld own = cluster.MakeWorld();
  const std::string& service = own.Service;
  const std::string& gateway = shared->Gateway;
  constexpr int Messages = 2000;
  // A slow archive call makes a batch of 100 last a few seconds, so that the
  // faults fall inside batches, not only between them.
  SlowInserts(backend, service, "t_mms_sendarchive", "0.02");
  // A message handed back goes out again at once, so that the run ends with
  // every message archived.
  test::SetQueueSetting(service, "resend_delay_seconds", "0");
  WriteIni({SendChannel(1, gateway, 4, 100), SendChannel(2, gateway, 4, 100)});

  std::int32_t sendCount = 0;
  {
    // A long run logs more than the host keeps: what is counted is tallied.
    THost host(service, {ServiceLost, ArchiveLost, "出错,即将退出", "重新连接数据出错", "重连客服数据库出错",
                         "归档已发短信出错"});
    auto module = LoadModule();
    // The start returns after every worker is started (a second apart). The
    // messages come after it, half before each fault, so that all eight
    // workers are in the run from its first batch and each fault has batches
    // to fall into.
    module->StartMMSZOLTSendThread(host.Context());
    TOnEarlyExit freeWorkers([&] {
      module->StopMMSZOLTSendThread();
      WaitUntil([&] { return !module->MMSZOLTSendThreadIsRun(); });
      module->FreeMMSZOLTSendThread();
    });
    // A batch is in progress while messages are handed out to workers that
    // hold their sessions and archive again since the last fault was noticed
    // (a fault injected while the workers still reconnect after the last
    // one meets no session of theirs).
    std::int64_t archivedBefore = 0;
    const auto archived = [&] { return CountOf(service, "select count(*) from t_mms_sendarchive"); };
    const auto inBatch = [&] {
      return CountOf(service, "select count(*) from t_mms_send where l_state = 1") > 0 &&
             OtherSessions(backend, service) > 0 && archived() > archivedBefore;
    };
    const auto inject = [&]() -> std::size_t {
      if (GetParam().Fault == TFault::Restart) {
        cluster.Restart();
        return 1;
      }
      return TerminateSessions(backend, service, "pkg_sms_send") +
             TerminateSessions(backend, service, "seq_smssendarchive_sendserial");
    };
    const auto lost = [&] { return host.Count(ServiceLost) + host.Count(ArchiveLost); };
    for (int fault = 0; fault < 2; ++fault) {
      FillPending(service, Messages / 2, 2, fault * Messages / 2);
      ASSERT_TRUE(InjectUntilNoticed(inBatch, inject, lost))
          << "fault " << fault + 1 << ": " << Describe(Tally(service, gateway));
      archivedBefore = archived();
    }
    // Every message archived: none left pending, handed out or handed back.
    ASSERT_TRUE(WaitUntil([&] { return CountOf(service, "select count(*) from t_mms_send") == 0; }, 300s))
        << Describe(Tally(service, gateway));
    EXPECT_TRUE(module->MMSZOLTSendThreadIsRun()) << "the workers ended";
    EXPECT_GE(lost(), 2u) << "the workers noticed fewer lost connections than there were faults";
    module->StopMMSZOLTSendThread();
    ASSERT_TRUE(WaitUntil([&] { return !module->MMSZOLTSendThreadIsRun(); }));
    sendCount = module->GetMMSZOLTSendCount();
    module->FreeMMSZOLTSendThread();
    freeWorkers.Dismiss();
    EXPECT_EQ(host.Count("出错,即将退出"), 0u) << host.Sample("即将退出");
    // What the workers met, for a reader of a failed run.
    std::printf("lost connection %zu, reconnect failed %zu, archive reconnect failed %zu, archive failed %zu\n",
                host.Count(ServiceLost), host.Count("重新连接数据出错"), host.Count("重连客服数据库出错"),
                host.Count("归档已发短信出错"));
  }

  const TRunTally t = Tally(service, gateway);
  std::printf("%s\n", Describe(t).c_str());
  SCOPED_TRACE(Describe(t));
  EXPECT_EQ(t.ArchivedTwice, 0);
  EXPECT_EQ(t.DeliveredTwice, 0);
  EXPECT_EQ(t.ListSerialTwice, 0);
  EXPECT_EQ(t.Archived + t.HandedBack + t.Stranded, Messages);
  // Every archived message was delivered, once; a delivered one that is not
  // archived is among the stranded (its archive met the server down).
  EXPECT_GE(t.GatewaySends, t.Archived);
  EXPECT_LE(t.GatewaySends, t.Archived + t.Stranded);
  // The count is every submission tried. The gateway stays up here, so each
  // hand-back is of a message whose send serial met the server down: it never
  // reached the submission and is not counted.
  EXPECT_EQ(sendCount, t.GatewaySends);
  EXPECT_EQ(t.Stranded, 0);
  EXPECT_EQ(t.GatewaySends, t.Archived);
}

TEST_P(GatewayFaults, GatewayDownCostsNoTryAndTheChannelRecovers) {
  auto shared = test::MakeWorld(GetParam().Backend, {});
  MMSZOLT_REQUIRE_PG(shared);
  MMSZOLT_IN_OWN_DIRECTORY();
  TPrivateServer cluster(GetParam().Backend, {GetParam().Ssl, true});
  const TTestWorld own = cluster.MakeWorld();
  const std::string& service = shared->Service;
  const std::string& gateway = own.Gateway;
  constexpr int Messages = 600;
  FillPending(service, Messages, 1);
  WriteIni({SendChannel(1, gateway, 2, 20)});

  std::int32_t sendCount = 0;
  {
    THost host(service, {"重新连接通道数据库"});
    auto module = LoadModule();
    module->StartMMSZOLTSendThread(host.Context());
    TOnEarlyExit freeWorkers([&] {
      module->StopMMSZOLTSendThread();
      WaitUntil([&] { return !module->MMSZOLTSendThreadIsRun(); });
      module->FreeMMSZOLTSendThread();
    });
    ASSERT_TRUE(WaitUntil([&] { return CountOf(gateway, "select count(*) from SM_Send_SM_List") >= 100; }));
    cluster.Down();
    // While it is down, the workers keep their rows and wait for it.
    ASSERT_TRUE(WaitUntil([&] { return host.Count("重新连接通道数据库出错") >= 2; }))
        << Describe(Tally(service, shared->Gateway));
    cluster.Up();
    // Without a host restart the channel delivers the rest.
    ASSERT_TRUE(WaitUntil([&] { return CountOf(service, "select count(*) from t_mms_send") == 0; }, 300s))
        << Describe(Tally(service, gateway));
    EXPECT_TRUE(module->MMSZOLTSendThreadIsRun());
    EXPECT_GE(host.Count("重新连接通道数据库"), 1u);
    module->StopMMSZOLTSendThread();
    ASSERT_TRUE(WaitUntil([&] { return !module->MMSZOLTSendThreadIsRun(); }));
    sendCount = module->GetMMSZOLTSendCount();
    module->FreeMMSZOLTSendThread();
    freeWorkers.Dismiss();
  }

  const TRunTally t = Tally(service, gateway);
  std::printf("%s\n", Describe(t).c_str());
  SCOPED_TRACE(Describe(t));
  EXPECT_EQ(t.Archived, Messages);
  EXPECT_EQ(t.ArchivedTwice, 0);
  EXPECT_EQ(t.DeliveredTwice, 0);
  EXPECT_EQ(t.GatewaySends, Messages);
  EXPECT_EQ(t.Resends, 0) << "the outage cost a message a try";
  EXPECT_EQ(sendCount, t.GatewaySends);
}

// The service database restarted, or the failure worker's session on it
// ended, in the middle of a batch.
TEST_P(ReportFaults, ServiceLostMidBatchLosesNoFailureRow) {
  const TBackend backend = GetParam().Backend;
  auto shared = test::MakeWorld(backend, {});
  MMSZOLT_REQUIRE_PG(shared);
  MMSZOLT_IN_OWN_DIRECTORY();
  TPrivateServer cluster(backend, {GetParam().Ssl, true});
  const TTestWorld own = cluster.MakeWorld();
  const std::string& service = own.Service;
  const std::string& gateway = shared->Gateway;
  // A slow failure procedure, so that a batch of 50 takes a few seconds and
  // the restart falls inside one.
  SlowInserts(backend, service, "t_sms_fail", "0.04");
  constexpr int Rows = 120;
  for (int i = 0; i < Rows; ++i) {
    test::TUnsentRow row;
    row.SendTarget = "139" + std::to_string(10000000 + i);
    row.Pad3 = "10657";
    row.Pad4 = std::to_string(5000 + i);
    test::AddUnsentRow(gateway, row);
  }
  WriteIni({FailChannel(1, gateway, "10657")});

  {
    THost host(service, {"接收线程]客服数据库连接断开"});
    auto module = LoadModule();
    module->StartSPMMSZOLTReceiveThread(host.Context());
    TOnEarlyExit freeWorker([&] {
      module->EndSPMMSZOLTReceiveThread();
      WaitUntil([&] { return !module->SPMMSZOLTReceiveThreadIsRun(); });
      module->FreeSPMMSZOLTReceiveThread();
    });
    // A batch is in progress while some rows are reported and others are not
    // yet marked done, and the worker holds its session.
    const auto inBatch = [&] {
      return CountOf(service, "select count(*) from t_sms_fail") > 0 &&
             CountOf(gateway, "select count(*) from sm_unsent_sm_list where pad5 is null or pad5 <> 'DONE'") > 0 &&
             OtherSessions(backend, service) > 0;
    };
    const auto inject = [&]() -> std::size_t {
      if (GetParam().Fault == TFault::Restart) {
        cluster.Restart();
        return 1;
      }
      return TerminateSessions(backend, service, "dofail");
    };
    // The fault fell inside a batch: a report met the lost connection.
    ASSERT_TRUE(InjectUntilNoticed(inBatch, inject, [&] { return host.Count("接收线程]客服数据库连接断开"); }))
        << CountOf(service, "select count(*) from t_sms_fail") << " reported";
    ASSERT_TRUE(WaitUntil(
        [&] {
          return CountOf(gateway, "select count(*) from sm_unsent_sm_list where pad5 is null or pad5 <> 'DONE'") == 0;
        },
        180s))
        << CountOf(service, "select count(*) from t_sms_fail") << " reported";
    EXPECT_TRUE(module->SPMMSZOLTReceiveThreadIsRun());
    EXPECT_GE(host.Count("接收线程]客服数据库连接断开"), 1u);
    module->EndSPMMSZOLTReceiveThread();
    ASSERT_TRUE(WaitUntil([&] { return !module->SPMMSZOLTReceiveThreadIsRun(); }));
    EXPECT_GE(module->GetSPMMSZOLTFailCount(), Rows);
    module->FreeSPMMSZOLTReceiveThread();
    freeWorker.Dismiss();
  }
  std::printf("%lld reports for %d rows\n", static_cast<long long>(CountOf(service, "select count(*) from t_sms_fail")),
              Rows);
  // Every failure row reported at least once, and each marked only after that.
  EXPECT_EQ(CountOf(service, "select count(distinct c_mobile) from t_sms_fail"), Rows);
  EXPECT_EQ(CountOf(gateway, "select count(*) from sm_unsent_sm_list where pad5 = 'DONE'"), Rows);
  EXPECT_EQ(CountOf(service, "select count(*) from t_sms_fail where c_sendserial is null or c_sendserial = ''"), 0);
}

// This executable's server backend; SSL on and off where the server has it
// (not MariaDB here).
std::vector<TGatewayCase> Servers() {
  std::vector<TGatewayCase> servers = {{FaultBackend, false}};
  if (FaultBackend != TBackend::OdbcMariaDB) servers.push_back({FaultBackend, true});
  return servers;
}

std::vector<TFaultCase> FaultCases() {
  std::vector<TFaultCase> cases;
  for (const TFault fault : {TFault::Restart, TFault::Terminate}) {
    for (const TGatewayCase& server : Servers()) cases.push_back({server.Backend, server.Ssl, fault});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Faults, SendFaults, ::testing::ValuesIn(FaultCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Faults, ReportFaults, ::testing::ValuesIn(FaultCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Faults, GatewayFaults, ::testing::ValuesIn(Servers()),
                         [](const ::testing::TestParamInfo<TGatewayCase>& info) {
                           return ServerName(info.param.Backend, info.param.Ssl);
                         });

}  // namespace
}  // namespace mmszolt::reliability
