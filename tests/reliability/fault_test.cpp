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
// piece, and waits until they are gone. MariaDB shows only the statement a
// session is running: there every other session on the database ends (KILL).
void TerminateSessions(TBackend backend, const std::string& service, const std::string& piece) {
  if (backend == TBackend::OdbcMariaDB) {
    test::KillOtherSessions(service);
    return;
  }
  test::QuerySqlArgs(service,
                     "select count(pg_terminate_backend(pid, 5000)) from pg_stat_activity where datname = "
                     "current_database() and pid <> pg_backend_pid() and query ilike '%' || $1 || '%'",
                     {test::Text(piece)});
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

class SendFaults : public ::testing::TestWithParam<TFaultCase> {};
class ReportFaults : public ::testing::TestWithParam<TFaultCase> {};
struct TGatewayCase {
  TBackend Backend;
  bool Ssl;
};
class GatewayFaults : public ::testing::TestWithParam<TGatewayCase> {};

// 2,000 messages over two channels of four workers; the service database is
// restarted twice, or every worker's session on it is ended twice. Every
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
  FillPending(service, Messages, 2);
  // A slow archive call makes a batch of 100 last longer than the pause after
  // it, so that the restarts fall inside batches, not only between them.
  SlowInserts(backend, service, "t_mms_sendarchive", "0.005");
  // A message handed back goes out again at once, so that the run ends with
  // every message archived.
  test::SetQueueSetting(service, "resend_delay_seconds", "0");
  WriteIni({SendChannel(1, gateway, 4, 100), SendChannel(2, gateway, 4, 100)});

  std::int32_t sendCount = 0;
  {
    THost host(service);
    auto module = LoadModule();
    module->StartMMSZOLTSendThread(host.Context());
    for (const std::int64_t mark : {400, 1100}) {
      ASSERT_TRUE(WaitUntil([&] { return CountOf(gateway, "select count(*) from SM_Send_SM_List") >= mark; }))
          << Describe(Tally(service, gateway));
      if (GetParam().Fault == TFault::Restart) {
        cluster.Restart();
      } else {
        TerminateSessions(backend, service, "pkg_sms_send");
        TerminateSessions(backend, service, "seq_smssendarchive_sendserial");
      }
    }
    // Every message archived: none left pending, handed out or handed back.
    ASSERT_TRUE(WaitUntil([&] { return CountOf(service, "select count(*) from t_mms_send") == 0; }, 300s))
        << Describe(Tally(service, gateway));
    EXPECT_TRUE(module->MMSZOLTSendThreadIsRun()) << "the workers ended";
    EXPECT_GE(host.Count(ServiceLost) + host.Count(ArchiveLost), 1u) << "no worker noticed the lost connections";
    module->StopMMSZOLTSendThread();
    ASSERT_TRUE(WaitUntil([&] { return !module->MMSZOLTSendThreadIsRun(); }));
    sendCount = module->GetMMSZOLTSendCount();
    module->FreeMMSZOLTSendThread();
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
    THost host(service);
    auto module = LoadModule();
    module->StartMMSZOLTSendThread(host.Context());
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
    THost host(service);
    auto module = LoadModule();
    module->StartSPMMSZOLTReceiveThread(host.Context());
    ASSERT_TRUE(WaitUntil([&] { return CountOf(service, "select count(*) from t_sms_fail") >= 10; }));
    if (GetParam().Fault == TFault::Restart) {
      cluster.Restart();
    } else {
      TerminateSessions(backend, service, "dofail");
    }
    ASSERT_TRUE(WaitUntil(
        [&] {
          return CountOf(gateway, "select count(*) from sm_unsent_sm_list where pad5 is null or pad5 <> 'DONE'") == 0;
        },
        180s))
        << CountOf(service, "select count(*) from t_sms_fail") << " reported";
    EXPECT_TRUE(module->SPMMSZOLTReceiveThreadIsRun());
    // The fault fell inside a batch: a report met the lost connection.
    EXPECT_GE(host.Count("接收线程]客服数据库连接断开"), 1u);
    module->EndSPMMSZOLTReceiveThread();
    ASSERT_TRUE(WaitUntil([&] { return !module->SPMMSZOLTReceiveThreadIsRun(); }));
    EXPECT_GE(module->GetSPMMSZOLTFailCount(), Rows);
    module->FreeSPMMSZOLTReceiveThread();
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
