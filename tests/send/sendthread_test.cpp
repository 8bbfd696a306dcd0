// The send worker against real service and gateway databases, its pauses
// stepped or run free on a test clock.
#include "send/sendthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "common/stringmgr.h"
#include "mmszolt/format.h"
#include "send/sendworld.h"

namespace mmszolt::send::test {
namespace {

// The expected texts are the worker's own formats with this test's channel
// (and thread) filled in.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string Msg(const char* format) { return Format(format, 1, 1); }
#pragma GCC diagnostic pop

class SendThreadTest : public ::testing::TestWithParam<TBackend> {
 protected:
  void SetUp() override {
    World = MakeSendWorld(GetParam());
    if (!World) MMSZOLT_REQUIRE_PG(World);
  }
  std::unique_ptr<TMMSZOLTSendThread> Start(std::int32_t threadNO = 1) {
    return std::make_unique<TMMSZOLTSendThread>(World->Host, *World->Config, 1, threadNO, Clock);
  }
  // Stops the worker at its next loop test and waits for it to end.
  void Stop(TMMSZOLTSendThread& worker) {
    worker.Terminate();
    Clock.RunFree();
    ASSERT_TRUE(WaitFor([&] { return !worker.Running(); }));
  }

  std::unique_ptr<TSendWorld> World;
  TStepClock Clock;
};

INSTANTIATE_TEST_SUITE_P(Backends, SendThreadTest, ::testing::ValuesIn(AllBackends()), BackendName);

TEST_P(SendThreadTest, OneMessageReachesTheGatewayAndIsArchived) {
  World->AddChannel(1, [](auto& c) { c.SpecialCode = "106573"; });
  const std::string image = World->WriteFile("a.jpg", std::string("JPEG\0\xff\x01", 7));
  const std::string sound = World->WriteFile("b.amr", "#!AMR");
  TPendingMms mms;
  mms.SerialNo = 4711;
  mms.Mobile = " 13800138000\t";
  mms.TaskCode = "T-1";
  mms.Subject = "It's \"new\"";
  mms.Priority = "3";
  mms.DateBegin = "2026-12-01";
  mms.DateEnd = "2026-12-31";
  mms.HourBegin = 8;
  mms.HourEnd = 20;
  mms.CreateDate = "2027-01-03 10:11:12";  // month and day of one digit each
  mms.Content = FrameMarkup({{image, "", "你好"}, {"", sound, ""}});
  AddPendingMms(World->Db.Service, mms);

  Clock.RunFree();
  auto worker = Start();
  ASSERT_TRUE(WaitFor([&] { return World->Archived() == 1; }));
  Stop(*worker);

  const auto archive = World->Service(
      "select c_del, l_serialno, l_sendserial, l_order, c_content, c_user, l_serialmode, l_serialresidual, "
      "l_spseqint, c_spseqstr, c_adcontent, l_splitcount, c_spstatus from t_mms_sendarchive");
  ASSERT_EQ(archive.size(), 1u);
  const auto& a = archive[0];
  EXPECT_EQ(a[0], "1");
  EXPECT_EQ(a[1], "4711");
  const std::string sendSerial = a[2].value_or("");
  EXPECT_EQ(a[3], "3");  // two frames walked, plus one
  EXPECT_EQ(a[4].value_or(""), "");
  EXPECT_EQ(a[5], "operator");
  EXPECT_EQ(a[6], "0");
  EXPECT_EQ(a[7], "0");
  EXPECT_EQ(a[8], "0");
  EXPECT_EQ(a[9], "0");
  EXPECT_EQ(a[10].value_or(""), "");
  EXPECT_EQ(a[11], "1");
  EXPECT_EQ(a[12], "0");

  const auto list = World->Gateway("select SerialNo, Title, Pad3, Pad4 from SM_MMS_List");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0][0], sendSerial);
  EXPECT_EQ(list[0][1], "It's \"new\"");
  EXPECT_EQ(list[0][2], "106573");
  EXPECT_FALSE(list[0][3].has_value());
  const auto sent = World->Gateway(
      "select ServiceID, SMContent, SendTarget, RcompleteHourBegin, RcompleteHourEnd, SendTargetDesc from "
      "SM_Send_SM_List");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][0], "T-1");
  EXPECT_EQ(sent[0][1], "MMS:" + sendSerial);
  EXPECT_EQ(sent[0][2], "13800138000");
  EXPECT_EQ(sent[0][3], "8");
  EXPECT_EQ(sent[0][4], "20");
  EXPECT_EQ(sent[0][5], "SMCS|20270103||||");
  EXPECT_EQ(World->Number(World->Gateway("select count(*) from SM_MMS_Blob")), 2);

  EXPECT_EQ(worker->ProcessedCount(), 1);
  EXPECT_EQ(World->Pending(), 0);
  EXPECT_EQ(World->Resent(4711), 0);
  EXPECT_TRUE(World->Log->Has(Msg("ZOLT彩信通道%d发送线程%d开始运行")));
  EXPECT_TRUE(World->Log->Has(Msg("ZOLT彩信通道%d发送线程%d连接客服数据库成功!")));
  EXPECT_TRUE(World->Log->Has(Msg("ZOLT彩信通道%d发送线程%d连接通道数据库成功!")));
  EXPECT_EQ(World->Log->ColorOf(Msg("ZOLT彩信通道%d发送线程%d退出")), LogColorInfo);
}

// Without a begin date the window is today to today plus ValidDay, whatever
// end date the row holds; with one, the end date is taken as read.
TEST_P(SendThreadTest, DateWindowOfTheSendRow) {
  World->AddChannel(1, [](auto& c) { c.ValidDay = 5; });
  const TTimePoint start = TClock::FromLocalTime({2026, 12, 30, 9, 0, 0, 0});
  Clock.Set(start);
  TPendingMms open;
  open.SerialNo = 1;
  open.DateBegin = "";
  open.DateEnd = "2027-06-01";
  open.Content = FrameMarkup({{"", "", "a"}});
  AddPendingMms(World->Db.Service, open);
  TPendingMms fixed;
  fixed.SerialNo = 2;
  fixed.DateBegin = "2026-12-01";
  fixed.DateEnd = "2026-12-02";
  fixed.Content = FrameMarkup({{"", "", "b"}});
  AddPendingMms(World->Db.Service, fixed);

  Clock.RunFree();
  auto worker = Start();
  ASSERT_TRUE(WaitFor([&] { return World->Archived() == 2; }));
  Stop(*worker);
  const auto rows =
      World->Gateway("select RcompleteTimeBegin, RcompleteTimeEnd from SM_Send_SM_List order by SerialNo");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0].value_or("").substr(0, 10), "2026-12-30");
  EXPECT_EQ(rows[0][1].value_or("").substr(0, 10), "2027-01-04");
  EXPECT_EQ(rows[1][0].value_or("").substr(0, 10), "2026-12-01");
  EXPECT_EQ(rows[1][1].value_or("").substr(0, 10), "2026-12-02");
}

// A message without frames is archived as empty with order 1 (even after a
// message whose walk stopped at 2) and is not counted.
TEST_P(SendThreadTest, MessageWithoutFramesIsArchivedAsEmpty) {
  World->AddChannel(1);
  TPendingMms framed;
  framed.SerialNo = 10;
  framed.Content = FrameMarkup({{"", "", "one"}, {"", "", "two"}});
  AddPendingMms(World->Db.Service, framed);
  TPendingMms empty;
  empty.SerialNo = 11;
  empty.Content = "no separator here";
  AddPendingMms(World->Db.Service, empty);

  Clock.RunFree();
  auto worker = Start();
  ASSERT_TRUE(WaitFor([&] { return World->Archived() == 2; }));
  Stop(*worker);
  const auto rows = World->Service("select l_serialno, l_order, c_spstatus from t_mms_sendarchive order by l_serialno");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][1], "3");
  EXPECT_EQ(rows[0][2], "0");
  EXPECT_EQ(rows[1][0], "11");
  EXPECT_EQ(rows[1][1], "1");
  EXPECT_EQ(rows[1][2], "1");
  EXPECT_EQ(worker->ProcessedCount(), 1);
  EXPECT_EQ(World->SendRows(), 1);
}

// A failed gateway step: the message is handed back, counted, not archived.
TEST_P(SendThreadTest, FailedGatewayStepResendsTheMessage) {
  World->AddChannel(1);
  TPendingMms mms;
  mms.SerialNo = 77;
  mms.Content = FrameMarkup({{World->Dir.File("missing.jpg"), "", "x"}});
  AddPendingMms(World->Db.Service, mms);

  Clock.RunFree();
  auto worker = Start();
  ASSERT_TRUE(WaitFor([&] { return World->Resent(77) >= 1; }));
  Stop(*worker);
  EXPECT_EQ(World->Archived(), 0);
  EXPECT_EQ(World->SendRows(), 0);
  // every attempt is counted and handed back
  EXPECT_EQ(worker->ProcessedCount(), World->Resent(77));
  const auto pending = ReadPending(World->Db.Service);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].State, 0);
  // the fetch named the worker: its address and thread number
  EXPECT_EQ(pending[0].ClientIp, worker->LocalAddress());
  EXPECT_EQ(pending[0].ThreadNo, "1");
}

// A FetchCnt of 0 or less asks the service database for its default batch:
// the workers of both channels send, and neither ends on a refused fetch.
TEST_P(SendThreadTest, AFetchCntOfZeroOrLessStillSends) {
  World->AddChannel(1, [](auto& c) { c.FetchCnt = 0; });
  World->AddChannel(2, [](auto& c) { c.FetchCnt = -1; });
  for (int i = 0; i < 6; ++i) {
    TPendingMms mms;
    mms.ChildPipe = 1 + i % 2;
    mms.Content = FrameMarkup({{"", "", "t" + std::to_string(i)}});
    AddPendingMms(World->Db.Service, mms);
  }
  Clock.RunFree();
  auto first = Start();
  TMMSZOLTSendThread second(World->Host, *World->Config, 2, 1, Clock);
  ASSERT_TRUE(WaitFor([&] { return World->Archived() == 6; }));
  EXPECT_TRUE(first->Running());
  EXPECT_TRUE(second.Running());
  Stop(*first);
  Stop(second);
  EXPECT_EQ(World->SendRows(), 6);
  for (const int channel : {1, 2}) {
    EXPECT_FALSE(World->Log->Has(Format("ZOLT彩信通道%d发送线程%d获取待发短信出错", channel, 1))) << channel;
  }
}

// Four workers of one channel drain one queue; no message reaches the
// gateway twice.
TEST_P(SendThreadTest, FourWorkersShareOneQueue) {
  World->AddChannel(1, [](auto& c) { c.FetchCnt = 7; });
  const std::string image = World->WriteFile("p.gif", "GIF89a");
  constexpr int Messages = 120;
  for (int i = 1; i <= Messages; ++i) {
    TPendingMms mms;
    mms.SerialNo = i;
    mms.Content = FrameMarkup({{i % 3 == 0 ? image : "", "", "n" + std::to_string(i)}});
    AddPendingMms(World->Db.Service, mms);
  }
  Clock.RunFree();
  std::vector<std::unique_ptr<TMMSZOLTSendThread>> workers;
  for (int k = 1; k <= 4; ++k) workers.push_back(Start(k));
  ASSERT_TRUE(WaitFor([&] { return World->Archived() == Messages; }, 120s));
  // Once the queue is empty every record is closed in the file, the last
  // message's of each worker too.
  const auto openInFile = [&] {
    return TSubmissionJournal(JournalPath(World->Sink->FileWriter.LogDir, 1), false).TakeLeftOpen().size();
  };
  EXPECT_TRUE(WaitFor([&] { return openInFile() == 0; })) << openInFile() << " records open";
  for (auto& w : workers) w->Terminate();
  std::int32_t processed = 0;
  for (auto& w : workers) {
    ASSERT_TRUE(WaitFor([&] { return !w->Running(); }));
    processed += w->ProcessedCount();
  }
  EXPECT_EQ(processed, Messages);
  EXPECT_EQ(openInFile(), 0u);
  EXPECT_EQ(World->Number(World->Service("select count(distinct l_serialno) from t_mms_sendarchive")), Messages);
  EXPECT_EQ(World->SendRows(), Messages);
  EXPECT_EQ(World->Number(World->Gateway("select count(distinct SMContent) from SM_Send_SM_List")), Messages);
  EXPECT_EQ(World->Number(World->Gateway("select count(distinct SerialNo) from SM_MMS_List")), Messages);
  // every archived send serial names the list row of its own message
  EXPECT_EQ(World->Number(World->Service("select count(distinct l_sendserial) from t_mms_sendarchive")), Messages);
}

struct TCarrierCase {
  bool Mobile, Unicom, Telecom;
  const char* Filter;
};

class CarrierFilterTest : public ::testing::TestWithParam<TCarrierCase> {};

INSTANTIATE_TEST_SUITE_P(
    Switches, CarrierFilterTest,
    ::testing::Values(TCarrierCase{true, true, true, "0,1,2,"}, TCarrierCase{true, false, false, "0,"},
                      TCarrierCase{false, true, false, "1,"}, TCarrierCase{false, false, true, "2,"},
                      TCarrierCase{false, true, true, "1,2,"}, TCarrierCase{true, false, true, "0,2,"}));

// Only the chosen carriers' messages are fetched.
TEST_P(CarrierFilterTest, FetchesOnlyTheChosenCarriers) {
  const TCarrierCase c = GetParam();
  auto world = MakeSendWorld(TBackend::SQLite);
  world->AddChannel(1, [&](auto& s) {
    s.SendMobile = c.Mobile;
    s.SendUnicome = c.Unicom;
    s.SendTelecom = c.Telecom;
  });
  for (int carrier = 0; carrier < 3; ++carrier) {
    TPendingMms mms;
    mms.SerialNo = 100 + carrier;
    mms.Carrier = carrier;
    mms.Content = FrameMarkup({{"", "", "hi"}});
    AddPendingMms(world->Db.Service, mms);
  }
  const int expected = int(c.Mobile) + int(c.Unicom) + int(c.Telecom);
  TManualClock clock;
  TMMSZOLTSendThread worker(world->Host, *world->Config, 1, 1, clock);
  EXPECT_EQ(worker.CarrierFilter(), c.Filter);
  ASSERT_TRUE(WaitFor([&] { return world->Archived() == expected; }));
  worker.Terminate();
  ASSERT_TRUE(WaitFor([&] { return !worker.Running(); }));
  const bool chosen[] = {c.Mobile, c.Unicom, c.Telecom};
  for (int carrier = 0; carrier < 3; ++carrier) {
    const auto n = world->Number(
        world->Service("select count(*) from t_mms_sendarchive where l_serialno = " + std::to_string(100 + carrier)));
    EXPECT_EQ(n, chosen[carrier] ? 1 : 0) << "carrier " << carrier;
  }
}

// All carriers off: refusal, exit, and no connection is made.
TEST(SendThreadStart, NoCarrierRefusesToStart) {
  auto world = MakeSendWorld(TBackend::SQLite);
  world->AddChannel(1, [](auto& s) { s.SendMobile = s.SendUnicome = s.SendTelecom = false; });
  TManualClock clock;
  TMMSZOLTSendThread worker(world->Host, *world->Config, 1, 1, clock);
  ASSERT_TRUE(WaitFor([&] { return !worker.Running(); }));
  EXPECT_EQ(worker.CarrierFilter(), "");
  const auto& lines = world->Log->Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].Text, Msg("ZOLT彩信通道%d发送线程%d开始运行"));
  EXPECT_EQ(lines[1].Text, Msg("ZOLT彩信通道%d发送线程%d 请先选择要发送的手机号码类型再发送短信！"));
  EXPECT_EQ(lines[1].Color, LogColorError);
  EXPECT_EQ(lines[2].Text, Msg("ZOLT彩信通道%d发送线程%d退出"));
}

// A channel number that is not in the store gives no filter: the same refusal.
TEST(SendThreadStart, UnknownChannelRefusesToStart) {
  auto world = MakeSendWorld(TBackend::SQLite);
  world->AddChannel(1);
  TManualClock clock;
  TMMSZOLTSendThread worker(world->Host, *world->Config, 9, 2, clock);
  ASSERT_TRUE(WaitFor([&] { return !worker.Running(); }));
  EXPECT_TRUE(world->Log->Has(Format("ZOLT彩信通道%d发送线程%d 请先选择要发送的手机号码类型再发送短信！", 9, 2)));
}

TEST(SendThreadStart, UnreachableServiceEndsInTheConnectPhase) {
  auto world = MakeSendWorld(TBackend::SQLite);
  world->AddChannel(1);
  world->HostConnection->SetConnectionString("Provider=Nowhere;Data Source=x");
  TManualClock clock;
  TMMSZOLTSendThread worker(world->Host, *world->Config, 1, 1, clock);
  ASSERT_TRUE(WaitFor([&] { return !worker.Running(); }));
  EXPECT_EQ(world->Log->ColorOf(Msg("ZOLT彩信通道%d发送线程%d连接客服数据库出错: ")), LogColorError);
  EXPECT_FALSE(world->Log->Has(Msg("ZOLT彩信通道%d发送线程%d连接通道数据库...")));
  EXPECT_TRUE(world->Log->Has(Msg("ZOLT彩信通道%d发送线程%d退出")));
}

// With ScanSendSep 300 an empty fetch is followed by tests every 500 ms; the
// next fetch comes at the first test at which 300 whole seconds have passed.
TEST(SendThreadTiming, ScanSendSepDelaysTheFetchAfterAnEmptyOne) {
  auto world = MakeSendWorld(TBackend::SQLite);
  world->AddChannel(1, [](auto& s) { s.ScanSendSep = 300; });
  TStepClock clock;
  TMMSZOLTSendThread worker(world->Host, *world->Config, 1, 1, clock);
  ASSERT_TRUE(clock.WaitSleeping(1));  // the empty fetch and its batch pause
  TPendingMms mms;
  mms.Content = FrameMarkup({{"", "", "late"}});
  AddPendingMms(world->Db.Service, mms);
  // pauses 2 ... 600 are the tests at 0.5 s ... 299.5 s
  clock.Allow(599);
  ASSERT_TRUE(clock.WaitSleeping(600));
  EXPECT_EQ(world->Archived(), 0);
  ASSERT_TRUE(clock.Step(600));  // the test at 300 s fetches
  EXPECT_EQ(world->Archived(), 1);
  // after a batch with rows the next fetch follows its pause at once
  AddPendingMms(world->Db.Service, mms);
  ASSERT_TRUE(clock.Step(601));
  EXPECT_EQ(world->Archived(), 2);
  worker.Terminate();
  clock.RunFree();
  ASSERT_TRUE(WaitFor([&] { return !worker.Running(); }));
}

// ScanSendSep, SpecialCode and SpStatus come from the published settings at
// each use: a Save while the worker waits changes its next fetch and rows.
TEST(SendThreadTiming, SettingsAreReadAfresh) {
  auto world = MakeSendWorld(TBackend::SQLite);
  world->AddChannel(1, [](auto& s) { s.ScanSendSep = 300; });
  TStepClock clock;
  TMMSZOLTSendThread worker(world->Host, *world->Config, 1, 1, clock);
  ASSERT_TRUE(clock.WaitSleeping(1));
  TPendingMms mms;
  mms.Content = FrameMarkup({{"", "", "now"}});
  AddPendingMms(world->Db.Service, mms);
  ASSERT_TRUE(clock.Step(1));
  EXPECT_EQ(world->Archived(), 0);  // still waiting out the 300 s
  config::TMMSZOLTSetItem& channel = *world->Config->Pipes.GetItem(0);
  channel.ScanSendSep = 0;
  channel.SpecialCode = "777";
  channel.SpStatus = true;
  world->Config->Save();
  ASSERT_TRUE(clock.Step(2));
  EXPECT_EQ(world->Archived(), 1);
  const auto rows = world->Gateway("select Pad3, Pad4, SerialNo from SM_MMS_List");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "777");
  EXPECT_EQ(rows[0][1], rows[0][2]);  // SpStatus on: the send serial in Pad4
  worker.Terminate();
  clock.RunFree();
  ASSERT_TRUE(WaitFor([&] { return !worker.Running(); }));
}

class ScanSendSepOffTest : public ::testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Values, ScanSendSepOffTest, ::testing::Values(0, -1));

// ScanSendSep 0 or less: every batch pause is followed by a fetch.
TEST_P(ScanSendSepOffTest, FetchesAfterEveryPause) {
  auto world = MakeSendWorld(TBackend::SQLite);
  world->AddChannel(1, [](auto& s) { s.ScanSendSep = GetParam(); });
  TStepClock clock;
  TMMSZOLTSendThread worker(world->Host, *world->Config, 1, 1, clock);
  ASSERT_TRUE(clock.WaitSleeping(1));
  TPendingMms mms;
  mms.Content = FrameMarkup({{"", "", "at once"}});
  for (int pause = 1; pause <= 3; ++pause) {
    AddPendingMms(world->Db.Service, mms);
    ASSERT_TRUE(clock.Step(pause));
    EXPECT_EQ(world->Archived(), pause);
  }
  worker.Terminate();
  clock.RunFree();
  ASSERT_TRUE(WaitFor([&] { return !worker.Running(); }));
}

// A stop requested in the middle of a batch: the batch is finished, then
// its pause, then the worker ends without another fetch.
TEST(SendThreadTiming, StopDuringABatchFinishesTheBatch) {
  auto world = MakeSendWorld(TBackend::SQLite);
  world->AddChannel(1);
  TPendingMms mms;
  mms.DateBegin = "";  // each row asks the clock for today
  mms.Content = FrameMarkup({{"", "", "x"}});
  for (int i = 0; i < 5; ++i) AddPendingMms(world->Db.Service, mms);
  TStepClock clock;
  std::atomic<TMMSZOLTSendThread*> self{nullptr};
  // Now() #1 stamps the fetch, #2 reads the first row's date, #3 the second's.
  clock.OnNow = [&](int call) {
    if (call != 3) return;
    while (self.load() == nullptr) std::this_thread::yield();
    self.load()->Terminate();
  };
  TMMSZOLTSendThread worker(world->Host, *world->Config, 1, 1, clock);
  self = &worker;
  ASSERT_TRUE(clock.WaitSleeping(1));  // the batch pause
  EXPECT_EQ(world->Archived(), 5);
  clock.Allow(1);
  ASSERT_TRUE(WaitFor([&] { return !worker.Running(); }));
  EXPECT_EQ(clock.SleepCount(), 1);
  EXPECT_EQ(worker.ProcessedCount(), 5);
  EXPECT_EQ(world->Log->Texts().back(), Msg("ZOLT彩信通道%d发送线程%d退出"));
}

// A fetch failing with an error that is not a lost connection ends the worker.
TEST(SendThreadFailure, FetchErrorEndsTheWorker) {
  auto world = MakeSendWorld(TBackend::SQLite);
  world->AddChannel(1);
  ExecSql(world->Db.Service, "delete from sys_procedures where name = 'pkg_sms_send.getUnsendSms'");
  TManualClock clock;
  TMMSZOLTSendThread worker(world->Host, *world->Config, 1, 1, clock);
  ASSERT_TRUE(WaitFor([&] { return !worker.Running(); }));
  const std::string failure = Msg("ZOLT彩信通道%d发送线程%d获取待发短信出错,短信发送线程即将退出：");
  EXPECT_EQ(world->Log->ColorOf(failure), LogColorInfo);
  const auto texts = world->Log->Texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), Msg("ZOLT彩信通道%d发送线程%d退出"));
  EXPECT_EQ(world->Log->Count(Msg("ZOLT彩信通道%d发送线程%d同客服数据库的连接断开：")), 0);
}

// A row the worker cannot read (a serial that is no whole number) ends it
// through the main guard.
TEST(SendThreadFailure, UnreadableRowEndsTheWorker) {
  auto world = MakeSendWorld(TBackend::SQLite);
  world->AddChannel(1);
  ExecSql(world->Db.Service,
          "update sys_procedures set body = 'select ''12x'' as l_serialno' where name = 'pkg_sms_send.getUnsendSms'");
  TManualClock clock;
  TMMSZOLTSendThread worker(world->Host, *world->Config, 1, 1, clock);
  ASSERT_TRUE(WaitFor([&] { return !worker.Running(); }));
  EXPECT_EQ(world->Log->ColorOf(Msg("ZOLT彩信通道%d发送线程%d出错,即将退出: ")), LogColorError);
}

// Something that is not a std::exception ends the worker through the main
// guard with a red line, like any error there.
TEST(SendThreadFailure, ForeignExceptionEndsTheWorkerWithALine) {
  auto world = MakeSendWorld(TBackend::SQLite);
  world->AddChannel(1);
  struct TThrowingClock : TManualClock {
    void Sleep(std::chrono::milliseconds duration) override {
      if (duration == std::chrono::milliseconds(500)) throw 42;  // the pause after the first fetch
      TManualClock::Sleep(duration);
    }
  } clock;
  TMMSZOLTSendThread worker(world->Host, *world->Config, 1, 1, clock);
  ASSERT_TRUE(WaitFor([&] { return !worker.Running(); }));
  EXPECT_EQ(world->Log->ColorOf(Msg("ZOLT彩信通道%d发送线程%d出错,即将退出: ") + UnknownErrorText), LogColorError);
  EXPECT_EQ(world->Log->Texts().back(), Msg("ZOLT彩信通道%d发送线程%d退出"));
}

// The exit message cannot be logged: running still becomes false.
TEST(SendThreadFailure, RunningClearsWhenLoggingThrows) {
  auto world = MakeSendWorld(TBackend::SQLite);
  world->AddChannel(1, [](auto& s) { s.SendMobile = s.SendUnicome = s.SendTelecom = false; });
  // A daily roll-over into a directory that cannot be made throws on every line.
  const std::string blocker = world->WriteFile("not-a-directory", "x");
  world->Sink->FileWriter.LogDir = blocker + "/log";
  world->Sink->FileWriter.DailyFiles = true;
  TManualClock clock;
  TMMSZOLTSendThread worker(world->Host, *world->Config, 1, 1, clock);
  ASSERT_TRUE(WaitFor([&] { return !worker.Running(); }));
  EXPECT_TRUE(world->Log->Lines().empty());
}

}  // namespace
}  // namespace mmszolt::send::test
