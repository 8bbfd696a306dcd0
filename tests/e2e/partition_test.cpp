// The host cut off from its databases for real: packets dropped without a
// reset between the host's network namespace and the servers', as a
// firewall, a dead cable or a vanished VM host does. Each case runs the built
// mmszolt-host on servers of scripts/pg and scripts/mariadb with the shipped
// schemas, with short network bounds given in the connection strings (the
// defaults are 30 s), and prints what it measured:
//   PARTITION <case>: detection, recovery, drain, stop times; lost, duplicated
// Each case is a CTest test of its own, so that they run side by side.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "e2e/hostprocess.h"
#include "support/netns.h"
#include "support/testdb.h"

namespace mmszolt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using Clock = steady_clock;

// Bounds short enough for tests: a silent peer is a lost connection after
// 3 s, a connect to it gives up after 2 s.
const char* const PgBounds = ";Connect Timeout=2;keepalives_idle=1;keepalives_interval=1;tcp_user_timeout=3000";
const char* const MariaDbBounds = ";Connect Timeout=2;READ_TIMEOUT=3;WRITE_TIMEOUT=3";
constexpr int NetworkBoundSeconds = 3;
constexpr int ConnectBoundSeconds = 2;
constexpr int Workers = 4;
// MMSZOLT_SOAK=1 (scripts/soak): the long figures, 4,096 messages and a cut
// of five minutes; scripts/test runs 512 messages and 60 s.
bool Soak() {
  const char* soak = std::getenv("MMSZOLT_SOAK");
  return soak != nullptr && std::string(soak) == "1";
}
const int Messages = Soak() ? 4096 : 512;
const Clock::duration Partition = Soak() ? seconds(300) : seconds(60);
// Above the longest batch a worker takes while its link is cut (5 rows, each
// at most two connect bounds), below the time the test waits for the queue.
constexpr int HoldSeconds = 30;

double Seconds(Clock::duration d) { return duration<double>(d).count(); }

// The lines of the host's log file (GBK, as the workers write them) as they
// appear, each with the time it was first seen; and the host's terminal
// output (UTF-8) for the host's own lines.
class TOutput {
 public:
  TOutput(fs::path log, fs::path terminal) : File(std::move(log)), Terminal(std::move(terminal)) {}

  void Poll() {
    std::ifstream in(File, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(Offset));
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Pending += chunk;
    Offset += chunk.size();
    for (std::size_t end; (end = Pending.find('\n')) != std::string::npos; Pending.erase(0, end + 1))
      Lines.push_back({Clock::now(), Pending.substr(0, end)});
  }

  // The time of the first line at or after since that holds one of the texts.
  std::optional<Clock::time_point> First(Clock::time_point since, const std::vector<std::string>& texts) const {
    for (const auto& [at, line] : Lines) {
      if (at < since) continue;
      for (const auto& text : texts)
        if (line.find(text) != std::string::npos) return at;
    }
    return std::nullopt;
  }

  int Count(const std::string& text) const {
    int n = 0;
    for (const auto& line : Lines) n += line.Text.find(text) != std::string::npos;
    return n;
  }

  // The terminal output, for the host's own lines.
  std::string TerminalText() const {
    std::ifstream in(Terminal, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // The end of the terminal output, for failure messages.
  std::string Tail(std::size_t n = 40) const {
    const std::string text = TerminalText();
    std::size_t at = text.size();
    for (std::size_t lines = 0; at > 0 && lines <= n; --at) lines += text[at - 1] == '\n';
    return text.substr(at);
  }

 private:
  struct TLine {
    Clock::time_point At;
    std::string Text;
  };
  fs::path File;
  fs::path Terminal;
  std::size_t Offset = 0;
  std::string Pending;
  std::vector<TLine> Lines;
};

// What a worker logs when a call fails or a connection is lost.
const std::vector<std::string> FailureTexts = {"断开", "出错", "失败"};

struct TResult {
  // Seconds: from the cut to the first failure logged; from the heal (or
  // the promotion) to the first message archived again, and to the queue
  // empty; from SIGTERM to the exit.
  std::optional<double> Detection, Recovery, Drain, Stop;
  std::int64_t Lost = 0, DuplicateArchives = 0, DuplicateSends = 0;
};

void Report(const std::string& name, const TResult& r) {
  const auto text = [](const std::optional<double>& v) {
    return v ? std::to_string(*v).substr(0, std::to_string(*v).find('.') + 2) + " s" : std::string("-");
  };
  std::printf(
      "PARTITION %s: detection %s, recovery %s, drain %s, stop %s; lost %lld, duplicated %lld archived, %lld "
      "sent\n",
      name.c_str(), text(r.Detection).c_str(), text(r.Recovery).c_str(), text(r.Drain).c_str(), text(r.Stop).c_str(),
      static_cast<long long>(r.Lost), static_cast<long long>(r.DuplicateArchives),
      static_cast<long long>(r.DuplicateSends));
  std::fflush(stdout);
}

// A lab with the host's namespace, the servers and the host itself.
class PartitionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = test::NetnsUnavailable();
    if (!why.empty()) GTEST_SKIP() << "*** SKIPPED: this test cuts the network in namespaces of its own: " << why;
    Lab = std::make_unique<test::TNetLab>();
  }

  // Reads a number from a database in its server's namespace.
  std::int64_t Count(const test::TNsServer& server, const std::string& connStr, const std::string& sql) const {
    std::int64_t n = 0;
    Lab->InNamespace(server.Namespace, [&] {
      const auto rows = test::QuerySql(connStr, sql);
      n = rows.empty() || !rows[0][0] ? 0 : std::stoll(*rows[0][0]);
    });
    return n;
  }

  // Messages pending messages of channel 1 with a text frame, and the queue
  // settings of these tests.
  void Fill(const test::TNsServer& server, const std::string& resendLimit = "100000",
            const std::string& resendDelay = "0") const {
    Lab->InNamespace(server.Namespace, [&] {
      test::TPendingMms mms;
      mms.SerialNo = 1;
      test::AddPendingMms(server.Service, mms);
      const std::string columns =
          "l_childpipe, l_carrier, l_state, c_taskcode, c_mobile, c_subject, c_priority, c_limmitdatebegin, "
          "c_limmitdateend, l_limmittimebegin, l_limmittimeend, d_createdate, b_mmscontent";
      for (int n = 1; n < Messages; n *= 2) {
        test::ExecSql(server.Service, "insert into t_mms_send (l_serialno, " + columns + ") select l_serialno + " +
                                          std::to_string(n) + ", " + columns + " from t_mms_send");
      }
      test::SetQueueSetting(server.Service, "hold_seconds", std::to_string(HoldSeconds));
      test::SetQueueSetting(server.Service, "resend_delay_seconds", resendDelay);
      test::SetQueueSetting(server.Service, "resend_limit", resendLimit);
    });
    ASSERT_EQ(Count(server, server.Service, "select count(*) from t_mms_send"), Messages);
  }

  void WriteIni(const std::string& gateway) const {
    config::TMMSZOLTConfig ini((Bin / "MMSZOLT.ini").string());
    auto* pipe = ini.Pipes.Add();
    pipe->PipeNO = 1;
    pipe->PipeName = "channel1";
    pipe->ConnStr = gateway;
    pipe->UseSend = true;
    pipe->SendThreadCnt = Workers;
    pipe->SendMobile = pipe->SendUnicome = pipe->SendTelecom = true;
    pipe->ScanSendSep = 0;
    pipe->FetchCnt = 5;
    pipe->QueueLength = 50000;
    pipe->SpecialCode = "10657";
    pipe->ValidDay = 3;
    ini.Save();
  }

  void StartHost(const std::string& service, const std::string& gateway, const std::string& stopWait = "0") {
    if (Bin.empty()) Bin = e2e::InstallHost(Tmp);
    WriteIni(gateway);
    std::vector<std::string> command = Lab->ClientCommand();
    const std::string program = command.front();
    command.erase(command.begin());
    const std::string run = std::to_string(++Runs);
    const std::string logDir = Tmp.File("log" + run);
    for (const std::string& arg : {(Bin / "mmszolt-host").string(), std::string("run"), std::string("--service"),
                                   service, std::string("--log-dir"), logDir, std::string("--stop-wait"), stopWait})
      command.push_back(arg);
    const fs::path out = Tmp.File("host" + run + ".out");
    Output = std::make_unique<TOutput>(fs::path(logDir) / "SmsService.log", out);
    Host = std::make_unique<e2e::THostProcess>(program, command, out);
  }

  // Polls the output until done() or the deadline; false at the deadline.
  bool WaitUntil(const std::function<bool()>& done, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      if (Output) Output->Poll();
      if (done()) return true;
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(milliseconds(100));
    }
  }

  std::int64_t Archived(const test::TNsServer& server) const {
    return Count(server, server.Service, "select count(*) from t_mms_sendarchive");
  }

  // Starts the run and cuts the link once some messages are archived, so
  // that the workers are in the middle of their batches.
  Clock::time_point CutMidBatch(const test::TNsServer& server, int link) {
    // Every worker connected (one whose connect phase fails ends, by design),
    // and messages on their way.
    EXPECT_TRUE(WaitUntil(
        [&] { return (Output->Count("连接通道数据库成功") >= Workers && Archived(server) >= 40) || !Host->Running(); },
        seconds(120)))
        << Output->Tail();
    EXPECT_TRUE(Host->Running()) << Output->Tail();
    EXPECT_LT(Archived(server), Messages) << "the run ended before the cut";
    Output->Poll();  // what came before the cut is not taken for its effect
    Lab->Cut(link);
    const auto cut = Clock::now();
    EXPECT_FALSE(Lab->Answers(link, server.Port, 1000)) << "the cut link still answers";
    return cut;
  }

  // Every message archived as sent, each once; what reached the gateway twice.
  void CountOutcome(const test::TNsServer& server, const std::string& gatewayAdmin, TResult& result) const {
    result.Lost = Messages - Count(server, server.Service,
                                   "select count(distinct l_serialno) from t_mms_sendarchive where c_spstatus = '0'");
    result.DuplicateArchives =
        Count(server, server.Service, "select count(*) - count(distinct l_serialno) from t_mms_sendarchive");
    result.DuplicateSends = Count(server, gatewayAdmin, "select count(*) from SM_Send_SM_List") - Messages;
  }

  // Seconds from since until a message is archived again; nullopt when
  // none is within 60 s.
  std::optional<double> FlowsAgain(const test::TNsServer& server, Clock::time_point since) {
    const std::int64_t before = Archived(server);
    if (!WaitUntil([&] { return Archived(server) > before; }, seconds(60))) return std::nullopt;
    return Seconds(Clock::now() - since);
  }

  // Waits until the queue is empty and every message archived.
  bool Drained(const test::TNsServer& server) {
    return WaitUntil(
        [&] {
          return Count(server, server.Service, "select count(*) from t_mms_send") == 0 && Archived(server) >= Messages;
        },
        seconds(HoldSeconds + 120));
  }

  // The partition case: cut one link mid-batch for 60 s, heal it, let the
  // queue drain, stop.
  TResult CutAndHeal(const test::TNsServer& server, int link) {
    TResult result;
    const auto cut = CutMidBatch(server, link);
    EXPECT_TRUE(WaitUntil([&] { return Output->First(cut, FailureTexts).has_value(); }, seconds(30)))
        << "nothing logged within 30 s of the cut:\n"
        << Output->Tail();
    if (const auto seen = Output->First(cut, FailureTexts)) result.Detection = Seconds(*seen - cut);
    // The partition lasts its time whatever happens, unless the host dies.
    WaitUntil([&] { return !Host->Running(); }, Partition - (Clock::now() - cut));
    EXPECT_TRUE(Host->Running()) << Output->Tail();
    const int endedDuringCut = Output->Count("退出");
    Lab->Heal(link);
    const auto healed = Clock::now();
    EXPECT_TRUE(Lab->Answers(link, server.Port, 2000)) << "the healed link does not answer";
    result.Recovery = FlowsAgain(server, healed);
    EXPECT_TRUE(result.Recovery) << "nothing archived within 60 s of the heal:\n" << Output->Tail();
    // A connect begun during the cut may take its whole bound first.
    if (result.Recovery) {
      EXPECT_LE(*result.Recovery, 2 * ConnectBoundSeconds + 10) << Output->Tail();
    }
    EXPECT_TRUE(Drained(server)) << Output->Tail();
    result.Drain = Seconds(Clock::now() - healed);
    EXPECT_EQ(endedDuringCut, 0) << "a worker ended:\n" << Output->Tail();
    EXPECT_EQ(Output->Count("退出"), 0) << Output->Tail();
    const auto stop = Clock::now();
    Host->Signal(SIGTERM);
    EXPECT_EQ(Host->Wait(), 0) << Output->Tail();
    result.Stop = Seconds(Clock::now() - stop);
    Output->Poll();
    return result;
  }

  void RunStopCase(const struct TStopCase& c);
  void RunArchiveAnswerLost(const struct TLostAnswerCase& c);
  void RunGatewayPortDropped(const char* name, const test::TNsServer& server, const std::string& service,
                             const std::string& gateway, int gatewayLink);

  test::TTempDir Tmp;
  fs::path Bin;
  std::unique_ptr<test::TNetLab> Lab;
  std::unique_ptr<TOutput> Output;
  std::unique_ptr<e2e::THostProcess> Host;
  int Runs = 0;
};

// One PostgreSQL cluster reached over two links, one for the service
// database and one for the gateway's, so that either can be cut alone.
struct TPgLinks {
  test::TNsServer Server;
  int ServiceLink = 0;
  int GatewayLink = 0;
  std::string Service;  // as the host reaches them
  std::string Gateway;
};

TPgLinks MakePgLinks(test::TNetLab& lab) {
  TPgLinks links;
  const std::string ns = lab.AddServerNamespace();
  links.Server = lab.StartPg(ns);
  links.ServiceLink = lab.AddLink(ns);
  links.GatewayLink = lab.AddLink(ns);
  links.Service = test::WithHost(links.Server.Service, lab.ServerAddress(links.ServiceLink)) + PgBounds;
  links.Gateway = test::WithHost(links.Server.Gateway, lab.ServerAddress(links.GatewayLink)) + PgBounds;
  return links;
}

TEST_F(PartitionTest, ServiceLinkPostgreSQL) {
  const TPgLinks pg = MakePgLinks(*Lab);
  Fill(pg.Server);
  StartHost(pg.Service, pg.Gateway);
  TResult result = CutAndHeal(pg.Server, pg.ServiceLink);
  CountOutcome(pg.Server, pg.Server.Gateway, result);
  Report("service link, PostgreSQL", result);
  ASSERT_TRUE(result.Detection);
  EXPECT_LE(*result.Detection, NetworkBoundSeconds + 5) << Output->Tail();
  EXPECT_EQ(result.Lost, 0);
  EXPECT_EQ(result.DuplicateArchives, 0);
  // An archive call whose answer the cut swallowed is called again unless it
  // committed, and the message sent once: the gateway holds each message once.
  EXPECT_EQ(result.DuplicateSends, 0);
}

TEST_F(PartitionTest, GatewayLinkPostgreSQL) {
  const TPgLinks pg = MakePgLinks(*Lab);
  Fill(pg.Server);
  StartHost(pg.Service, pg.Gateway);
  TResult result = CutAndHeal(pg.Server, pg.GatewayLink);
  CountOutcome(pg.Server, pg.Server.Gateway, result);
  Report("gateway link, PostgreSQL", result);
  ASSERT_TRUE(result.Detection);
  EXPECT_LE(*result.Detection, NetworkBoundSeconds + 5) << Output->Tail();
  EXPECT_EQ(result.Lost, 0);
  EXPECT_EQ(result.DuplicateArchives, 0);
  // A submission the gateway committed but whose answer the cut swallowed is
  // handed back and sent again: at most one per worker.
  EXPECT_LE(result.DuplicateSends, Workers);
  EXPECT_GE(result.DuplicateSends, 0);
}

// The gateway's port dropped (no reset) for 60 s, far longer than the resend
// limit times its delay (3 x 1 s) and longer than the hold time (30 s): the
// workers wait for the gateway instead of handing their rows back, so no
// message is given up, lost or sent twice, and sending resumes after the heal.
void PartitionTest::RunGatewayPortDropped(const char* name, const test::TNsServer& server, const std::string& service,
                                          const std::string& gateway, int gatewayLink) {
  Fill(server, "3", "1");
  StartHost(service, gateway);
  TResult result = CutAndHeal(server, gatewayLink);
  CountOutcome(server, server.Gateway, result);
  Report(name, result);
  EXPECT_EQ(Count(server, server.Service, "select count(*) from t_mms_sendarchive where c_spstatus = '2'"), 0)
      << "messages given up";
  EXPECT_EQ(Count(server, server.Service, "select count(*) from t_mms_resend"), 0) << "messages handed back";
  EXPECT_EQ(result.Lost, 0);
  EXPECT_EQ(result.DuplicateArchives, 0);
  EXPECT_EQ(result.DuplicateSends, 0);
}

TEST_F(PartitionTest, GatewayPortDroppedPostgreSQL) {
  const TPgLinks pg = MakePgLinks(*Lab);
  RunGatewayPortDropped("gateway port dropped, PostgreSQL", pg.Server, pg.Service, pg.Gateway, pg.GatewayLink);
}

TEST_F(PartitionTest, GatewayPortDroppedOdbcMariaDB) {
  const std::string ns = Lab->AddServerNamespace();
  const test::TNsServer server = Lab->StartMariaDb(ns);
  const int serviceLink = Lab->AddLink(ns);
  const int gatewayLink = Lab->AddLink(ns);
  RunGatewayPortDropped("gateway port dropped, ODBC to MariaDB", server,
                        test::WithHost(server.Service, Lab->ServerAddress(serviceLink)) + MariaDbBounds,
                        test::WithHost(server.Gateway, Lab->ServerAddress(gatewayLink)) + MariaDbBounds, gatewayLink);
}

TEST_F(PartitionTest, ServiceLinkOdbcMariaDB) {
  const std::string ns = Lab->AddServerNamespace();
  const test::TNsServer server = Lab->StartMariaDb(ns);
  const int serviceLink = Lab->AddLink(ns);
  const int gatewayLink = Lab->AddLink(ns);
  Fill(server);
  StartHost(test::WithHost(server.Service, Lab->ServerAddress(serviceLink)) + MariaDbBounds,
            test::WithHost(server.Gateway, Lab->ServerAddress(gatewayLink)) + MariaDbBounds);
  TResult result = CutAndHeal(server, serviceLink);
  CountOutcome(server, server.Gateway, result);
  Report("service link, ODBC to MariaDB", result);
  ASSERT_TRUE(result.Detection);
  EXPECT_LE(*result.Detection, NetworkBoundSeconds + 5) << Output->Tail();
  EXPECT_EQ(result.Lost, 0);
  EXPECT_EQ(result.DuplicateArchives, 0);
  EXPECT_EQ(result.DuplicateSends, 0);
}

// An archive that the service database committed but whose answer never
// came back (dropped on the way, the session given up by its network bound)
// is not called a second time: it removed the message from the queue, and a
// second call would archive the message twice. The archive of message 1
// waits in a trigger until the test lets it go, with its answer's way cut:
// the connection alone (the worker reconnects at once and retries there) or
// the whole link (the reconnect fails, and the archive is owed until the
// heal). Message 2, queued afterwards, is fetched only once the owed
// archive is settled.
struct TLostAnswerCase {
  const char* Name;
  bool WholeLink;
  const char* AfterLoss;  // what the worker logs once it has dealt with the lost archive
};

void PartitionTest::RunArchiveAnswerLost(const TLostAnswerCase& c) {
  const TPgLinks pg = MakePgLinks(*Lab);
  const std::string& service = pg.Server.Service;
  Lab->InNamespace(pg.Server.Namespace, [&] {
    test::TPendingMms mms;
    mms.SerialNo = 1;
    test::AddPendingMms(service, mms);
    test::SetQueueSetting(service, "hold_seconds", std::to_string(HoldSeconds));
    test::ExecSql(service,
                  "create table hold_gate (held int); insert into hold_gate values (1); "
                  "create function hold_archive() returns trigger language plpgsql as $$ begin "
                  "if new.l_serialno = 1 then while exists (select 1 from hold_gate) loop perform pg_sleep(0.05); "
                  "end loop; end if; return new; end $$; "
                  "create trigger hold_archive before insert on t_mms_sendarchive for each row execute function "
                  "hold_archive()");
  });
  const auto archives = [&](int serial) {
    return Count(pg.Server, service,
                 "select count(*) from t_mms_sendarchive where l_serialno = " + std::to_string(serial));
  };
  StartHost(pg.Service, pg.Gateway);
  const std::string waiting =
      "select coalesce(max(client_port), 0) from pg_stat_activity where wait_event = 'PgSleep' and "
      "datname = current_database()";
  ASSERT_TRUE(WaitUntil([&] { return Count(pg.Server, service, waiting) > 0 || !Host->Running(); }, seconds(60)))
      << "the archive never reached the trigger:\n"
      << Output->Tail();
  ASSERT_TRUE(Host->Running()) << Output->Tail();
  const int port = static_cast<int>(Count(pg.Server, service, waiting));
  if (c.WholeLink) {
    Lab->Cut(pg.ServiceLink);
  } else {
    // The port the server sees is the client's own: the host holds a
    // connection from it to the service link.
    const std::string own =
        Lab->Exec(Lab->ClientNamespace(), "ss -Htn state established '( sport = :" + std::to_string(port) + " )'");
    ASSERT_NE(own.find(Lab->ServerAddress(pg.ServiceLink)), std::string::npos)
        << "port " << port << " is not the host's: " << own;
    Lab->CutConnection(pg.ServiceLink, port);
  }
  Output->Poll();
  const auto cut = Clock::now();
  Lab->InNamespace(pg.Server.Namespace, [&] { test::ExecSql(service, "delete from hold_gate"); });
  // The archive committed while its answer could not arrive ...
  ASSERT_TRUE(WaitUntil([&] { return archives(1) == 1; }, seconds(10))) << "the archive did not commit";
  // ... and the worker found its connection lost.
  ASSERT_TRUE(WaitUntil([&] { return Output->First(cut, {"客服数据库连接断开"}).has_value(); }, seconds(30)))
      << "the lost answer was not noticed:\n"
      << Output->Tail();
  EXPECT_TRUE(WaitUntil([&] { return Output->First(cut, {c.AfterLoss}).has_value(); }, seconds(30))) << Output->Tail();
  if (c.WholeLink) {
    Lab->Heal(pg.ServiceLink);
  } else {
    Lab->HealConnection(pg.ServiceLink, port);
  }
  Lab->InNamespace(pg.Server.Namespace, [&] {
    test::TPendingMms mms;
    mms.SerialNo = 2;
    test::AddPendingMms(service, mms);
  });
  EXPECT_TRUE(WaitUntil([&] { return archives(2) == 1; }, seconds(60))) << Output->Tail();
  Host->Signal(SIGTERM);
  EXPECT_EQ(Host->Wait(), 0) << Output->Tail();
  Output->Poll();
  std::printf("PARTITION %s: archives of message 1: %lld\n", c.Name, static_cast<long long>(archives(1)));
  EXPECT_EQ(archives(1), 1) << Output->Tail();
  EXPECT_EQ(archives(2), 1);
  EXPECT_EQ(Count(pg.Server, service, "select count(*) from t_mms_send"), 0);
  EXPECT_EQ(Count(pg.Server, pg.Server.Gateway, "select count(*) from SM_Send_SM_List"), 2);
}

TEST_F(PartitionTest, ArchiveAnswerLostConnectionPostgreSQL) {
  RunArchiveAnswerLost({"archive answer lost, connection cut", false, "连接客服数据库成功！"});
}

TEST_F(PartitionTest, ArchiveAnswerLostLinkPostgreSQL) {
  RunArchiveAnswerLost({"archive answer lost, link cut", true, "重连客服数据库出错"});
}

// A stop while the service link is cut: the host exits within its stop
// wait, and names the workers it left when it had to; what they held is
// handed out again after the hold time, to a host started after the heal.
struct TStopCase {
  const char* Name;
  const char* Bounds;  // of the service connection
  int StopWait;
  bool SecondSignal;
  int ExpectedCode;  // -1: 0 or 3, as the workers' calls end before the stop wait or not
};

void PartitionTest::RunStopCase(const TStopCase& c) {
  const TPgLinks pg = MakePgLinks(*Lab);
  Fill(pg.Server);
  const std::string service = test::WithHost(pg.Server.Service, Lab->ServerAddress(pg.ServiceLink)) + c.Bounds;
  StartHost(service, pg.Gateway, std::to_string(c.StopWait));
  TResult result;
  CutMidBatch(pg.Server, pg.ServiceLink);
  // The signal comes 2 s into the partition, the workers waiting on the cut
  // link (the case's timing, not a synchronisation).
  WaitUntil([] { return false; }, seconds(2));
  const auto signalled = Clock::now();
  Host->Signal(SIGTERM);
  if (c.SecondSignal) {
    EXPECT_TRUE(WaitUntil([&] { return Output->TerminalText().find("stopping:") != std::string::npos; }, seconds(5)));
    Host->Signal(SIGTERM);
  }
  const int code = Host->Wait();
  result.Stop = Seconds(Clock::now() - signalled);
  std::printf("PARTITION %s: exit code %d\n", c.Name, code);
  if (c.ExpectedCode >= 0) {
    EXPECT_EQ(code, c.ExpectedCode) << Output->Tail();
  } else {
    EXPECT_TRUE(code == 0 || code == 3) << code << "\n" << Output->Tail();
  }
  EXPECT_LE(*result.Stop, c.SecondSignal ? 3 : c.StopWait + 5) << Output->Tail();
  if (code == 3) {
    EXPECT_NE(Output->TerminalText().find("stopped waiting after " + std::to_string(c.StopWait) +
                                          " s for channel 1 send worker"),
              std::string::npos)
        << Output->Tail();
  }

  // After the heal a new host sends the rest, the held ones after the hold time.
  Lab->Heal(pg.ServiceLink);
  const auto healed = Clock::now();
  StartHost(pg.Service, pg.Gateway);
  EXPECT_TRUE(Drained(pg.Server)) << Output->Tail();
  result.Drain = Seconds(Clock::now() - healed);
  Host->Signal(SIGTERM);
  EXPECT_EQ(Host->Wait(), 0);
  CountOutcome(pg.Server, pg.Server.Gateway, result);
  Report(c.Name, result);
  EXPECT_EQ(result.Lost, 0);
  // The one message per worker that was submitted but not archived when its
  // host went may reach the gateway twice.
  EXPECT_LE(result.DuplicateSends, Workers);
  EXPECT_EQ(result.DuplicateArchives, 0);
}

// The workers' calls fail within the network bound (3 s), before the stop
// wait: they see the stop and end, or the host leaves them.
TEST_F(PartitionTest, StopDuringPartition) { RunStopCase({"SIGTERM during a partition", PgBounds, 8, false, -1}); }

// A call on the cut link lasts 20 s, longer than the stop wait (5 s): the
// host names the workers and exits without them.
TEST_F(PartitionTest, StopLeavesWorkersPastTheStopWait) {
  RunStopCase({"SIGTERM, workers blocked past the stop wait",
               ";Connect Timeout=2;keepalives_idle=1;keepalives_interval=1;tcp_user_timeout=20000", 5, false, 3});
}

// A second signal while the host waits for its workers exits at once.
TEST_F(PartitionTest, SecondSignalDuringPartition) {
  RunStopCase({"second SIGTERM during a partition",
               ";Connect Timeout=2;keepalives_idle=1;keepalives_interval=1;tcp_user_timeout=20000", 30, true, 130});
}

// Primary and synchronous standby in two namespaces; the host names both
// (Host=a,b;Port=p,q). The primary is cut off and the standby promoted
// while the workers send: they reconnect to the new primary.
TEST_F(PartitionTest, FailoverToPromotedStandby) {
  const std::string primaryNs = Lab->AddServerNamespace();
  const std::string standbyNs = Lab->AddServerNamespace();
  const test::TNsServer primary = Lab->StartPg(primaryNs);
  const test::TNsServer standby = Lab->StartPgStandby(standbyNs, primary, true);
  const int primaryLink = Lab->AddLink(primaryNs);
  const int standbyLink = Lab->AddLink(standbyNs);
  const std::string hosts = Lab->ServerAddress(primaryLink) + "," + Lab->ServerAddress(standbyLink);
  const std::string ports = ";Port=" + std::to_string(primary.Port) + "," + std::to_string(standby.Port);
  const auto both = [&](const std::string& connStr) {
    std::string text = test::WithHost(connStr, hosts);
    const auto at = text.find(";Port=");
    const auto end = text.find(';', at + 1);
    return text.substr(0, at) + ports + text.substr(end) + PgBounds;
  };
  Fill(primary);
  // The standby has what the primary committed.
  ASSERT_TRUE(WaitUntil([&] { return Count(standby, standby.Service, "select count(*) from t_mms_send") == Messages; },
                        seconds(30)));
  StartHost(both(primary.Service), both(primary.Gateway));
  TResult result;
  const auto cut = CutMidBatch(primary, primaryLink);
  Lab->PromotePg(standby);
  const auto promoted = Clock::now();
  EXPECT_TRUE(WaitUntil([&] { return Output->First(cut, FailureTexts).has_value(); }, seconds(30))) << Output->Tail();
  if (const auto seen = Output->First(cut, FailureTexts)) result.Detection = Seconds(*seen - cut);
  result.Recovery = FlowsAgain(standby, promoted);
  EXPECT_TRUE(Drained(standby)) << Output->Tail();
  result.Drain = Seconds(Clock::now() - promoted);
  EXPECT_EQ(Output->Count("退出"), 0) << Output->Tail();
  const auto stop = Clock::now();
  Host->Signal(SIGTERM);
  EXPECT_EQ(Host->Wait(), 0) << Output->Tail();
  result.Stop = Seconds(Clock::now() - stop);
  CountOutcome(standby, standby.Gateway, result);
  Report("failover to a promoted standby", result);
  ASSERT_TRUE(result.Detection);
  ASSERT_TRUE(result.Recovery);
  EXPECT_LE(*result.Detection, NetworkBoundSeconds + 5);
  // A lost connection, then one reconnect that tries the cut primary (its
  // connect bound) before it reaches the standby.
  EXPECT_LE(*result.Recovery, NetworkBoundSeconds + 2 * ConnectBoundSeconds + 5);
  EXPECT_EQ(result.Lost, 0);
  EXPECT_EQ(result.DuplicateArchives, 0);
  // Duplicates only within the window the README states: a submission
  // committed whose answer the cut swallowed, at most one per worker.
  EXPECT_LE(result.DuplicateSends, Workers);
}

}  // namespace
}  // namespace mmszolt
