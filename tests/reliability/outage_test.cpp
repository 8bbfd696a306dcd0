// Gateway outages and closed idle sessions under the built module, driven
// through its exports on PostgreSQL and through ODBC on MariaDB: a gateway
// server stopped for longer than the resend limit times the resend delay,
// and for longer than the hold time, sends every message once and gives none
// up; a stop during an outage ends the workers at once; a gateway session the
// server closed while it was idle costs the next message nothing, and the
// failure-report worker's select goes on past it.
//
// The durations are scaled by the service database's settings (a resend delay
// of a second, a hold time of a few); MMSZOLT_SOAK=1 runs the stopped-server
// case with the shipped settings, 3,000 messages and a five-minute outage
// (scripts/soak).
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mmszolt/format.h"
#include "reliability/pluginhost.h"
#include "reliability/sendruns.h"
#include "support/testdb.h"

namespace mmszolt::reliability {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;
using test::TBackend;
using test::TPrivateServer;
using test::TTestWorld;

constexpr const char* ReopenFailed = "重新连接通道数据库出错";
constexpr const char* Reopened = "重新连接通道数据库成功";
constexpr const char* LeftToHold = "留待保留时间过后重发";

bool Soak() {
  const char* soak = std::getenv("MMSZOLT_SOAK");
  return soak != nullptr && std::string(soak) == "1";
}

std::int64_t GivenUp(const std::string& service) {
  return CountOf(service, "select count(*) from t_mms_sendarchive where c_spstatus = '2'");
}
std::int64_t Sends(const std::string& gateway) { return CountOf(gateway, "select count(*) from SM_Send_SM_List"); }
std::int64_t Queued(const std::string& service) { return CountOf(service, "select count(*) from t_mms_send"); }

// Sessions on the database other than the one asking.
std::int64_t OtherSessions(const std::string& connStr) {
  if (test::IsMariaDb(connStr)) {
    return CountOf(connStr,
                   "select count(*) from information_schema.processlist where db = database() and id <> "
                   "connection_id()");
  }
  return CountOf(connStr,
                 "select count(*) from pg_stat_activity where datname = current_database() and pid <> "
                 "pg_backend_pid()");
}

// The gateway connection string whose sessions the server closes after a
// second and a half of idleness: PostgreSQL's idle_session_timeout on the
// database, MariaDB's wait_timeout on each session (whole seconds: 2).
std::string WithIdleTimeout(const std::string& gateway) {
  if (test::IsMariaDb(gateway)) return gateway + ";INITSTMT=set session wait_timeout = 2";
  const std::string name = test::QuerySql(gateway, "select current_database()").at(0).at(0).value_or("");
  test::ExecSql(gateway, "alter database \"" + name + "\" set idle_session_timeout = '1500ms'");
  return gateway;
}

// Every message archived once as sent, none given up or handed back, each
// delivered once.
void ExpectEachSentOnce(const std::string& service, const std::string& gateway, int messages) {
  const TRunTally t = Tally(service, gateway);
  std::printf("%s\n", Describe(t).c_str());
  SCOPED_TRACE(Describe(t));
  EXPECT_EQ(GivenUp(service), 0);
  EXPECT_EQ(t.Archived, messages);
  EXPECT_EQ(t.ArchivedTwice, 0);
  EXPECT_EQ(t.Stranded, 0);
  EXPECT_EQ(t.GatewaySends, messages);
  EXPECT_EQ(t.DeliveredTwice, 0);
  EXPECT_EQ(t.ListSerialTwice, 0);
  EXPECT_EQ(t.Resends, 0) << "an outage cost a message a try";
}

class GatewayOutage : public ::testing::TestWithParam<TBackend> {};

// The gateway server stopped while four workers send: the workers keep their
// batches and wait for it, trying it with a growing pause, and go on where
// they stood when it is back. The outage is longer than the resend limit
// times the resend delay, which gave messages up when each met the outage as
// a failed try.
TEST_P(GatewayOutage, StoppedGatewayCostsNoMessageATry) {
  auto shared = test::MakeWorld(GetParam(), {});
  MMSZOLT_REQUIRE_PG(shared);
  MMSZOLT_IN_OWN_DIRECTORY();
  TPrivateServer server(GetParam(), {false, true});
  const TTestWorld own = server.MakeWorld();
  const std::string& service = shared->Service;
  const std::string& gateway = own.Gateway;
  const int messages = Soak() ? 3000 : 1200;
  const auto outage = Soak() ? std::chrono::seconds(300) : std::chrono::seconds(8);
  const int resendDelay = Soak() ? 30 : 1;
  constexpr int ResendLimit = 3;
  ASSERT_GT(outage, std::chrono::seconds(ResendLimit * resendDelay));
  FillPending(service, messages, 1);
  test::SetQueueSetting(service, "resend_delay_seconds", std::to_string(resendDelay));
  test::SetQueueSetting(service, "resend_limit", std::to_string(ResendLimit));
  test::SetQueueSetting(service, "hold_seconds", "600");
  // Batches of 20 keep the sending slow enough for the outage to fall into it.
  WriteIni({SendChannel(1, gateway, 4, 20)});
  {
    THost host(service);
    auto module = LoadModule();
    module->StartMMSZOLTSendThread(host.Context());
    ASSERT_TRUE(WaitUntil([&] { return Sends(gateway) >= messages / 5; })) << Describe(Tally(service, gateway));
    server.Down();
    const auto downAt = steady_clock::now();
    // The fault is in: every worker has met the stopped server.
    ASSERT_TRUE(WaitUntil([&] { return host.Count(ReopenFailed) >= 4; }, 60s)) << host.Sample("通道数据库");
    std::int64_t givenUp = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
          givenUp = std::max(givenUp, GivenUp(service));
          return steady_clock::now() - downAt >= outage;
        },
        outage + 60s));
    EXPECT_EQ(givenUp, 0) << "given up during the outage";
    EXPECT_GT(Queued(service), 0) << "the outage fell after the last message";
    server.Up();
    const auto upAt = steady_clock::now();
    const std::int64_t before = Sends(gateway);
    // The longest pause between two tries is 10 s.
    EXPECT_TRUE(WaitUntil([&] { return Sends(gateway) > before; }, 15s)) << "sending did not resume";
    std::printf("outage %lld s, sending resumed %.1f s after the gateway's return\n",
                static_cast<long long>(outage.count()),
                std::chrono::duration<double>(steady_clock::now() - upAt).count());
    ASSERT_TRUE(WaitUntil([&] { return Queued(service) == 0; }, 600s)) << Describe(Tally(service, gateway));
    EXPECT_TRUE(module->MMSZOLTSendThreadIsRun());
    module->StopMMSZOLTSendThread();
    ASSERT_TRUE(WaitUntil([&] { return !module->MMSZOLTSendThreadIsRun(); }));
    EXPECT_EQ(module->GetMMSZOLTSendCount(), messages) << "each message handed to the gateway step once";
    module->FreeMMSZOLTSendThread();
    // The failed tries are logged once at first, then once a minute.
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(outage).count();
    EXPECT_LE(host.Count(ReopenFailed), static_cast<std::size_t>(4 * (2 + minutes))) << host.Sample(ReopenFailed);
    EXPECT_GE(host.Count(Reopened), 4u);
    std::printf("reopen failures logged %zu, reopened %zu\n", host.Count(ReopenFailed), host.Count(Reopened));
  }
  ExpectEachSentOnce(service, gateway, messages);
}

// An outage longer than the hold time: the rows a worker waits with are let
// go before their hold time runs out, so that no other worker is handed a row
// this one still means to send; they are pending again once it has run out,
// without a try spent, and go when the gateway is back.
TEST_P(GatewayOutage, OutageLongerThanTheHoldTimeGivesNoMessageUp) {
  if (Soak()) GTEST_SKIP() << "the soak runs the stopped-server case only";
  auto shared = test::MakeWorld(GetParam(), {});
  MMSZOLT_REQUIRE_PG(shared);
  MMSZOLT_IN_OWN_DIRECTORY();
  TPrivateServer server(GetParam(), {false, true});
  const TTestWorld own = server.MakeWorld();
  const std::string& service = shared->Service;
  const std::string& gateway = own.Gateway;
  constexpr int Messages = 1200;
  FillPending(service, Messages, 1);
  test::SetQueueSetting(service, "resend_delay_seconds", "1");
  test::SetQueueSetting(service, "hold_seconds", "5");
  WriteIni({SendChannel(1, gateway, 4, 20)});
  {
    THost host(service);
    auto module = LoadModule();
    module->StartMMSZOLTSendThread(host.Context());
    ASSERT_TRUE(WaitUntil([&] { return Sends(gateway) >= Messages / 5; }));
    server.Down();
    // Every worker let its batch go, and the rows' hold time has run out.
    EXPECT_GT(Queued(service), 0) << "the outage fell after the last message";
    ASSERT_TRUE(WaitUntil([&] { return host.Count(LeftToHold) >= 4; }, 60s)) << host.Sample("通道数据库");
    ASSERT_TRUE(WaitUntil(
        [&] {
          return CountOf(service,
                         "select count(*) from t_mms_send where l_state = 1 and d_fetchdate > " +
                             std::string(test::IsMariaDb(service) ? "now() - interval 6 second"
                                                                  : "localtimestamp - interval '6 seconds'")) == 0;
        },
        60s));
    EXPECT_EQ(GivenUp(service), 0);
    server.Up();
    ASSERT_TRUE(WaitUntil([&] { return Queued(service) == 0; }, 300s)) << Describe(Tally(service, gateway));
    module->StopMMSZOLTSendThread();
    ASSERT_TRUE(WaitUntil([&] { return !module->MMSZOLTSendThreadIsRun(); }));
    module->FreeMMSZOLTSendThread();
  }
  ExpectEachSentOnce(service, gateway, Messages);
}

// A stop request while the workers wait for the gateway ends them within a
// pause: the rows they held are left to the hold time, not handed back (which
// would cost each a try), and no message is given up.
TEST_P(GatewayOutage, StopDuringAnOutageEndsTheWorkersAndSpendsNoTry) {
  if (Soak()) GTEST_SKIP() << "the soak runs the stopped-server case only";
  auto shared = test::MakeWorld(GetParam(), {});
  MMSZOLT_REQUIRE_PG(shared);
  MMSZOLT_IN_OWN_DIRECTORY();
  TPrivateServer server(GetParam(), {false, true});
  const TTestWorld own = server.MakeWorld();
  const std::string& service = shared->Service;
  const std::string& gateway = own.Gateway;
  constexpr int Messages = 400;
  FillPending(service, Messages, 1);
  WriteIni({SendChannel(1, gateway, 2, 20)});
  {
    THost host(service);
    auto module = LoadModule();
    module->StartMMSZOLTSendThread(host.Context());
    ASSERT_TRUE(WaitUntil([&] { return Sends(gateway) >= 40; }));
    server.Down();
    // Both workers wait, past the first pauses of their back-off.
    ASSERT_TRUE(WaitUntil([&] { return host.Count(ReopenFailed) >= 2; }, 60s));
    module->StopMMSZOLTSendThread();
    // A pause is slept in pieces of half a second: the stop is seen within one.
    EXPECT_TRUE(WaitUntil([&] { return !module->MMSZOLTSendThreadIsRun(); }, 5s)) << "the workers kept waiting";
    ASSERT_TRUE(WaitUntil([&] { return !module->MMSZOLTSendThreadIsRun(); }));
    module->FreeMMSZOLTSendThread();
  }
  EXPECT_EQ(GivenUp(service), 0);
  EXPECT_EQ(CountOf(service, "select coalesce(sum(l_resendcount), 0) from t_mms_send"), 0);
  EXPECT_EQ(CountOf(service, "select count(*) from t_mms_resend"), 0);
  EXPECT_GT(CountOf(service, "select count(*) from t_mms_send where l_state = 1"), 0) << "no rows were held";
  server.Up();
}

class IdleSession : public ::testing::TestWithParam<TBackend> {};

// The server closes the worker's gateway session while no message comes: the
// next message meets the closed session, the connection is rebuilt and the
// message goes on it at its first try.
TEST_P(IdleSession, MessageAfterAQuietSpellGoesAtItsFirstTry) {
  if (Soak()) GTEST_SKIP() << "the soak runs the stopped-server case only";
  auto world = test::MakeWorld(GetParam(), {});
  MMSZOLT_REQUIRE_PG(world);
  MMSZOLT_IN_OWN_DIRECTORY();
  const std::string& service = world->Service;
  const std::string gateway = WithIdleTimeout(world->Gateway);
  WriteIni({SendChannel(1, gateway, 1, 20)});
  constexpr int Messages = 3;
  {
    THost host(service);
    auto module = LoadModule();
    module->StartMMSZOLTSendThread(host.Context());
    ASSERT_TRUE(WaitUntil([&] { return host.Count("连接通道数据库成功") >= 1; }));
    for (int i = 1; i <= Messages; ++i) {
      // The fault: the server has closed the worker's idle session.
      ASSERT_TRUE(WaitUntil([&] { return OtherSessions(gateway) == 0; }, 60s)) << "message " << i;
      test::TPendingMms mms;
      mms.Mobile = Format("1390000%04d", i);
      test::AddPendingMms(service, mms);
      ASSERT_TRUE(WaitUntil([&] { return CountOf(service, "select count(*) from t_mms_sendarchive") == i; }, 60s))
          << "message " << i << "\n"
          << host.Sample("ZOLT");
    }
    module->StopMMSZOLTSendThread();
    ASSERT_TRUE(WaitUntil([&] { return !module->MMSZOLTSendThreadIsRun(); }));
    module->FreeMMSZOLTSendThread();
    // Each message met the closed session, and the connection was rebuilt for it.
    EXPECT_GE(host.Count(Reopened), static_cast<std::size_t>(Messages)) << host.Sample("ZOLT");
  }
  ExpectEachSentOnce(service, gateway, Messages);
}

// The failure-report worker's select meets a session closed during its pause
// at every cycle: it reopens the gateway connection and goes on.
TEST_P(IdleSession, FailureReportsGoPastClosedSessions) {
  if (Soak()) GTEST_SKIP() << "the soak runs the stopped-server case only";
  auto world = test::MakeWorld(GetParam(), {});
  MMSZOLT_REQUIRE_PG(world);
  MMSZOLT_IN_OWN_DIRECTORY();
  const std::string& service = world->Service;
  const std::string gateway = WithIdleTimeout(world->Gateway);
  constexpr int Rows = 2;
  WriteIni({FailChannel(1, gateway, "10657")});
  {
    THost host(service);
    auto module = LoadModule();
    module->StartSPMMSZOLTReceiveThread(host.Context());
    ASSERT_TRUE(WaitUntil([&] { return host.Count("连接SP数据库成功") >= 1; }));
    // The fault: the server has closed the worker's idle session before the
    // rows come. A round whose select the worker did not see fail (its
    // session had not yet been closed, as far as the worker could tell) is
    // tried again, a bounded number of times.
    int rounds = 0;
    for (; rounds < 3; ++rounds) {
      ASSERT_TRUE(WaitUntil([&] { return OtherSessions(gateway) == 0; }, 60s));
      for (int i = 0; i < Rows; ++i) {
        test::TUnsentRow row;
        row.SendTarget = "139" + std::to_string(20000000 + rounds * Rows + i);
        row.Pad3 = "10657";
        row.Pad4 = std::to_string(7000 + rounds * Rows + i);
        test::AddUnsentRow(gateway, row);
      }
      ASSERT_TRUE(WaitUntil(
          [&] {
            return CountOf(gateway, "select count(*) from sm_unsent_sm_list where pad5 = 'DONE'") ==
                   (rounds + 1) * Rows;
          },
          60s))
          << host.Sample("接收线程");
      // PostgreSQL's select meets the closed session. MariaDB's ODBC driver
      // may open a new session by itself for the select (the server shows
      // one), so that no error reaches the worker there.
      if (test::IsMariaDb(gateway) || host.Count("SP数据库连接断开") >= 1) break;
    }
    if (!test::IsMariaDb(gateway)) {
      EXPECT_GE(host.Count("SP数据库连接断开"), 1u) << host.Sample("接收线程");
    }
    const int reported = (std::min(rounds, 2) + 1) * Rows;
    module->EndSPMMSZOLTReceiveThread();
    ASSERT_TRUE(WaitUntil([&] { return !module->SPMMSZOLTReceiveThreadIsRun(); }));
    EXPECT_EQ(module->GetSPMMSZOLTFailCount(), reported);
    module->FreeSPMMSZOLTReceiveThread();
    EXPECT_EQ(CountOf(service, "select count(*) from t_sms_fail"), reported);
  }
}

std::string Name(const ::testing::TestParamInfo<TBackend>& info) { return test::BackendName(info); }

INSTANTIATE_TEST_SUITE_P(Servers, GatewayOutage, ::testing::Values(TBackend::PostgreSQL, TBackend::OdbcMariaDB), Name);
INSTANTIATE_TEST_SUITE_P(Servers, IdleSession, ::testing::Values(TBackend::PostgreSQL, TBackend::OdbcMariaDB), Name);

}  // namespace
}  // namespace mmszolt::reliability
