// The service database's packages, called through the database layer as the
// workers call them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "world.h"

namespace mmszolt::test {
namespace {

// Drives the procedures of pkg_sms_send, pkg_sms_up and pkg_sms_up_base and checks the rows they
// leave behind. A message starts in t_mms_send with state 0, and getUnsendSms sets it to 1 and
// records the worker that took it. From there sendArchive moves it to the archive, or ReSend
// returns it to state 0 until the retry limit archives it instead. The fixture's helpers fill in
// fixed arguments, so a test passes just the values it varies. Tests that set l_state back to 0 by
// hand do so to reuse the same messages for another fetch.
class ServiceProcedures : public WorldTest {
 protected:
  // The fetch as a send worker makes it; returns the serials handed out.
  std::vector<std::int64_t> Fetch(db::Connection& conn, int channel, const std::string& segment, int rowcnt,
                                  int thread = 1) {
    db::StoredProc fetch(conn, "pkg_sms_send.getUnsendSms");
    // The segment is a list of carrier numbers with a comma after each one, as in "0,2,".
    fetch.ClearParameters();
    fetch.AddText("p_pipe", 10, "42");
    fetch.AddText("p_childPipe", 10, std::to_string(channel));
    fetch.AddText("p_clientip", 50, "10.0.0.7");
    fetch.AddText("p_threadno", 10, std::to_string(thread));
    fetch.AddText("p_segment", 10, segment);
    fetch.AddInteger("p_rowcnt", 20, rowcnt);
    fetch.AddText("p_mms", 10, "1");
    fetch.AddText("p_specifypipe", 10, "0");
    fetch.Open();
    std::vector<std::int64_t> out;
    for (; !fetch.Eof(); fetch.Next()) out.push_back(std::stoll(fetch.FieldByName("l_serialno").AsString()));
    // Sorting lets tests compare against serials in insertion order, whatever order the procedure
    // returns its rows in. What these tests check is therefore which messages were handed out, not
    // their sequence.
    std::sort(out.begin(), out.end());
    return out;
  }

  void ReSend(std::int64_t serial) {
    db::StoredProc call(Service, "pkg_sms_send.ReSend");
    call.ClearParameters();
    call.AddText("p_serial", 10, std::to_string(serial));
    call.AddText("p_content", 500, "");
    // The 1 given here is what ReSendPutsTheMessageBackAndCountsEachRetry reads back as Del in the
    // resend row.
    call.AddInteger("p_del", 10, 1);
    call.Execute();
  }

  void DoFail(const std::string& package, const std::string& sendSerial) {
    // The package name is a parameter because two packages have a doFail of the same shape. The
    // fixed values below are compared one by one in EachDoFailRecordsItsPackageAndEveryValue, so
    // change both together.
    db::StoredProc call(Service, package + ".doFail");
    call.ClearParameters();
    call.AddText("p_taskcode", 50, "T0009");
    call.AddText("p_mobile", 50, "13900000009");
    call.AddText("p_content", 4000, "MMS:77 内容");
    call.AddText("p_sendtime", 50, "20120628102030");
    call.AddText("p_reporttime", 50, "20120629000000");
    call.AddText("p_errorcode", 50, "");
    call.AddText("p_errorinfo", 500, "用户关机");
    call.AddText("p_pipe", 10, "1");
    call.AddText("p_sendserial", 100, sendSerial);
    call.Execute();
  }
};

TEST_P(ServiceProcedures, FetchReturnsTheElevenColumns) {
  TPendingMms mms;
  mms.TaskCode = "T0042";
  // The blanks around the number are deliberate input: the fetch must return the mobile exactly as
  // stored, untrimmed.
  mms.Mobile = " 13900000042 ";
  mms.Subject = "彩信主题";
  mms.Priority = "3";
  mms.DateBegin = "2012-06-01";
  mms.DateEnd = "2012-06-30";
  mms.HourBegin = 9;
  mms.HourEnd = 21;
  mms.CreateDate = "2012-06-28 10:20:30";
  // The length of 14 counts 12 bytes of frame separator with its two carriage returns, then NUL
  // and 0xff. Without it the string would stop at the NUL and the test would no longer cover
  // binary content.
  mms.Content = std::string("\r$framesep$\r\0\xff", 14);
  const std::int64_t serial = AddPendingMms(World.Service, mms);

  // Spelled out instead of calling Fetch, which returns just the serials and closes over its own
  // result; here every column of the open row is inspected.
  db::StoredProc fetch(Service, "pkg_sms_send.getUnsendSms");
  fetch.AddText("p_pipe", 10, "42");
  fetch.AddText("p_childPipe", 10, "1");
  fetch.AddText("p_clientip", 50, "10.0.0.7");
  fetch.AddText("p_threadno", 10, "2");
  fetch.AddText("p_segment", 10, "0,1,2,");
  fetch.AddInteger("p_rowcnt", 20, 10);
  fetch.AddText("p_mms", 10, "1");
  fetch.AddText("p_specifypipe", 10, "0");
  fetch.Open();
  ASSERT_EQ(fetch.RecordCount(), 1u);
  EXPECT_EQ(fetch.FieldByName("l_serialno").AsString(), std::to_string(serial));
  EXPECT_EQ(fetch.FieldByName("c_taskcode").AsString(), "T0042");
  EXPECT_EQ(fetch.FieldByName("c_mobile").AsString(), " 13900000042 ");
  EXPECT_EQ(fetch.FieldByName("c_subject").AsString(), "彩信主题");
  EXPECT_EQ(fetch.FieldByName("c_priority").AsString(), "3");
  EXPECT_EQ(fetch.FieldByName("c_limmitdatebegin").AsString(), "2012-06-01");
  EXPECT_EQ(fetch.FieldByName("c_limmitdateend").AsString(), "2012-06-30");
  EXPECT_EQ(fetch.FieldByName("l_limmittimebegin").AsString(), "9");
  EXPECT_EQ(fetch.FieldByName("l_limmittimeend").AsString(), "21");
  const db::DateTime created = fetch.FieldByName("d_createdate").AsDateTime();
  EXPECT_EQ((std::vector<int>{created.Year, created.Month, created.Day, created.Hour, created.Minute, created.Second}),
            (std::vector<int>{2012, 6, 28, 10, 20, 30}));
  EXPECT_EQ(fetch.FieldByName("b_mmscontent").AsBlob(), *mms.Content);

  // The fetch claimed the row under the worker's identity.
  const auto pending = ReadPending(World.Service);
  ASSERT_EQ(pending.size(), 1u);
  // The row went from pending to state 1, and the thread number is the "2" passed above rather
  // than the helper's usual 1.
  EXPECT_EQ(pending[0].State, 1);
  EXPECT_EQ(pending[0].ClientIp, "10.0.0.7");
  EXPECT_EQ(pending[0].ThreadNo, "2");
}

TEST_P(ServiceProcedures, FetchFiltersByChannelAndCarrier) {
  std::vector<std::int64_t> serial(3);
  for (int carrier = 0; carrier < 3; ++carrier) {
    TPendingMms mms;
    mms.Carrier = carrier;
    serial[carrier] = AddPendingMms(World.Service, mms);
  }
  TPendingMms other;
  // Differs from the three messages above by its channel, so it must not show up in any of the
  // cases, even when its carrier is in the segment.
  other.ChildPipe = 2;
  const std::int64_t otherChannel = AddPendingMms(World.Service, other);

  struct Case {
    std::string Segment;
    std::vector<int> Carriers;
  };
  // An empty segment selects no carrier at all, not every carrier. The expected serials are listed
  // in ascending carrier order, which matches the sorted result of Fetch because the messages were
  // added in that order.
  const Case cases[] = {{"0,", {0}},      {"1,", {1}},           {"2,", {2}}, {"1,2,", {1, 2}},
                        {"0,2,", {0, 2}}, {"0,1,2,", {0, 1, 2}}, {"", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE("segment '" + c.Segment + "'");
    std::vector<std::int64_t> expected;
    for (int carrier : c.Carriers) expected.push_back(serial[carrier]);
    EXPECT_EQ(Fetch(Service, 1, c.Segment, 10), expected);
    // Resetting the state alone is enough to make the rows available again; without it the next
    // case would find its messages already claimed.
    ExecSql(World.Service, "update t_mms_send set l_state = 0");  // hand everything back for the next case
  }
  EXPECT_EQ(Fetch(Service, 2, "0,1,2,", 10), std::vector<std::int64_t>{otherChannel});
}

TEST_P(ServiceProcedures, FetchHandsOutAtMostRowcntAndNeverTheSameRowTwice) {
  std::vector<std::int64_t> all;
  // A default TPendingMms belongs to channel 1 and carrier 0, which is why the fetches here and in
  // later tests use 1 and "0,".
  for (int i = 0; i < 7; ++i) all.push_back(AddPendingMms(World.Service, TPendingMms{}));
  const auto first = Fetch(Service, 1, "0,", 3);
  const auto second = Fetch(Service, 1, "0,", 3);
  const auto third = Fetch(Service, 1, "0,", 3);
  // Seven messages in batches of 3 come out as 3, 3, 1 and then none, lowest serials first.
  // Nothing is handed back between the calls, so a repeated serial would mean that a claimed row
  // was still on offer.
  EXPECT_EQ(first, (std::vector<std::int64_t>{all[0], all[1], all[2]}));
  EXPECT_EQ(second, (std::vector<std::int64_t>{all[3], all[4], all[5]}));
  EXPECT_EQ(third, std::vector<std::int64_t>{all[6]});
  EXPECT_TRUE(Fetch(Service, 1, "0,", 3).empty());
}

TEST_P(ServiceProcedures, SendArchiveRecordsEveryValueAndTakesTheMessageOut) {
  TPendingMms mms;
  mms.TaskCode = "T0100";
  mms.Mobile = "13900000100";
  const std::int64_t serial = AddPendingMms(World.Service, mms);
  const std::int64_t kept = AddPendingMms(World.Service, TPendingMms{});
  // A batch size of 1 claims just the first message, leaving kept in the queue to show that
  // archiving removes one row and not more.
  ASSERT_EQ(Fetch(Service, 1, "0,", 1), std::vector<std::int64_t>{serial});

  db::StoredProc call(Service, "pkg_sms_send.sendArchive");
  call.ClearParameters();
  call.AddText("p_del", 10, "1");
  call.AddText("p_serial", 10, std::to_string(serial));
  call.AddText("p_sendserial", 10, "880001");
  call.AddInteger("p_order", 10, 4);
  call.AddText("p_content", 500, "");
  call.AddText("p_user", 50, "管理员");
  call.AddInteger("p_serialmode", 10, 0);
  call.AddInteger("p_serialresidual", 10, 0);
  call.AddInteger("p_spseqint", 10, 0);
  call.AddText("p_spseqstr", 50, "0");
  call.AddText("p_adcontent", 4000, "");
  call.AddInteger("p_splitcount", 10, 1);
  call.AddText("p_spstatus", 10, "1");
  call.Execute();

  const auto archive = ReadArchive(World.Service);
  ASSERT_EQ(archive.size(), 1u);
  const TArchiveRow& a = archive[0];
  // ChildPipe, TaskCode and Mobile are not among the arguments of the call, so their values must
  // have been carried over from the queued message.
  const std::vector<std::string> got = {
      a.Del,      a.Serial,   a.SendSerial, a.Order,      a.Content,  a.User,      a.SerialMode, a.SerialResidual,
      a.SpSeqInt, a.SpSeqStr, a.AdContent,  a.SplitCount, a.SpStatus, a.ChildPipe, a.TaskCode,   a.Mobile};
  const std::vector<std::string> expected = {
      "1",     std::to_string(serial), "880001", "4", "", "管理员", "0", "0", "0", "0", "", "1", "1", "1",
      "T0100", "13900000100"};
  EXPECT_EQ(got, expected);
  const auto pending = ReadPending(World.Service);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].SerialNo, kept);
}

TEST_P(ServiceProcedures, ReSendPutsTheMessageBackAndCountsEachRetry) {
  // A delay of 0 makes the message available at once, and a limit of 10 keeps the two retries well
  // away from being given up.
  SetQueueSetting(World.Service, "resend_delay_seconds", "0");
  SetQueueSetting(World.Service, "resend_limit", "10");
  const std::int64_t serial = AddPendingMms(World.Service, TPendingMms{});
  for (int retry = 1; retry <= 2; ++retry) {
    ASSERT_EQ(Fetch(Service, 1, "0,", 5), std::vector<std::int64_t>{serial});
    // The message is claimed at this point, so a second fetch gets nothing until ReSend releases
    // it.
    EXPECT_TRUE(Fetch(Service, 1, "0,", 5).empty());
    ReSend(serial);
    const auto resends = ReadResends(World.Service);
    // Still one row in the second round: a further retry raises the count from 1 to 2 instead of
    // adding another row.
    ASSERT_EQ(resends.size(), 1u);
    EXPECT_EQ(resends[0].SerialNo, serial);
    EXPECT_EQ(resends[0].RetryCount, retry);
    EXPECT_EQ(resends[0].Del, "1");
    const auto pending = ReadPending(World.Service);
    EXPECT_EQ(pending.at(0).State, 0);
    EXPECT_EQ(pending[0].ResendCount, retry);
  }
}

TEST_P(ServiceProcedures, AHandedBackMessageWaitsTheResendDelay) {
  SetQueueSetting(World.Service, "resend_delay_seconds", "2");
  const std::int64_t serial = AddPendingMms(World.Service, TPendingMms{});
  const std::int64_t other = AddPendingMms(World.Service, TPendingMms{});
  // Adding serial first and fetching a single row makes it the one claimed, while other stays
  // pending.
  ASSERT_EQ(Fetch(Service, 1, "0,", 1), std::vector<std::int64_t>{serial});
  ReSend(serial);
  const auto handedBack = std::chrono::steady_clock::now();
  // Waiting, it does not hold up the message behind it.
  EXPECT_EQ(Fetch(Service, 1, "0,", 5), std::vector<std::int64_t>{other});
  std::vector<std::int64_t> again;
  // Polls every 100 ms for at most 10 seconds. A fetch claims whatever it returns, so the loop has
  // to stop at the first non-empty result. If the message never returns, again stays empty and the
  // comparison after the loop fails.
  while (again.empty() && std::chrono::steady_clock::now() - handedBack < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    again = Fetch(Service, 1, "0,", 5);
  }
  EXPECT_EQ(again, std::vector<std::int64_t>{serial});
  // The bound is 1 second although the delay is 2, because handedBack is read after ReSend has
  // returned and the measured wait can come out shorter than the real one.
  EXPECT_GE(std::chrono::steady_clock::now() - handedBack, std::chrono::seconds(1));
}

// The hand-back that reaches resend_limit archives the message as given up
// ('2') and takes it out of the queue.
TEST_P(ServiceProcedures, ReSendGivesUpAtTheLimit) {
  // No resend_limit is set, so the default of 3 is in force; the zero delay lets each round fetch
  // again straight away.
  SetQueueSetting(World.Service, "resend_delay_seconds", "0");
  TPendingMms mms;
  mms.TaskCode = "T0300";
  mms.Mobile = "13900000300";
  const std::int64_t serial = AddPendingMms(World.Service, mms);
  for (int handout = 1; handout <= 3; ++handout) {
    SCOPED_TRACE("hand-out " + std::to_string(handout));
    ASSERT_EQ(Fetch(Service, 1, "0,", 5), std::vector<std::int64_t>{serial});
    // Checked before each ReSend, this shows that the first two hand-backs archived nothing and
    // that the third is the one that does.
    EXPECT_TRUE(ReadArchive(World.Service).empty());
    ReSend(serial);
  }
  EXPECT_TRUE(Fetch(Service, 1, "0,", 5).empty());
  EXPECT_TRUE(ReadPending(World.Service).empty());
  const auto archive = ReadArchive(World.Service);
  ASSERT_EQ(archive.size(), 1u);
  const TArchiveRow& a = archive[0];
  // The send serial is empty because sendArchive never ran for this message; its channel, task
  // code and mobile are still kept in the archive.
  EXPECT_EQ((std::vector<std::string>{a.Serial, a.SpStatus, a.SendSerial, a.ChildPipe, a.TaskCode, a.Mobile}),
            (std::vector<std::string>{std::to_string(serial), "2", "", "1", "T0300", "13900000300"}));
  EXPECT_EQ(ReadResends(World.Service).at(0).RetryCount, 3);
}

// A message held longer than hold_seconds is pending again for any worker;
// one held for less stays with its worker.
TEST_P(ServiceProcedures, AMessageHeldPastTheHoldTimeIsHandedOutAgain) {
  const std::int64_t recent = AddPendingMms(World.Service, TPendingMms{});
  const std::int64_t old = AddPendingMms(World.Service, TPendingMms{});
  ASSERT_EQ(Fetch(Service, 1, "0,", 5, 1), (std::vector<std::int64_t>{recent, old}));
  const bool sqlite = Dialect() == db::Dialect::SQLite;
  const bool maria = Dialect() == db::Dialect::Oracle;
  // Backdates the fetch time in the database, so the test need not wait for minutes. Each dialect
  // needs its own expression for a time some seconds ago, and the database evaluates it against
  // its own clock.
  auto heldFor = [&](std::int64_t serial, int seconds) {
    char when[80];
    std::snprintf(when, sizeof when,
                  sqlite  ? "datetime('now', 'localtime', '-%d seconds')"
                  : maria ? "sysdate - interval %d second"
                          : "localtimestamp(0) - interval '%d seconds'",
                  seconds);
    ExecSql(World.Service, std::string("update t_mms_send set d_fetchdate = ") + when +
                               " where l_serialno = " + std::to_string(serial));
  };
  heldFor(recent, 300);
  heldFor(old, 700);
  // With the default in force, 300 seconds is still within the hold and 700 is past it, so thread
  // 2 gets just old.
  EXPECT_EQ(Fetch(Service, 1, "0,", 5, 2), std::vector<std::int64_t>{old});  // the default is 600
  // Stamps old as fetched this moment, so that under the shorter hold of 200 seconds only recent,
  // at 300, has expired.
  heldFor(old, 0);
  SetQueueSetting(World.Service, "hold_seconds", "200");
  EXPECT_EQ(Fetch(Service, 1, "0,", 5, 3), std::vector<std::int64_t>{recent});
  for (const auto& row : ReadPending(World.Service)) {
    EXPECT_EQ(row.State, 1);
    // The row names the latest holder: thread 2 took over old and thread 3 took over recent, both
    // first fetched by thread 1.
    EXPECT_EQ(row.ThreadNo, row.SerialNo == old ? "2" : "3");
  }
}

// A value that is missing, not a whole number or out of range counts as the
// default; blanks around a number do not matter.
TEST_P(ServiceProcedures, QueueSettingsOutOfRangeCountAsTheirDefaults) {
  const std::map<std::string, int> defaults{{"hold_seconds", 600}, {"resend_delay_seconds", 30}, {"resend_limit", 3}};
  struct Case {
    std::string Key, Value;
    int InForce;
  };
  // The lower bounds differ by key: 0 is a valid resend_delay_seconds, but hold_seconds and
  // resend_limit start at 1. So "0" gives 0 for the delay, 600 for the hold and 3 for the limit.
  // Ten digits of 9 are a whole number yet still fall back to 600.
  const Case cases[] = {
      {"hold_seconds", "42", 42},          {"hold_seconds", " 42 ", 42},     {"hold_seconds", "0", 600},
      {"hold_seconds", "-5", 600},         {"hold_seconds", "12x", 600},     {"hold_seconds", "", 600},
      {"hold_seconds", "9999999999", 600}, {"resend_delay_seconds", "0", 0}, {"resend_delay_seconds", "-1", 30},
      {"resend_delay_seconds", "1.5", 30}, {"resend_limit", "1", 1},         {"resend_limit", "0", 3},
      {"resend_limit", "abc", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Key + " '" + c.Value + "'");
    SetQueueSetting(World.Service, c.Key, c.Value);
    // The view has one column per key, so the key is used as the column name; it presents the
    // value in force, not the raw text stored in t_mms_setting.
    const auto rows = QuerySql(World.Service, "select " + c.Key + " from v_mms_setting");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at(0), std::to_string(c.InForce));
    // Deleting the row covers the missing value for this key and stops it from affecting the next
    // case.
    ExecSql(World.Service, "delete from t_mms_setting where c_key = '" + c.Key + "'");
    EXPECT_EQ(QuerySql(World.Service, "select " + c.Key + " from v_mms_setting").at(0).at(0),
              std::to_string(defaults.at(c.Key)));
  }
}

// A batch size of 0 or less means the default batch of 500, as FetchCnt's default.
TEST_P(ServiceProcedures, ARowcntOfZeroOrLessHandsOutTheDefaultBatch) {
  // Adds 501 messages, one more than the default batch, in a single statement. Each dialect brings
  // its own source of numbers: a recursive query in SQLite, whose last step goes from 500 to 501,
  // the MariaDB sequence table seq_1_to_501 under the Oracle dialect, and generate_series
  // otherwise. Channel and carrier are left to the column defaults.
  ExecSql(World.Service,
          Dialect() == db::Dialect::SQLite
              ? "insert into t_mms_send (c_mobile, b_mmscontent) with recursive g(n) as (select 1 "
                "union all select n + 1 from g where n < 501) select '139' || n, 'x' from g"
          : Dialect() == db::Dialect::Oracle
              ? "insert into t_mms_send (l_serialno, c_mobile, b_mmscontent) select seq_t_mms_send.nextval, "
                "'139' || seq, 'x' from seq_1_to_501"
              : "insert into t_mms_send (c_mobile, b_mmscontent) select '139' || n, 'x' from "
                "generate_series(1, 501) n");
  for (const int rowcnt : {0, -1, -500}) {
    SCOPED_TRACE(rowcnt);
    EXPECT_EQ(Fetch(Service, 1, "0,", rowcnt).size(), 500u);
    // The one message left over proves that the first fetch stopped at 500 and did not treat the
    // batch size as unlimited.
    EXPECT_EQ(Fetch(Service, 1, "0,", rowcnt).size(), 1u);
    // Returns all 501 messages to the queue so that the next batch size starts from the same
    // state.
    ExecSql(World.Service, "update t_mms_send set l_state = 0");
  }
}

TEST_P(ServiceProcedures, EachDoFailRecordsItsPackageAndEveryValue) {
  // The two calls differ in package and send serial only, so the reports can be told apart, and
  // the second also covers an empty send serial.
  DoFail("pkg_sms_up", "77");
  DoFail("pkg_sms_up_base", "");
  const auto reports = ReadFailReports(World.Service);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].Package, "pkg_sms_up");
  EXPECT_EQ(reports[1].Package, "pkg_sms_up_base");
  const TFailReport& r = reports[0];
  EXPECT_EQ((std::vector<std::string>{r.TaskCode, r.Mobile, r.Content, r.SendTime, r.ReportTime, r.ErrorCode,
                                      r.ErrorInfo, r.Pipe, r.SendSerial}),
            (std::vector<std::string>{"T0009", "13900000009", "MMS:77 内容", "20120628102030", "20120629000000", "",
                                      "用户关机", "1", "77"}));
  EXPECT_EQ(reports[1].SendSerial, "");
}

TEST_P(ServiceProcedures, GetPublishedDateReturnsTheStoredDateOrNull) {
  // The date is handled as plain text: both spellings and even "3" must come back unchanged. The
  // last entry stores null, which has to return as no value and not as an empty string.
  const std::optional<std::string> dates[] = {"20110929", "2011-09-29", "3", std::nullopt};
  for (const auto& date : dates) {
    SetPublishedDate(World.Service, date);
    db::StoredProc call(Service, "pkg_sms_send.GetPublishedDate");
    call.ClearParameters();
    call.AddOutputText("p_publishedDate", 50);
    call.Execute();
    EXPECT_EQ(call.OutputText("p_publishedDate"), date);
  }
}

TEST_P(ServiceProcedures, AMissingProcedureIsAnError) {
  // The object is built outside EXPECT_THROW, so the unknown name must go unnoticed until Execute;
  // an exception from the constructor would fail the test.
  db::StoredProc call(Service, "pkg_sms_send.noSuchProcedure");
  EXPECT_THROW(call.Execute(), db::Error);
}

MMSZOLT_BOTH_BACKENDS(ServiceProcedures);

}  // namespace
}  // namespace mmszolt::test
