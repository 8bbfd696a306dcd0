// The failure-report worker against real SQLite and PostgreSQL gateway and
// service databases, its cycles driven by a held test clock.
#include "report/receivethread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/stringmgr.h"
#include "mmszolt/format.h"
#include "report/capturedlog.h"
#include "report/reportdb.h"
#include "support/stepclock.h"
#include "support/testdb.h"

namespace mmszolt {
namespace {

using namespace std::chrono_literals;
using report::TMMSZOLTReceiveThread;
using test::TCapturedLog;
using test::TStepClock;
using test::TUnsentRow;

constexpr std::int32_t Pipe = 7;
// The worker's cycle and its pause after a batch; the test clock starts at a
// fixed local time.
constexpr std::chrono::milliseconds Cycle{5000};
constexpr std::chrono::milliseconds AfterBatch{2000};
const TTimePoint ClockStart = TClock::FromLocalTime(TLocalTime{2026, 5, 17, 10, 20, 30, 0});
constexpr const char* Code = "1065";

// The expected texts are the worker's own formats with this test's channel
// (and thread) filled in.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string Msg(const char* format) { return Format(format, Pipe); }
#pragma GCC diagnostic pop

// The host's side of a test: its service connection (never opened: the worker
// only copies its connection string), data module and log sink.
struct THost {
  THost(const std::string& service, const std::filesystem::path& dir, TClock& clock) : Conn(service), Log(dir, clock) {
    DataModule.conn = &Conn;
    Context.dmCall = &DataModule;
    Context.LogSink = &Log.Sink;
  }
  db::Connection Conn;
  TCapturedLog Log;
  TdmCall DataModule;
  THostContext Context;
};

class WorkerBase : public ::testing::Test {
 protected:
  // One channel with failure processing on, its gateway and the host's
  // service database as given.
  void Begin(const std::string& service, const std::string& gateway) {
    Service = service;
    Gateway = gateway;
    Config = std::make_unique<config::TMMSZOLTConfig>(Dir.File("MMSZOLT.ini"));
    config::TMMSZOLTSetItem& channel = *Config->Pipes.Add();
    channel.PipeNO = Pipe;
    channel.PipeName = "report";
    channel.ConnStr = gateway;
    channel.ProcessFail = true;
    channel.SpecialCode = Code;
    channel.SpStatus = true;
    Config->Save();
    Host = std::make_unique<THost>(service, Dir.Path(), Clock);
    Clock.Hold(Cycle);
  }

  void TearDown() override { Stop(); }

  void Start() { Thread = std::make_unique<TMMSZOLTReceiveThread>(Host->Context, *Config, Channel(), Clock); }

  // Asks the worker to stop, lets its cycle run and joins it.
  void Stop() {
    if (!Thread) return;
    Thread->Terminate();
    Clock.Release();
    Thread.reset();
  }

  config::TMMSZOLTSetItem& Channel() { return *Config->Pipes.GetItem(0); }

  // Changes the channel's settings as the dialog does: edit, then save.
  template <typename Edit>
  void Change(Edit edit) {
    edit(Channel());
    Config->Save();
  }

  // A failed row with task code "T<serialNo>"; a null pad3 stores NULL.
  void Add(std::int32_t serialNo, const char* pad3 = Code) {
    TUnsentRow row;
    row.SerialNo = serialNo;
    row.ServiceId = Format("T%d", serialNo);
    if (pad3 != nullptr) row.Pad3.emplace(pad3);
    test::AddUnsentRow(Gateway, row);
  }

  int Reported(std::int32_t serialNo) { return test::ReportsOf(Service, Format("T%d", serialNo)); }
  bool Done(std::int32_t serialNo) { return test::Pad5(Gateway, serialNo) == "DONE"; }

  std::string Stamp(std::chrono::milliseconds since) {
    const TLocalTime t = TClock::ToLocalTime(Start0 + since);
    return Format("%.4d%.2d%.2d%.2d%.2d%.2d", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second);
  }

  test::TTempDir Dir;
  std::string Service;
  std::string Gateway;
  TStepClock Clock{ClockStart};
  const TTimePoint Start0 = Clock.Now();
  std::unique_ptr<config::TMMSZOLTConfig> Config;
  std::unique_ptr<THost> Host;
  std::unique_ptr<TMMSZOLTReceiveThread> Thread;
};

class Worker : public WorkerBase, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "sqlite") {
      World = test::MakeSqliteWorld(Dir.Path());
    } else {
      World = test::MakeWorld(GetParam() == "postgresql"     ? test::TBackend::PostgreSQL
                              : GetParam() == "odbc_mariadb" ? test::TBackend::OdbcMariaDB
                                                             : test::TBackend::OdbcPostgreSQL,
                              Dir.Path());
      MMSZOLT_REQUIRE_PG(World);
    }
    Begin(World->Service, World->Gateway);
  }
  std::optional<test::TTestWorld> World;
};

TEST_P(Worker, ReportsEveryMatchingRowWithItsValuesAndMarksIt) {
  TUnsentRow full;
  full.SerialNo = 11;
  full.Pad3 = Code;
  full.ServiceId = "TASK-11";
  full.SendTarget = " \t13900000011  ";
  full.SmContent = "彩信内容";
  full.RequestTime = "2026-03-04 05:06:07";
  full.FailReason = "UNDELIV:号码停机";
  full.Pad4 = "SEND-0011";
  test::AddUnsentRow(Gateway, full);
  TUnsentRow bare;
  bare.SerialNo = 12;
  bare.Pad3 = Code;
  bare.ServiceId = "TASK-12";
  bare.RequestTime = std::nullopt;
  test::AddUnsentRow(Gateway, bare);
  Add(13, "9999");  // another channel's code
  TUnsentRow done;
  done.SerialNo = 14;
  done.Pad3 = Code;
  done.Pad5 = "DONE";
  test::AddUnsentRow(Gateway, done);

  Start();
  ASSERT_TRUE(Clock.RunBatch());

  const auto reports = test::ReadFailReports(Service);
  ASSERT_EQ(reports.size(), 2u);
  const std::string now = Stamp(Cycle);  // the batch runs right after the first cycle sleep
  EXPECT_EQ(reports[0].Package, "pkg_sms_up");
  EXPECT_EQ(reports[0].TaskCode, "TASK-11");
  EXPECT_EQ(reports[0].Mobile, "13900000011");
  EXPECT_EQ(reports[0].Content, "彩信内容");
  EXPECT_EQ(reports[0].SendTime, "20260304050607");
  EXPECT_EQ(reports[0].ReportTime, now);
  EXPECT_EQ(reports[0].ErrorCode, "");
  EXPECT_EQ(reports[0].ErrorInfo, "UNDELIV:号码停机");
  EXPECT_EQ(reports[0].Pipe, "1");
  EXPECT_EQ(reports[0].SendSerial, "SEND-0011");
  EXPECT_EQ(reports[1].TaskCode, "TASK-12");
  EXPECT_EQ(reports[1].SendTime, "18991230000000") << "a null requesttime is the base date";
  EXPECT_EQ(reports[1].SendSerial, "");

  EXPECT_TRUE(Done(11));
  EXPECT_TRUE(Done(12));
  EXPECT_EQ(test::Pad5(Gateway, 13), std::nullopt);
  EXPECT_EQ(Thread->FailCount(), 2);
  EXPECT_EQ(Thread->UpCount(), 0);

  // Marked rows are not read again.
  ASSERT_TRUE(Clock.RunBatch());
  EXPECT_EQ(test::ReadFailReports(Service).size(), 2u);
  EXPECT_EQ(Thread->RunState(), report::RunStateRunning);

  Stop();
  const std::vector<test::TLogEntry> expected = {
      {LogColorInfo, Msg("[ZOLT彩信通道%d接收线程]开始运行")},
      {LogColorInfo, Msg("[ZOLT彩信通道%d接收线程]开始连接客服数据库...")},
      {LogColorInfo, Msg("[ZOLT彩信通道%d接收线程]连接客服数据库成功.")},
      {LogColorInfo, Msg("[ZOLT彩信通道%d接收线程]开始连接SP数据库...")},
      {LogColorInfo, Msg("[ZOLT彩信通道%d接收线程]连接SP数据库成功.")},
      {LogColorInfo, Msg("[ZOLT彩信通道%d接收线程]退出")},
  };
  EXPECT_EQ(Host->Log.Entries(), expected);
}

TEST_P(Worker, NoMatchingRowCallsNothing) {
  Add(1, "9999");
  Add(2, nullptr);
  Start();
  ASSERT_TRUE(Clock.RunBatch());
  ASSERT_TRUE(Clock.RunBatch());
  EXPECT_TRUE(test::ReadFailReports(Service).empty());
  EXPECT_FALSE(Done(1));
  EXPECT_FALSE(Done(2));
  EXPECT_EQ(Thread->FailCount(), 0);
  EXPECT_EQ(Host->Log.CountPrefix(LogColorError, ""), 0);
}

TEST_P(Worker, EmptySpecialCodeMatchesNullAndSingleSpace) {
  Change([](config::TMMSZOLTSetItem& c) { c.SpecialCode = ""; });
  Add(1, nullptr);
  Add(2, " ");
  Add(3, Code);
  Add(4, "  ");
  Start();
  ASSERT_TRUE(Clock.RunBatch());
  EXPECT_EQ(Reported(1), 1);
  EXPECT_EQ(Reported(2), 1);
  EXPECT_EQ(Reported(3), 0);
  EXPECT_EQ(Reported(4), 0);
}

TEST_P(Worker, CodeIsBoundNotPasted) {
  // A code that would end the SQL literal early selects only its own rows.
  const std::string code = "x' or '1'='1";
  Change([&](config::TMMSZOLTSetItem& c) { c.SpecialCode = code; });
  Add(1, code.c_str());
  Add(2, Code);
  Start();
  ASSERT_TRUE(Clock.RunBatch());
  EXPECT_EQ(Reported(1), 1);
  EXPECT_EQ(Reported(2), 0);
}

TEST_P(Worker, HandlesAtMostFiftyRowsPerBatch) {
  for (int i = 1; i <= 120; ++i) Add(i);
  Start();
  for (const std::size_t expected : {50u, 100u, 120u, 120u}) {
    ASSERT_TRUE(Clock.RunBatch());
    EXPECT_EQ(test::ReadFailReports(Service).size(), expected);
  }
  for (int i = 1; i <= 120; ++i) EXPECT_EQ(Reported(i), 1) << "row " << i;
  EXPECT_EQ(Thread->FailCount(), 120);
}

TEST_P(Worker, RowWhoseReportFailsIsMarkedAndLogged) {
  test::AddRefusal(Service, "t_sms_fail", "insert", "new.c_taskcode = 'T2'", "report refused");
  Add(1);
  Add(2);
  Add(3);
  Start();
  ASSERT_TRUE(Clock.RunBatch());
  ASSERT_TRUE(Clock.RunBatch());
  EXPECT_EQ(Reported(1), 1);
  EXPECT_EQ(Reported(2), 0);
  EXPECT_EQ(Reported(3), 1);
  EXPECT_TRUE(Done(2)) << "an ordinary report failure still marks the row";
  EXPECT_EQ(Thread->FailCount(), 2);
  EXPECT_EQ(Clock.SleepCount(1200ms), 1);
  EXPECT_EQ(Host->Log.CountPrefix(LogColorError, Msg("[ZOLT彩信通道%d接收线程]处理失败短信出错：")), 1);
  EXPECT_EQ(Host->Log.FileCount(
                Format("[ZOLT彩信通道%d接收线程][serialno=%d][Mobile=%s][%s]", Pipe, 2, "13900000001", "MMS:1")),
            1);
}

TEST_P(Worker, RowWhoseMarkFailsTwiceIsReportedAgain) {
  test::AddRefusal(Gateway, "sm_unsent_sm_list", "update", "new.serialno = 2", "mark refused");
  Add(1);
  Add(2);
  Start();
  ASSERT_TRUE(Clock.RunBatch());
  EXPECT_EQ(Reported(2), 1);
  EXPECT_EQ(Host->Log.CountPrefix(LogColorError, Msg("[ZOLT彩信通道%d接收线程]标记已处理失败短信出错：")), 1)
      << "the immediate retry is not logged";
  EXPECT_EQ(Clock.SleepCount(1200ms), 1);
  const std::string update = "update sm_unsent_sm_list set pad5 = 'DONE' where serialno = :SerialNo [:SerialNo=2]";
  EXPECT_EQ(Host->Log.FileCount(update), 1);

  ASSERT_TRUE(Clock.RunBatch());
  EXPECT_EQ(Reported(1), 1);
  EXPECT_EQ(Reported(2), 2) << "an unmarked row is read and reported again";
  EXPECT_FALSE(Done(2));
  EXPECT_EQ(Thread->FailCount(), 3);
}

// Rows the gateway never lets the worker mark come back at the head of every
// batch; 50 of them must not hold up the rows after them. The next batch goes
// on above them, and once the end is reached they are tried again.
TEST_P(Worker, RowsThatCanNeverBeMarkedHoldUpNoOther) {
  test::AddRefusal(Gateway, "sm_unsent_sm_list", "update", "new.serialno <= 50", "mark refused");
  for (int i = 1; i <= 55; ++i) Add(i);
  Start();
  ASSERT_TRUE(Clock.RunBatch());
  EXPECT_EQ(Reported(50), 1);
  EXPECT_EQ(Reported(51), 0);
  ASSERT_TRUE(Clock.RunBatch());
  for (int i = 51; i <= 55; ++i) {
    EXPECT_EQ(Reported(i), 1) << "row " << i;
    EXPECT_TRUE(Done(i)) << "row " << i;
  }
  EXPECT_EQ(Reported(1), 1);
  ASSERT_TRUE(Clock.RunBatch());
  EXPECT_EQ(Reported(1), 2) << "the unmarked rows are tried again from the oldest";
  EXPECT_EQ(Reported(50), 2);
  EXPECT_FALSE(Done(1));
  Add(56);
  ASSERT_TRUE(Clock.RunBatch());
  EXPECT_EQ(Reported(56), 1);
  EXPECT_TRUE(Done(56));
}

// Serial numbers the worker cannot hold in its 32 bits: such a row is never
// reported nor marked under a truncated number (which names another row),
// and 50 of them at the head of the rows hold up no row after them. Only the
// gateways whose serialno is wider: PostgreSQL's is a 32-bit serial itself.
class WideSerials : public Worker {
 protected:
  // Moves a gateway row to another serial number.
  void Renumber(std::int32_t from, std::int64_t to) {
    test::ExecSql(Gateway, Format("update sm_unsent_sm_list set serialno = %lld where serialno = %d",
                                  static_cast<long long>(to), from));
  }
  static std::string Unreadable(std::int64_t serial) {
    return Format("[ZOLT彩信通道%d接收线程]处理失败短信时出现错误：serialno %lld is not a 32-bit integer", Pipe,
                  static_cast<long long>(serial));
  }
};

INSTANTIATE_TEST_SUITE_P(Backends, WideSerials, ::testing::Values("sqlite", "odbc_mariadb"),
                         [](const auto& info) { return info.param; });

TEST_P(WideSerials, SerialAbove32BitsIsNotTruncated) {
  constexpr std::int64_t Wide = (std::int64_t{1} << 32) + 5;  // 5 in its low 32 bits
  Add(5, "other");                                            // not this channel's: never selected
  Add(6);
  Renumber(6, Wide);
  Start();
  ASSERT_TRUE(Clock.RunBatch());
  EXPECT_EQ(Reported(6), 0);
  EXPECT_FALSE(Done(5)) << "the mark named another row";
  EXPECT_EQ(test::QuerySql(Gateway, Format("select pad5 from sm_unsent_sm_list where serialno = %lld",
                                           static_cast<long long>(Wide))),
            (std::vector<test::TRow>{{std::nullopt}}));
  EXPECT_EQ(Host->Log.FileCount(Unreadable(Wide)), 1);
}

TEST_P(WideSerials, FiftyUnreadableRowsHoldUpNoOther) {
  constexpr std::int64_t Below = -(std::int64_t{1} << 32);
  for (int i = 1; i <= 55; ++i) Add(i);
  for (int i = 1; i <= 50; ++i) Renumber(i, Below + i);
  Start();
  ASSERT_TRUE(Clock.RunBatch());
  EXPECT_EQ(Host->Log.FileCount(Unreadable(Below + 50)), 1);
  ASSERT_TRUE(Clock.RunBatch());
  for (int i = 51; i <= 55; ++i) {
    EXPECT_EQ(Reported(i), 1) << "row " << i;
    EXPECT_TRUE(Done(i)) << "row " << i;
  }
  EXPECT_EQ(Reported(1), 0);
}

TEST_P(Worker, MarkIsRetriedOnceAtOnce) {
  test::RefuseFirstMark(Gateway, 2);
  Add(1);
  Add(2);
  Start();
  ASSERT_TRUE(Clock.RunBatch());
  // The refusal fired once (SQLite counts refusals, the sequence every attempt).
  const auto attempts = test::QuerySql(
      Gateway, test::IsPg(Gateway) ? "select last_value from mark_attempts" : "select n from mark_attempts");
  // PostgreSQL and MariaDB count each attempt on the row; SQLite the failed one only.
  EXPECT_EQ(attempts, (std::vector<test::TRow>{{test::IsPg(Gateway) || test::IsMariaDb(Gateway) ? "2" : "1"}}));
  EXPECT_TRUE(Done(1));
  EXPECT_TRUE(Done(2));
  EXPECT_EQ(Host->Log.CountPrefix(LogColorError, ""), 0) << "a mark that works at the retry is not logged";
  EXPECT_EQ(Clock.SleepCount(1200ms), 0);
  ASSERT_TRUE(Clock.RunBatch());
  EXPECT_EQ(Reported(2), 1);
}

TEST_P(Worker, FollowsTheChannelsPublishedSettings) {
  TUnsentRow row;
  row.SerialNo = 1;
  row.Pad3 = Code;
  row.ServiceId = "T1";
  row.Pad4 = "SERIAL-1";
  test::AddUnsentRow(Gateway, row);
  Start();
  ASSERT_TRUE(Clock.RunBatch());
  ASSERT_EQ(test::ReadFailReports(Service).size(), 1u);
  EXPECT_EQ(test::ReadFailReports(Service)[0].SendSerial, "SERIAL-1");

  // SpStatus off: no send serial even with a pad4.
  Change([](config::TMMSZOLTSetItem& c) { c.SpStatus = false; });
  row.SerialNo = 2;
  row.ServiceId = "T2";
  test::AddUnsentRow(Gateway, row);
  ASSERT_TRUE(Clock.RunBatch());
  ASSERT_EQ(test::ReadFailReports(Service).size(), 2u);
  EXPECT_EQ(test::ReadFailReports(Service)[1].SendSerial, "");

  // ProcessFail off skips the batches; on again resumes them.
  Change([](config::TMMSZOLTSetItem& c) { c.ProcessFail = false; });
  Add(3);
  const int batches = Clock.SleepCount(AfterBatch);
  ASSERT_TRUE(Clock.RunBatch());
  ASSERT_TRUE(Clock.RunBatch());
  EXPECT_EQ(Clock.SleepCount(AfterBatch), batches);
  EXPECT_EQ(Reported(3), 0);
  Change([](config::TMMSZOLTSetItem& c) { c.ProcessFail = true; });
  ASSERT_TRUE(Clock.RunBatch());
  EXPECT_EQ(Reported(3), 1);

  // A new code selects the new channel's rows.
  Change([](config::TMMSZOLTSetItem& c) { c.SpecialCode = "2020"; });
  Add(4, "2020");
  Add(5, Code);
  ASSERT_TRUE(Clock.RunBatch());
  EXPECT_EQ(Reported(4), 1);
  EXPECT_EQ(Reported(5), 0);
}

TEST_P(Worker, FetchErrorIsLoggedWithTheSelectAndRetried) {
  Add(1);
  test::ExecSql(Gateway, "alter table sm_unsent_sm_list rename to sm_unsent_moved");
  Start();
  ASSERT_TRUE(Clock.RunBatch());
  EXPECT_EQ(Host->Log.CountPrefix(LogColorError, Msg("[ZOLT彩信通道%d接收线程]获取失败短信出错：")), 1);
  bool selectLogged = false;
  for (const auto& line : Host->Log.FileLines()) selectLogged |= line.find("sm_unsent_sm_list") != std::string::npos;
  EXPECT_TRUE(selectLogged) << "the failed select goes to the log file";
  EXPECT_EQ(Host->Log.CountPrefix(LogColorInfo, Msg("[ZOLT彩信通道%d接收线程]SP数据库连接断开")), 0);

  test::ExecSql(Gateway, "alter table sm_unsent_moved rename to sm_unsent_sm_list");
  ASSERT_TRUE(Clock.RunBatch());
  EXPECT_EQ(Reported(1), 1);
}

TEST_P(Worker, FailedFirstConnectionEndsTheRun) {
  struct Case {
    bool Service;
    std::int32_t Color;
    const char* Message;
  };
  const Case cases[] = {
      {true, LogColorInfo, "[ZOLT彩信通道%d接收线程]连接客服数据库出错："},
      {false, LogColorError, "[ZOLT彩信通道%d接收线程]连接SP数据库出错："},
  };
  const std::string broken = "Provider=SQLite;Data Source=" + Dir.Path() + "/missing/dir/x.db";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    Host = std::make_unique<THost>(c.Service ? broken : Service, Dir.Path(), Clock);
    Change([&](config::TMMSZOLTSetItem& ch) { ch.ConnStr = c.Service ? Gateway : broken; });
    Start();
    ASSERT_TRUE(test::WaitFor([&] { return Thread->RunState() == report::RunStateEnded; }));
    EXPECT_EQ(Host->Log.CountPrefix(c.Color, Msg(c.Message)), 1);
    EXPECT_EQ(Host->Log.Entries().back(), (test::TLogEntry{LogColorInfo, Msg("[ZOLT彩信通道%d接收线程]退出")}));
    EXPECT_EQ(Clock.SleepCount(Cycle), 0) << "no retry of the first connection";
    Thread.reset();
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, Worker, ::testing::Values("sqlite", "postgresql", "odbc_mariadb", "odbc_postgresql"),
                         [](const auto& info) { return info.param; });

class SqliteWorker : public WorkerBase {
 protected:
  void SetUp() override {
    World = test::MakeSqliteWorld(Dir.Path());
    Begin(World.Service, World.Gateway);
  }
  test::TTestWorld World;
};

TEST_F(SqliteWorker, OnlyTheExactSelectorOneChoosesTheBasePackage) {
  struct Case {
    const char* Selector;
    const char* Package;
  };
  const Case cases[] = {
      {"1", "pkg_sms_up_base"}, {" 1", "pkg_sms_up"}, {"01", "pkg_sms_up"},
      {"1 ", "pkg_sms_up"},     {"", "pkg_sms_up"},   {nullptr, "pkg_sms_up"},
  };
  int serialNo = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Selector ? std::string("'") + c.Selector + "'" : std::string("null"));
    Host->Context.PackageSet = c.Selector;
    Add(++serialNo);
    Start();
    EXPECT_EQ(Thread->ProcedureName(), std::string(c.Package) + ".doFail");
    ASSERT_TRUE(Clock.RunBatch());
    const auto reports = test::ReadFailReports(Service);
    ASSERT_EQ(reports.size(), static_cast<std::size_t>(serialNo));
    EXPECT_EQ(reports.back().Package, c.Package);
    Stop();
    Clock.Hold(Cycle);
  }
}

TEST_F(SqliteWorker, UnknownProviderFailsTheConstruction) {
  Change([](config::TMMSZOLTSetItem& c) { c.ConnStr = "Provider=NoSuchDb;Data Source=x"; });
  EXPECT_THROW(Start(), db::Error);
  EXPECT_TRUE(Host->Log.Entries().empty()) << "no thread ran";
}

// A gateway reached through ODBC without a Dialect key is a kind the driver
// names at open: the construction does not open it, so that an unreachable
// server is met, and logged, by the run.
TEST_F(SqliteWorker, OdbcGatewayOfUnnamedKindIsMetByTheRun) {
  Change([](config::TMMSZOLTSetItem& c) {
    c.ConnStr = "Provider=ODBC;Driver={PostgreSQL ANSI};Server=127.0.0.1;Port=1;Database=x;User ID=u";
  });
  ASSERT_NO_THROW(Start());
  ASSERT_TRUE(test::WaitFor([&] { return Thread->RunState() == report::RunStateEnded; }));
  EXPECT_EQ(Host->Log.CountPrefix(LogColorError, Msg("[ZOLT彩信通道%d接收线程]连接SP数据库出错：")), 1);
}

TEST_F(SqliteWorker, EndsEvenWhenTheExitMessageCannotBeLogged) {
  // A daily roll-over into a directory that cannot be made fails every log call.
  Host->Log.Sink.FileWriter.DailyFiles = true;
  Host->Log.Sink.FileWriter.CurrentDate = "19990101";
  Host->Log.Sink.FileWriter.LogDir = Dir.File("missing/Log");
  Start();
  ASSERT_TRUE(test::WaitFor([&] { return Thread->RunState() == report::RunStateEnded; }));
}

// Something that is not a std::exception thrown inside the row loop ends the
// batch, logged, and not the worker: the next batch reports the row.
TEST_F(SqliteWorker, ForeignExceptionEndsTheBatchNotTheWorker) {
  struct TThrowingClock : TManualClock {
    std::atomic<bool> Throw{true};
    TTimePoint Now() override {
      if (Throw.exchange(false)) throw 42;  // at the first row's report time
      return TManualClock::Now();
    }
  } clock;
  Add(1);
  TMMSZOLTReceiveThread worker(Host->Context, *Config, Channel(), clock);
  ASSERT_TRUE(test::WaitFor([&] { return Reported(1) == 1; }));
  EXPECT_EQ(worker.RunState(), report::RunStateRunning);
  EXPECT_EQ(Host->Log.FileCount(Msg("[ZOLT彩信通道%d接收线程]处理失败短信时出现错误：") + UnknownErrorText), 1);
  worker.Terminate();
}

TEST_F(SqliteWorker, StopsAtTheNextRowAndEndsWithinOneCycle) {
  for (int i = 1; i <= 3; ++i) Add(i);
  Start();
  ASSERT_TRUE(Clock.WaitSleeps(Cycle, 1));
  Thread->Terminate();
  Clock.Release();
  ASSERT_TRUE(test::WaitFor([&] { return Thread->RunState() == report::RunStateEnded; }));
  // The select ran once, but the stop request came before its first row.
  EXPECT_TRUE(test::ReadFailReports(Service).empty());
  EXPECT_EQ(Clock.SleepCount(AfterBatch), 1) << "the pause after the batch still follows";
  EXPECT_EQ(Clock.SleepCount(Cycle), 1);
}

// Restarts need a server of their own: the shared one stays up. PostgreSQL,
// and through ODBC MariaDB and PostgreSQL.
class RestartedServerBase : public WorkerBase {
 protected:
  void Make(test::TBackend backend) {
    Cluster = std::make_unique<test::TPrivateServer>(backend);
    PgWorld = Cluster->MakeWorld();
    SqliteWorld = test::MakeSqliteWorld(Dir.Path());
  }
  void TearDown() override {
    Stop();
    Cluster.reset();
  }
  std::unique_ptr<test::TPrivateServer> Cluster;
  test::TTestWorld PgWorld;  // the private server's
  test::TTestWorld SqliteWorld;
};

class RestartedServer : public RestartedServerBase, public ::testing::WithParamInterface<test::TBackend> {
 protected:
  void SetUp() override {
    MMSZOLT_REQUIRE_PG(test::MakeWorld(GetParam(), Dir.Path()));
    Make(GetParam());
  }
};

// The session end raised by a PostgreSQL trigger (SQLSTATE 57P01), as libpq reads it.
class RestartedPgServer : public RestartedServerBase {
 protected:
  void SetUp() override {
    MMSZOLT_REQUIRE_PG(test::MakePgWorld());
    Make(test::TBackend::PostgreSQL);
  }
};

INSTANTIATE_TEST_SUITE_P(Backends, RestartedServer,
                         ::testing::Values(test::TBackend::PostgreSQL, test::TBackend::OdbcMariaDB,
                                           test::TBackend::OdbcPostgreSQL),
                         test::BackendName);

// A report that meets the session the restart closed reopens the service
// connection and is made again on it: the batch goes on, no row waits.
TEST_P(RestartedServer, ServiceRestartIsReopenedAndTheBatchGoesOn) {
  Begin(PgWorld.Service, SqliteWorld.Gateway);
  Add(1);
  Start();
  ASSERT_TRUE(Clock.RunBatch());
  ASSERT_EQ(Reported(1), 1);

  Add(2);
  Add(3);
  Cluster->Restart();
  ASSERT_TRUE(Clock.RunBatch());
  EXPECT_EQ(Host->Log.CountPrefix(LogColorError, Msg("[ZOLT彩信通道%d接收线程]处理失败短信出错：")), 1);
  EXPECT_EQ(Host->Log.Count(LogColorInfo, Msg("[ZOLT彩信通道%d接收线程]客服数据库连接断开，准备重新连接...")), 1);
  EXPECT_EQ(Host->Log.FileCount(
                Format("[ZOLT彩信通道%d接收线程][serialno=%d][Mobile=%s][%s]", Pipe, 2, "13900000001", "MMS:1")),
            0)
      << "the report went through on the reopened connection";
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(Reported(i), 1) << "row " << i;
    EXPECT_TRUE(Done(i)) << "row " << i;
  }
  EXPECT_EQ(Thread->FailCount(), 3);
}

// A report that loses the service connection at the same row every time (the
// server ends the session for it) ends each batch there; such rows at the head
// must not hold up the rows after them. Each is tried twice, then passed over.
TEST_F(RestartedPgServer, RowsWhoseReportAlwaysLosesTheConnectionHoldUpNoOther) {
  Begin(PgWorld.Service, SqliteWorld.Gateway);
  test::ExecSql(PgWorld.Service,
                "create function drop_session() returns trigger language plpgsql as $f$ begin "
                "if new.c_taskcode in ('T1', 'T2', 'T3') then "
                "raise exception 'session ended' using errcode = '57P01'; end if; return new; end $f$");
  test::ExecSql(PgWorld.Service,
                "create trigger drop_session before insert on t_sms_fail for each row execute function drop_session()");
  for (int i = 1; i <= 5; ++i) Add(i);
  Start();
  for (int batch = 0; batch < 7 && !Done(5); ++batch) ASSERT_TRUE(Clock.RunBatch());
  for (int i = 4; i <= 5; ++i) {
    EXPECT_EQ(Reported(i), 1) << "row " << i;
    EXPECT_TRUE(Done(i)) << "row " << i;
  }
  for (int i = 1; i <= 3; ++i) EXPECT_FALSE(Done(i)) << "row " << i;
  // Each of the three rows in two batches, each time reported on the old
  // connection and once more on a reopened one: twelve reopens.
  EXPECT_EQ(Host->Log.Count(LogColorInfo, Msg("[ZOLT彩信通道%d接收线程]客服数据库连接断开，准备重新连接...")), 12);
}

// The select that meets the session the restart closed reopens the gateway
// connection and runs again on it: the cycle goes on.
// The mark's session ends under it (the server ends it from a trigger, once):
// the mark is made again at once on a reopened gateway connection, so the
// row is done in this batch instead of being reported a second time later.
TEST_F(RestartedPgServer, MarkThatLosesItsSessionIsMadeOnAReopenedOne) {
  Begin(SqliteWorld.Service, PgWorld.Gateway);
  test::ExecSql(PgWorld.Gateway, "create sequence mark_calls");
  test::ExecSql(PgWorld.Gateway,
                "create function end_session() returns trigger language plpgsql as $f$ begin "
                "if new.pad5 = 'DONE' and nextval('mark_calls') = 1 then perform "
                "pg_terminate_backend(pg_backend_pid()); end if; return new; end $f$");
  test::ExecSql(PgWorld.Gateway,
                "create trigger end_session before update on sm_unsent_sm_list for each row execute function "
                "end_session()");
  Add(1);
  Add(2);
  Start();
  ASSERT_TRUE(Clock.RunBatch());
  // The fault was met: the sequence moved past the first mark.
  EXPECT_GE(std::stoll(test::QuerySql(PgWorld.Gateway, "select last_value from mark_calls").at(0).at(0).value_or("0")),
            2);
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(Reported(i), 1) << "row " << i;
    EXPECT_TRUE(Done(i)) << "row " << i;
  }
  EXPECT_EQ(Host->Log.CountPrefix(LogColorError, Msg("[ZOLT彩信通道%d接收线程]标记已处理失败短信出错：")), 0);
}

TEST_P(RestartedServer, GatewayRestartIsReopenedAndTheCycleGoesOn) {
  Begin(SqliteWorld.Service, PgWorld.Gateway);
  Add(1);
  Start();
  ASSERT_TRUE(Clock.RunBatch());
  ASSERT_EQ(Reported(1), 1);

  Add(2);
  Cluster->Restart();
  ASSERT_TRUE(Clock.RunBatch());
  EXPECT_EQ(Host->Log.CountPrefix(LogColorError, Msg("[ZOLT彩信通道%d接收线程]获取失败短信出错：")), 1);
  EXPECT_EQ(Host->Log.Count(LogColorInfo, Msg("[ZOLT彩信通道%d接收线程]SP数据库连接断开，准备重新连接...")), 1);
  EXPECT_EQ(Reported(2), 1);
  EXPECT_TRUE(Done(2));
  EXPECT_EQ(Host->Log.CountPrefix(LogColorError, ""), 1) << "one fetch error, nothing else";
}

}  // namespace
}  // namespace mmszolt
