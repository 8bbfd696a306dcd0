// Hostile messages through the built module, each beside good ones: missing,
// unreadable and huge attachment files, NULL and non-numeric columns in the
// fetch result, NUL bytes and invalid GBK in a text. Each bad one gets a clear
// log line and is archived or handed back; no good one is lost or delayed
// for good, and the worker keeps running.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "reliability/pluginhost.h"
#include "support/testdb.h"

namespace mmszolt::reliability {
namespace {

using namespace std::chrono_literals;
using test::TPendingMms;

std::string ImageFrame(const std::string& image, const std::string& text) { return test::Frame(image, "", text); }
std::string SoundFrame(const std::string& sound) { return test::Frame("", sound, ""); }

std::int64_t Add(const std::string& service, const std::optional<std::string>& content, const std::string& mobile) {
  TPendingMms mms;
  mms.Content = content;
  mms.Mobile = mobile;
  return test::AddPendingMms(service, mms);
}

struct TOutcome {
  std::int64_t Archived = 0;
  std::string SpStatus;  // of the archive row
  std::int64_t Resent = 0;
};

TOutcome OutcomeOf(const std::string& service, std::int64_t serial) {
  TOutcome o;
  const std::string id = std::to_string(serial);
  o.Archived = CountOf(service, "select count(*) from t_mms_sendarchive where l_serialno = " + id);
  const auto rows = test::QuerySql(service, "select c_spstatus from t_mms_sendarchive where l_serialno = " + id);
  if (!rows.empty() && rows[0][0]) o.SpStatus = *rows[0][0];
  o.Resent = CountOf(service, "select coalesce(sum(l_retrycount), 0) from t_mms_resend where l_serialno = " + id);
  return o;
}

// Runs one worker of channel 1 until every message of `done` is archived and
// every one of `back` was handed back at least once; then stops it.
void RunChannel(THost& host, const std::string& service, const std::vector<std::int64_t>& done,
                const std::vector<std::int64_t>& back) {
  auto module = LoadModule();
  module->StartMMSZOLTSendThread(host.Context());
  bool finished = false;
  WaitUntil(
      [&] {
        if (!module->MMSZOLTSendThreadIsRun()) return true;  // no use waiting
        finished = false;
        for (const std::int64_t s : done)
          if (OutcomeOf(service, s).Archived == 0) return false;
        for (const std::int64_t s : back)
          if (OutcomeOf(service, s).Resent == 0) return false;
        return finished = true;
      },
      180s);
  EXPECT_TRUE(finished) << host.Sample("ZOLT");
  EXPECT_TRUE(module->MMSZOLTSendThreadIsRun()) << host.Sample("即将退出");
  module->StopMMSZOLTSendThread();
  EXPECT_TRUE(WaitUntil([&] { return !module->MMSZOLTSendThreadIsRun(); }));
  module->FreeMMSZOLTSendThread();
}

TEST(BadMessages, AttachmentsAndColumnsOnSqlite) {
  MMSZOLT_IN_OWN_DIRECTORY();
  test::TTempDir dir;
  const test::TTestWorld world = test::MakeSqliteWorld(dir.Path());
  const std::string huge = dir.File("huge.jpg");
  {
    std::ofstream out(huge, std::ios::binary);
    const std::string block(1 << 20, '\xff');
    for (int i = 0; i < 32; ++i) out << block;  // 32 MiB
  }
  const std::string small = dir.File("small.amr");
  std::ofstream(small, std::ios::binary) << "#!AMR\n";
  ASSERT_EQ(::mkdir(dir.File("folder.jpg").c_str(), 0700), 0);

  const std::string& s = world.Service;
  std::map<std::string, std::int64_t> m;
  m["good1"] = Add(s, test::TextFrame("one"), "13900000001");
  m["missing"] = Add(s, ImageFrame(dir.File("nothere.jpg"), "x"), "13900000002");
  m["good2"] = Add(s, SoundFrame(small), "13900000003");
  m["unreadable"] = Add(s, SoundFrame(dir.File("folder.jpg")), "13900000004");
  m["huge"] = Add(s, ImageFrame(huge, "big"), "13900000005");
  m["nullcontent"] = Add(s, std::nullopt, "13900000006");
  m["nullcolumns"] = Add(s, test::TextFrame("nulls"), "13900000007");
  m["textcolumns"] = Add(s, test::TextFrame("texts"), "13900000008");
  m["good3"] = Add(s, test::TextFrame("three"), "13900000009");
  test::ExecSql(s,
                "update t_mms_send set c_mobile = null, c_subject = null, c_taskcode = null, c_priority = null, "
                "l_limmittimebegin = null, l_limmittimeend = null where l_serialno = " +
                    std::to_string(m["nullcolumns"]));
  test::ExecSql(s,
                "update t_mms_send set l_limmittimebegin = 'eight', l_limmittimeend = 'x22', c_limmitdatebegin = "
                "'someday', c_limmitdateend = 'never' where l_serialno = " +
                    std::to_string(m["textcolumns"]));
  WriteIni({SendChannel(1, world.Gateway, 1)});

  THost host(s);
  RunChannel(host, s, {m["good1"], m["good2"], m["huge"], m["nullcontent"], m["nullcolumns"], m["good3"]},
             {m["missing"], m["unreadable"]});

  for (const char* name : {"good1", "good2", "huge", "nullcolumns", "good3"}) {
    const TOutcome o = OutcomeOf(s, m[name]);
    EXPECT_EQ(o.Archived, 1) << name;
    EXPECT_EQ(o.SpStatus, "0") << name;
    EXPECT_EQ(o.Resent, 0) << name;
  }
  EXPECT_EQ(OutcomeOf(s, m["nullcontent"]).SpStatus, "1");  // no frames: archived as empty
  for (const char* name : {"missing", "unreadable"}) {
    EXPECT_EQ(OutcomeOf(s, m[name]).Archived, 0) << name;
    EXPECT_GE(OutcomeOf(s, m[name]).Resent, 1) << name;
  }
  // Dates the gateway cannot read fail the list insert: handed back, logged.
  const TOutcome texts = OutcomeOf(s, m["textcolumns"]);
  EXPECT_EQ(texts.Archived + (texts.Resent > 0 ? 1 : 0), 1);
  EXPECT_GE(host.Count("上传附件图片出错"), 1u);
  EXPECT_GE(host.Count("上传附件声音出错"), 1u);
  EXPECT_EQ(CountOf(world.Gateway, "select length(Content) from SM_MMS_Blob order by length(Content) desc limit 1"),
            32 << 20);
}

// Attachment paths that name no ordinary file, or one over the limit set in
// the file's Limits section: a FIFO without a writer would block its worker
// (and then the host's stop) for ever, /dev/zero would be read until memory
// runs out. Each such message is handed back with the upload message; the
// others are sent and the worker stops when asked.
TEST(BadMessages, FifoDeviceAndOversizedAttachments) {
  MMSZOLT_IN_OWN_DIRECTORY();
  test::TTempDir dir;
  const test::TTestWorld world = test::MakeSqliteWorld(dir.Path());
  const std::string fifo = dir.File("fifo.jpg");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = dir.File("big.jpg");
  std::ofstream(big, std::ios::binary) << std::string((1 << 20) + 1, 'x');
  const std::string fits = dir.File("fits.amr");
  std::ofstream(fits, std::ios::binary) << std::string(1 << 20, 'y');

  const std::string& s = world.Service;
  const std::int64_t good1 = Add(s, test::TextFrame("one"), "13900000001");
  const std::int64_t fromFifo = Add(s, ImageFrame(fifo, "x"), "13900000002");
  const std::int64_t fromZero = Add(s, SoundFrame("/dev/zero"), "13900000003");
  const std::int64_t tooBig = Add(s, ImageFrame(big, "big"), "13900000004");
  const std::int64_t good2 = Add(s, SoundFrame(fits), "13900000005");
  WriteIni({SendChannel(1, world.Gateway, 1)});
  std::ofstream(ExeDir() + "/MMSZOLT.ini", std::ios::binary | std::ios::app) << "[Limits]\r\nMaxAttachmentMB=1\r\n";

  THost host(s);
  RunChannel(host, s, {good1, good2}, {fromFifo, fromZero, tooBig});
  for (const std::int64_t good : {good1, good2}) EXPECT_EQ(OutcomeOf(s, good).Resent, 0) << good;
  for (const std::int64_t bad : {fromFifo, fromZero, tooBig}) EXPECT_EQ(OutcomeOf(s, bad).Archived, 0) << bad;
  EXPECT_GE(host.Count("Not a regular file"), 2u) << host.Sample("ZOLT");
  EXPECT_GE(host.Count("larger than the attachment limit of 1048576 bytes"), 1u) << host.Sample("ZOLT");
  EXPECT_EQ(CountOf(world.Gateway, "select max(length(Content)) from SM_MMS_Blob"), 1 << 20);
}

// A creation date that cannot be read as a date-time ends the worker, as any
// row it cannot read does; the rows after it in the worker's batch go back to
// the service database first, so no other message is left handed out.
TEST(BadMessages, UnreadableCreateDateLosesNoOtherMessage) {
  MMSZOLT_IN_OWN_DIRECTORY();
  test::TTempDir dir;
  const test::TTestWorld world = test::MakeSqliteWorld(dir.Path());
  const std::string& s = world.Service;
  const std::int64_t first = Add(s, test::TextFrame("one"), "13900000001");
  const std::int64_t bad = Add(s, test::TextFrame("bad"), "13900000002");
  const std::int64_t after = Add(s, test::TextFrame("after"), "13900000003");
  test::ExecSql(s, "update t_mms_send set d_createdate = 'not a date' where l_serialno = " + std::to_string(bad));
  WriteIni({SendChannel(1, world.Gateway, 1)});

  THost host(s);
  auto module = LoadModule();
  module->StartMMSZOLTSendThread(host.Context());
  EXPECT_TRUE(WaitUntil([&] { return !module->MMSZOLTSendThreadIsRun(); }, 60s)) << host.Sample("ZOLT");
  module->FreeMMSZOLTSendThread();
  // The batch's order is the database's: each other message is either done
  // before the bad row or handed back after it.
  for (const std::int64_t other : {first, after}) {
    const TOutcome o = OutcomeOf(s, other);
    EXPECT_EQ(o.Archived + o.Resent, 1) << other;
  }
  EXPECT_EQ(OutcomeOf(s, bad).Archived + OutcomeOf(s, bad).Resent, 0);
  EXPECT_EQ(host.Count("出错,即将退出"), 1u) << host.Sample("ZOLT");
  EXPECT_EQ(CountOf(s, "select count(*) from t_mms_send where l_state = 1"), 1);  // only the bad row
}

// A failed-message row that cannot be read (its request time is no date)
// must not keep the rows after it from being reported: the select returns
// the oldest rows first, so a row that failed every time and ended the batch
// would hold up the channel's failure reports for good. The worker passes
// over it, logged, and leaves it unmarked.
TEST(BadMessages, UnreadableFailureRowHoldsUpNoOther) {
  MMSZOLT_IN_OWN_DIRECTORY();
  test::TTempDir dir;
  const test::TTestWorld world = test::MakeSqliteWorld(dir.Path());
  std::vector<int> rows;
  for (int i = 0; i < 5; ++i) {
    test::TUnsentRow row;
    row.SendTarget = "1390000000" + std::to_string(i);
    row.Pad3 = "10657";
    if (i == 1) row.RequestTime = "garbage";
    rows.push_back(test::AddUnsentRow(world.Gateway, row));
  }
  WriteIni({FailChannel(1, world.Gateway, "10657")});

  THost host(world.Service);
  auto module = LoadModule();
  module->StartSPMMSZOLTReceiveThread(host.Context());
  const bool reported =
      WaitUntil([&] { return CountOf(world.Service, "select count(distinct c_mobile) from t_sms_fail") >= 4; }, 60s);
  EXPECT_TRUE(reported) << CountOf(world.Service, "select count(*) from t_sms_fail") << " reported";
  EXPECT_TRUE(module->SPMMSZOLTReceiveThreadIsRun());
  module->EndSPMMSZOLTReceiveThread();
  EXPECT_TRUE(WaitUntil([&] { return !module->SPMMSZOLTReceiveThreadIsRun(); }));
  module->FreeSPMMSZOLTReceiveThread();
  for (const int i : {0, 2, 3, 4})
    EXPECT_EQ(CountOf(world.Gateway, "select count(*) from sm_unsent_sm_list where pad5 = 'DONE' and serialno = " +
                                         std::to_string(rows[i])),
              1)
        << i;
}

TEST(BadMessages, NulBytesAndInvalidGbkInTextsOnPostgres) {
  auto world = test::MakePgWorld();
  MMSZOLT_REQUIRE_PG(world);
  MMSZOLT_IN_OWN_DIRECTORY();
  const std::string& s = world->Service;
  const std::int64_t good1 = Add(s, test::TextFrame("\xd6\xd0\xce\xc4 one"), "13900000001");
  const std::int64_t nul = Add(s, test::TextFrame(std::string("a\0b", 3)), "13900000002");
  const std::int64_t gbk = Add(s, test::TextFrame("lone lead \x81"), "13900000003");
  const std::int64_t good2 = Add(s, test::TextFrame("two <b>&"), "13900000004");
  WriteIni({SendChannel(1, world->Gateway, 1)});

  THost host(s);
  RunChannel(host, s, {good1, good2}, {});
  for (const std::int64_t good : {good1, good2}) {
    EXPECT_EQ(OutcomeOf(s, good).Archived, 1) << good;
    EXPECT_EQ(OutcomeOf(s, good).Resent, 0) << good;
  }
  // The gateway holds texts, which cannot hold these bytes: each bad message
  // is handed back with the database's own message in the log, or archived
  // when the bytes went through.
  for (const std::int64_t bad : {nul, gbk}) {
    const TOutcome o = OutcomeOf(s, bad);
    EXPECT_TRUE(o.Archived == 1 || o.Resent >= 1) << bad;
  }
  EXPECT_EQ(CountOf(world->Gateway, "select count(*) from SM_MMS_List where LargeContent like '%two &lt;b&gt;&%'"), 1);
}

}  // namespace
}  // namespace mmszolt::reliability
