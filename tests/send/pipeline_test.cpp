// The send worker on PostgreSQL, where a frame's uploads go as one pipeline
// and a message's archive goes with the next message's send serial: a failure
// inside a pipeline is reported for the step it belongs to, and the steps
// after it go as they go after that failure when each waits for the one
// before. The faults are real: triggers that refuse a row or end their own
// server session, and a sequence run out.
#include <gtest/gtest.h>

#include <string>

#include "common/stringmgr.h"
#include "mmszolt/format.h"
#include "send/sendthread.h"
#include "send/sendworld.h"

namespace mmszolt::send::test {
namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string Msg(const char* format) { return Format(format, 1, 1); }
#pragma GCC diagnostic pop

void AddMessage(const std::string& service, int serial, const TFrameSpec& frame) {
  TPendingMms mms;
  mms.SerialNo = serial;
  mms.Content = FrameMarkup({frame});
  AddPendingMms(service, mms);
}

void StopWorker(TMMSZOLTSendThread& worker) {
  worker.Terminate();
  ASSERT_TRUE(WaitFor([&] { return !worker.Running(); }));
}

// A picture the gateway refuses fails its message; the sound of the same
// frame, sent behind it in the pipeline, is uploaded all the same.
TEST(SendPipeline, RefusedPictureFailsAloneAndTheSoundStillGoes) {
  auto db = MakePgWorld();
  MMSZOLT_REQUIRE_PG(db);
  TSendWorld world(std::move(*db));
  ExecSql(world.Db.Gateway,
          "create function refuse_picture() returns trigger language plpgsql as $$ begin "
          "if substring(new.Content from 1 for 6) = 'REFUSE'::bytea then raise exception 'picture refused'; end if; "
          "return new; end $$");
  ExecSql(world.Db.Gateway,
          "create trigger refuse_picture before insert on SM_MMS_Blob for each row execute function "
          "refuse_picture()");
  world.AddChannel(1, [](auto& c) { c.ScanSendSep = 0; });
  const std::string picture = world.WriteFile("p.jpg", "REFUSE this picture");
  const std::string sound = world.WriteFile("s.amr", "a good sound");
  AddMessage(world.Db.Service, 1, {picture, sound, "t1"});
  AddMessage(world.Db.Service, 2, {"", sound, "t2"});

  TMMSZOLTSendThread worker(world.Host, *world.Config, 1, 1);
  ASSERT_TRUE(WaitFor([&] { return world.SendRows() == 1 && world.Pending() <= 1; }));
  StopWorker(worker);
  // The fault was met: the picture's own error, and no other.
  EXPECT_EQ(world.Log->Count(Msg("ZOLT彩信通道%d发送线程%d发送短信出错，上传附件图片出错：ERROR:  picture refused")),
            1);
  EXPECT_FALSE(world.Log->Has(Msg("ZOLT彩信通道%d发送线程%d发送短信出错，上传附件声音出错：")));
  // Both messages' sounds are in the gateway, the refused picture is not.
  EXPECT_EQ(world.Number(world.Gateway("select count(*) from SM_MMS_Blob where Content = 'a good sound'::bytea")), 2);
  EXPECT_EQ(world.Number(world.Gateway("select count(*) from SM_MMS_Blob")), 2);
  // Message 1 was handed back, message 2 delivered.
  EXPECT_EQ(world.Number(world.Gateway("select count(*) from SM_Send_SM_List")), 1);
  EXPECT_EQ(world.Number(world.Service("select count(*) from t_mms_sendarchive where l_serialno = 2 and "
                                       "c_spstatus = '0'")),
            1);
}

// The picture's upload ends the gateway session inside the pipeline: the
// picture reports the lost connection, the sound behind it finds no
// connection, and the message goes again, whole, on the reopened one.
TEST(SendPipeline, PictureLosingTheGatewayInsideThePipeline) {
  auto db = MakePgWorld();
  MMSZOLT_REQUIRE_PG(db);
  TSendWorld world(std::move(*db));
  // Once only: a sequence is not rolled back with the ended session.
  ExecSql(world.Db.Gateway, "create sequence end_once");
  ExecSql(world.Db.Gateway,
          "create function end_session() returns trigger language plpgsql as $$ begin "
          "if substring(new.Content from 1 for 4) = 'KILL'::bytea and nextval('end_once') = 1 then "
          "perform pg_terminate_backend(pg_backend_pid()); perform pg_sleep(5); end if; return new; end $$");
  ExecSql(world.Db.Gateway,
          "create trigger end_session before insert on SM_MMS_Blob for each row execute function end_session()");
  world.AddChannel(1, [](auto& c) { c.ScanSendSep = 0; });
  const std::string picture = world.WriteFile("p.jpg", "KILL picture");
  const std::string sound = world.WriteFile("s.amr", "a good sound");
  AddMessage(world.Db.Service, 1, {picture, sound, "t1"});

  TMMSZOLTSendThread worker(world.Host, *world.Config, 1, 1);
  ASSERT_TRUE(WaitFor([&] { return world.Archived() == 1; }, std::chrono::seconds(30)));
  StopWorker(worker);
  EXPECT_EQ(world.Number(world.Gateway("select last_value from end_once")), 2);  // the fault was met, once
  const std::string pictureFailed = Msg("ZOLT彩信通道%d发送线程%d发送短信出错，上传附件图片出错：");
  const std::string soundFailed = Msg("ZOLT彩信通道%d发送线程%d发送短信出错，上传附件声音出错：");
  ASSERT_EQ(world.Log->Count(pictureFailed), 1);
  ASSERT_EQ(world.Log->Count(soundFailed), 1);
  std::string pictureText, soundText;
  for (const std::string& line : world.Log->Texts()) {
    if (line.rfind(pictureFailed, 0) == 0) pictureText = line.substr(pictureFailed.size());
    if (line.rfind(soundFailed, 0) == 0) soundText = line.substr(soundFailed.size());
  }
  EXPECT_TRUE(TDBErrorType::IsConnectionLost(pictureText)) << pictureText;
  EXPECT_EQ(soundText, "no connection to the server");
  EXPECT_TRUE(world.Log->Has(Msg("ZOLT彩信通道%d发送线程%d重新连接通道数据库成功")));
  // Delivered once, with the second try's two attachments.
  EXPECT_EQ(world.SendRows(), 1);
  EXPECT_EQ(world.Number(world.Gateway("select count(*) from SM_MMS_Blob")), 2);
  EXPECT_EQ(world.Number(world.Service("select count(*) from t_mms_sendarchive where c_spstatus = '0'")), 1);
}

// The archive of message 2 ends the service session while message 3's send
// serial is queued behind it: the archive is retried on the reconnected
// session as after any lost archive, and message 3 draws its own serial, with
// no word of a failed draw.
TEST(SendPipeline, ArchiveLosingTheServiceWithTheNextSerialQueued) {
  auto db = MakePgWorld();
  MMSZOLT_REQUIRE_PG(db);
  TSendWorld world(std::move(*db));
  ExecSql(world.Db.Service, "create sequence end_once");
  ExecSql(world.Db.Service,
          "create function end_session() returns trigger language plpgsql as $$ begin "
          "if new.l_serialno = 2 and nextval('end_once') = 1 then "
          "perform pg_terminate_backend(pg_backend_pid()); perform pg_sleep(5); end if; return new; end $$");
  ExecSql(world.Db.Service,
          "create trigger end_session before insert on t_mms_sendarchive for each row execute function "
          "end_session()");
  world.AddChannel(1, [](auto& c) { c.ScanSendSep = 0; });
  for (int serial = 1; serial <= 3; ++serial) AddMessage(world.Db.Service, serial, {"", "", "t"});

  TMMSZOLTSendThread worker(world.Host, *world.Config, 1, 1);
  ASSERT_TRUE(WaitFor([&] { return world.Archived() == 3; }, std::chrono::seconds(30)));
  StopWorker(worker);
  EXPECT_EQ(world.Number(world.Service("select last_value from end_once")), 2);  // the fault was met, once
  EXPECT_EQ(world.Log->Count(Msg("ZOLT彩信通道%d发送线程%d客服数据库连接断开：")), 1);
  EXPECT_EQ(world.Log->Count(Msg("ZOLT彩信通道%d发送线程%d连接客服数据库成功！")), 1);
  EXPECT_FALSE(world.Log->Has(Msg("ZOLT彩信通道%d发送线程%d获取短信发送序列出错：")));
  EXPECT_FALSE(world.Log->Has(Msg("ZOLT彩信通道%d发送线程%d同客服数据库的连接断开：")));
  EXPECT_FALSE(world.Log->Has(Msg("ZOLT彩信通道%d发送线程%d归档已发短信出错：")));
  // Each message archived once as submitted, under its own send serial.
  EXPECT_EQ(world.Service("select l_serialno, c_spstatus from t_mms_sendarchive order by l_serialno"),
            (std::vector<TRow>{{"1", "0"}, {"2", "0"}, {"3", "0"}}));
  EXPECT_EQ(world.Number(world.Service("select count(distinct l_sendserial) from t_mms_sendarchive")), 3);
  EXPECT_EQ(world.SendRows(), 3);
}

// The archive of message 1 goes, the serial drawn behind it fails (the
// sequence has run out): message 2 meets that failure as its own draw would,
// and is handed back; so is message 3, whose draw fails alone.
TEST(SendPipeline, SerialFailingBehindAGoodArchive) {
  auto db = MakePgWorld();
  MMSZOLT_REQUIRE_PG(db);
  TSendWorld world(std::move(*db));
  ExecSql(world.Db.Service, "alter sequence seq_smssendarchive_sendserial maxvalue 2 restart with 2");
  world.AddChannel(1, [](auto& c) { c.ScanSendSep = 0; });
  for (int serial = 1; serial <= 3; ++serial) AddMessage(world.Db.Service, serial, {"", "", "t"});

  TMMSZOLTSendThread worker(world.Host, *world.Config, 1, 1);
  const std::string drawFailed = Msg("ZOLT彩信通道%d发送线程%d获取短信发送序列出错：");
  ASSERT_TRUE(WaitFor([&] { return world.Log->Count(drawFailed) >= 2 && world.Archived() >= 1; }));
  StopWorker(worker);
  for (const std::string& line : world.Log->Texts()) {
    if (line.rfind(drawFailed, 0) == 0) {
      EXPECT_NE(line.find("reached maximum value"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(world.Service("select l_serialno, c_spstatus, l_sendserial from t_mms_sendarchive where c_spstatus = "
                          "'0'"),
            (std::vector<TRow>{{"1", "0", "2"}}));
  EXPECT_EQ(world.SendRows(), 1);
  EXPECT_FALSE(world.Log->Has(Msg("ZOLT彩信通道%d发送线程%d归档已发短信出错：")));
}

// The row after message 1 is read while message 1's archive runs, and it
// cannot be read (no serial): it fails where it would have been read, after
// message 1 is archived, and ends the worker; the row behind it is handed back.
TEST(SendPipeline, UnreadableRowBehindAnArchiveEndsTheWorkerInItsTurn) {
  auto db = MakePgWorld();
  MMSZOLT_REQUIRE_PG(db);
  TSendWorld world(std::move(*db));
  const std::string args =
      "p_pipe varchar, p_childpipe varchar, p_clientip varchar, p_threadno varchar, p_segment varchar, p_rowcnt "
      "integer, p_mms varchar, p_specifypipe varchar";
  ExecSql(world.Db.Service, "alter function pkg_sms_send.getunsendsms(" + args + ") rename to getunsendsms_real");
  ExecSql(world.Db.Service,
          "create function pkg_sms_send.getunsendsms(" + args +
              ") returns table (l_serialno bigint, c_taskcode varchar, c_mobile varchar, c_subject varchar, "
              "c_priority varchar, c_limmitdatebegin varchar, c_limmitdateend varchar, l_limmittimebegin integer, "
              "l_limmittimeend integer, d_createdate timestamp(0), b_mmscontent bytea) language sql as $$ "
              "select nullif(r.l_serialno, 2), r.c_taskcode, r.c_mobile, r.c_subject, r.c_priority, "
              "r.c_limmitdatebegin, r.c_limmitdateend, r.l_limmittimebegin, r.l_limmittimeend, r.d_createdate, "
              "r.b_mmscontent from pkg_sms_send.getunsendsms_real(p_pipe, p_childpipe, p_clientip, p_threadno, "
              "p_segment, p_rowcnt, p_mms, p_specifypipe) r order by r.l_serialno $$");
  world.AddChannel(1, [](auto& c) { c.ScanSendSep = 0; });
  for (int serial = 1; serial <= 3; ++serial) AddMessage(world.Db.Service, serial, {"", "", "t"});

  TMMSZOLTSendThread worker(world.Host, *world.Config, 1, 1);
  ASSERT_TRUE(WaitFor([&] { return !worker.Running(); }, std::chrono::seconds(30)));
  EXPECT_EQ(world.Log->Count(Msg("ZOLT彩信通道%d发送线程%d出错,即将退出: '' is not a valid integer value")), 1);
  EXPECT_FALSE(world.Log->Has(Msg("ZOLT彩信通道%d发送线程%d归档已发短信出错：")));
  EXPECT_EQ(world.Service("select l_serialno, c_spstatus from t_mms_sendarchive"), (std::vector<TRow>{{"1", "0"}}));
  EXPECT_EQ(world.SendRows(), 1);
  // Message 3 handed back; message 2, without a serial, left handed out.
  EXPECT_EQ(world.Service("select l_serialno, l_state, l_resendcount from t_mms_send order by l_serialno"),
            (std::vector<TRow>{{"2", "1", "0"}, {"3", "0", "1"}}));
}

}  // namespace
}  // namespace mmszolt::send::test
