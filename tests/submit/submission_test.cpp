/*
 * Runs whole submissions against a real gateway database, on SQLite and on PostgreSQL, and checks
 * what they leave behind. A message built from frames goes into Submit, which uploads the
 * attachments as blobs, writes the list row with the stored document and then the send row that
 * refers to it. The tests read back the rows, the attachment entries, the display lines and the
 * log file. The failure tests remove a table, a file or the connection and check how far the
 * submission got. Display empties the queue it reads, so each call shows only what came since the
 * last one.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "send/document.h"
#include "submit/fixture.h"

namespace mmszolt::send {
namespace {

// Both passes share one gateway database, so the second finds the rows of the first. That is why
// each pass has a serial of its own and selects its rows by it.
TEST_P(SubmissionTest, OneFrameWritesBlobsListAndSendRows) {
  for (const bool spStatus : {false, true}) {
    SCOPED_TRACE(spStatus ? "SpStatus on" : "SpStatus off");
    Settings.SpStatus = spStatus;
    // The explicit length of 7 keeps the zero byte and what follows it; without a length the
    // string would end after two bytes. The blob must come back with that byte in place.
    const std::string image = File("a.jpg", std::string("\xFF\xD8\0jpeg", 7));
    const std::string sound = File("b.amr", "#!AMR sound");
    const std::string text = "Hello <world> & 'you'\r\nsecond line";
    const std::int64_t sendSerial = spStatus ? 700000000002 : 700000000001;
    const std::string serial = std::to_string(sendSerial);

    // What comes before the send row (the journal's record) comes once,
    // with the archive's order, while no send row is there yet.
    const std::size_t sendRows = Rows("SM_Send_SM_List");
    std::vector<std::pair<int, std::size_t>> before;
    const auto beforeSendRow = [&](int order) { before.emplace_back(order, Rows("SM_Send_SM_List")); };
    ASSERT_EQ(
        (Result = Submission->Submit(Message(Frame(image, sound, text)), sendSerial, Settings, beforeSendRow)).Outcome,
        TSubmitOutcome::Submitted);
    // The callback ran exactly once, with order 2, and saw as many send rows as before the call:
    // none in the first pass, one in the second.
    EXPECT_EQ(before, (std::vector<std::pair<int, std::size_t>>{{2, sendRows}}));
    EXPECT_EQ(Result.FrameIndex, 1);
    EXPECT_FALSE(Result.GatewayConnectionLost);
    EXPECT_EQ(Display(), std::vector<std::string>{});

    // Each entry names the serial of its own upload.
    const auto& entries = Submission->Attachments();
    ASSERT_EQ(entries.size(), 3u);
    const auto imageEntry = Pieces(entries[0]);
    const auto soundEntry = Pieces(entries[1]);
    // The blob serial is left out because the database assigns it. What remains is frame 0, kind 1
    // and ".jpg", which only happens to look like a file name.
    EXPECT_EQ(imageEntry[0] + imageEntry[1] + imageEntry[3], "01.jpg");
    EXPECT_EQ(soundEntry[0] + soundEntry[1] + soundEntry[3], "02.amr");
    EXPECT_EQ(Blob(imageEntry[2]), std::string("\xFF\xD8\0jpeg", 7));
    EXPECT_EQ(Blob(soundEntry[2]), "#!AMR sound");
    // The entry holds the text unescaped and with its own line breaks; escaping is left to the
    // document.
    EXPECT_EQ(entries[2], "0-0-" + text);

    const std::string stored = StoredForm(BuildContentDocument(serial, entries));
    EXPECT_EQ(Submission->DocumentStream(), stored);

    const auto list = Query(
        "select SerialNo, RequestTime, Expiretime, Title, McontentType, ContentType, LargeContent, Pad3, Pad4 "
        "from SM_MMS_List where SerialNo = '" +
        serial + "'");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0][1].has_value());
    ASSERT_TRUE(list[0][2].has_value());
    // The end date 2026-12-30 includes that whole day, so the expiry is its last second. Cutting
    // at 19 characters drops any fraction that a backend prints.
    EXPECT_EQ(list[0][2]->substr(0, 19), "2026-12-30 23:59:59");
    // The subject has quotes, a semicolon and a comment sign in it, so this also shows that values
    // reach the database unchanged and do not alter the statement.
    EXPECT_EQ(list[0][3], "It's \"quoted\"; --");
    EXPECT_EQ(list[0][4], "application/vnd.wap.multipart.related");
    EXPECT_EQ(list[0][5], "text/plain");
    EXPECT_EQ(list[0][6], stored);
    EXPECT_EQ(list[0][7], "10657");
    // Pad4 carries the serial only when SpStatus is on, and is null otherwise rather than empty.
    // The send row follows the same rule.
    EXPECT_EQ(list[0][8], spStatus ? std::optional<std::string>(serial) : std::nullopt);

    const auto send = Query(
        "select ServiceID, SMContent, SendTarget, Priority, RcompleteTimeBegin, RcompleteTimeEnd, "
        "RcompleteHourBegin, RcompleteHourEnd, Roadby, SendTargetDesc, RequestTime, feevalue, Pad4, Pad3 "
        "from SM_Send_SM_List where SMContent = 'MMS:" +
        serial + "'");
    // The content "MMS:" plus the serial is what ties a send row to its list row.
    ASSERT_EQ(send.size(), 1u);
    const auto& row = send[0];
    EXPECT_EQ(row[0], "TASK01");
    EXPECT_EQ(row[1], "MMS:" + serial);
    EXPECT_EQ(row[2], "13800138000");
    EXPECT_EQ(row[3], "2");
    ASSERT_TRUE(row[4] && row[5]);
    EXPECT_EQ(row[4]->substr(0, 10), "2026-12-23");
    EXPECT_EQ(row[5]->substr(0, 10), "2026-12-30");
    EXPECT_EQ(row[6], "8");
    EXPECT_EQ(row[7], "22");
    EXPECT_EQ(row[8], "1");
    // The second field is the message's CreateDay.
    EXPECT_EQ(row[9], "SMCS|20261223||||");
    EXPECT_TRUE(row[10].has_value());
    EXPECT_EQ(row[11], "0");
    EXPECT_EQ(row[12], spStatus ? std::optional<std::string>(serial) : std::nullopt);
    EXPECT_EQ(row[13], "10657");
  }
  // Two files in each of the two passes make four blobs; the texts travel inside the document and
  // take none.
  EXPECT_EQ(Rows("SM_MMS_Blob"), 4u);
}

// Frame markup names files in GBK. This file system spells names in UTF-8;
// files copied from a GBK system keep their GBK bytes. Both are found.
TEST_P(SubmissionTest, ChineseAttachmentNamesInBothSpellings) {
  // A u8 literal gives UTF-8 bytes whatever the encoding of the other literals, but its char8_t
  // type does not convert to std::string by itself, hence the cast.
  const auto utf8 = [](const char8_t* text) { return std::string(reinterpret_cast<const char*>(text)); };
  WriteFile(Dir.Path() + "/" + utf8(u8"春节.png"), "png named in UTF-8");
  WriteFile(Dir.Path() + "/" + utf8(u8"新年.amr"), "amr named in UTF-8");
  const std::string oldImage = File("旧图片.png", "png with GBK bytes");  // the literal is GBK
  const std::string oldSound = File("旧声音.amr", "amr with GBK bytes");
  // Both frames name their files in GBK. The first pair exists on disk only under UTF-8 names, so
  // it is found only if the name is converted; the second pair matches byte for byte.
  const std::string content =
      Frame(Dir.Path() + "/春节.png", Dir.Path() + "/新年.amr", "恭喜发财") + Frame(oldImage, oldSound, "万事如意");

  ASSERT_EQ((Result = Submission->Submit(Message(content), 800000000001, Settings)).Outcome, TSubmitOutcome::Submitted)
      << testing::PrintToString(Display());
  const auto& entries = Submission->Attachments();
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(Blob(Pieces(entries[0])[2]), "png named in UTF-8");
  EXPECT_EQ(Blob(Pieces(entries[1])[2]), "amr named in UTF-8");
  EXPECT_EQ(entries[2], "0-0-恭喜发财");
  EXPECT_EQ(Blob(Pieces(entries[3])[2]), "png with GBK bytes");
  EXPECT_EQ(Blob(Pieces(entries[4])[2]), "amr with GBK bytes");
  EXPECT_EQ(Rows("SM_Send_SM_List"), 1u);
}

TEST_P(SubmissionTest, AtMostTwentyFramesAreWalked) {
  std::string content;
  for (int i = 0; i < 25; ++i) content += Frame(File(std::to_string(i) + ".gif", "image " + std::to_string(i)), "", "");
  ASSERT_EQ((Result = Submission->Submit(Message(content), 42, Settings)).Outcome, TSubmitOutcome::Submitted);
  // Frames past the twentieth are dropped without failing the message, so the last five images are
  // neither uploaded nor named in the document.
  EXPECT_EQ(Result.FrameIndex, 20);
  ASSERT_EQ(Submission->Attachments().size(), 20u);
  EXPECT_EQ(Rows("SM_MMS_Blob"), 20u);
  for (int i = 0; i < 20; ++i) {
    const auto entry = Pieces(Submission->Attachments()[i]);
    EXPECT_EQ(entry[0], std::to_string(i));
    EXPECT_EQ(Blob(entry[2]), "image " + std::to_string(i));
  }
  // Entries count frames from 0 and the document counts parts from 1, so with one image in each
  // frame the last part is 20.
  EXPECT_NE(Submission->DocumentStream().find("<ContentID>20</ContentID>"), std::string::npos);
  EXPECT_EQ(Submission->DocumentStream().find("<ContentID>21</ContentID>"), std::string::npos);
  EXPECT_EQ(Rows("SM_MMS_List"), 1u);
  EXPECT_EQ(Rows("SM_Send_SM_List"), 1u);
}

// Without the blob table, any upload or read-back would fail.
TEST_P(SubmissionTest, TextOnlyMessageRunsNoUpload) {
  ExecSql(World.Gateway, "drop table SM_MMS_Blob");
  ASSERT_EQ((Result = Submission->Submit(Message(Frame("", "", "one") + Frame("", "", "two")), 43, Settings)).Outcome,
            TSubmitOutcome::Submitted);
  EXPECT_EQ(Submission->Attachments(), (std::vector<std::string>{"0-0-one", "1-0-two"}));
  EXPECT_EQ(Result.FrameIndex, 2);
  EXPECT_EQ(Rows("SM_Send_SM_List"), 1u);
}

TEST_P(SubmissionTest, NoFramesWritesNothingAndKeepsTheIndex) {
  ASSERT_EQ(
      (Result = Submission->Submit(Message(Frame("", "", "a") + Frame("", "", "b") + Frame("", "", "c")), 44, Settings))
          .Outcome,
      TSubmitOutcome::Submitted);
  ASSERT_EQ(Result.FrameIndex, 3);
  // Three ways to have no frame: empty content, content without a separator, and a frame with
  // nothing in it.
  for (const std::string& content : {std::string(), std::string("no separator"), Frame("", "", "") + Sep}) {
    EXPECT_EQ((Result = Submission->Submit(Message(content), 45, Settings)).Outcome, TSubmitOutcome::NoFrames);
    // Result was overwritten by this call, so the 3 comes from the submission object, which keeps
    // the index of the message before when there is nothing to walk.
    EXPECT_EQ(Result.FrameIndex, 3);
  }
  EXPECT_EQ(Rows("SM_MMS_List"), 1u);
  EXPECT_EQ(Rows("SM_Send_SM_List"), 1u);
}

TEST_P(SubmissionTest, MissingImageFailsAfterItsFrame) {
  // A blob from another writer gives the table a latest serial that the failed image could wrongly
  // pick up.
  ExecSql(World.Gateway, "insert into SM_MMS_Blob(Content) values('earlier')");
  const std::string earlier = *Query("select max(SerialNo) from SM_MMS_Blob")[0][0];
  const std::string missing = Dir.Path() + "/missing.png";
  const std::string content = Frame(missing, File("s.amr", "sound"), "text") + Frame(File("b.jpg", "b"), "", "next");

  ASSERT_EQ((Result = Submission->Submit(Message(content), 46, Settings)).Outcome, TSubmitOutcome::Failed);
  // The failure does not stop the frame it occurs in: its sound is still uploaded and its text
  // recorded. The walk ends after that frame, so b.jpg is never uploaded.
  EXPECT_EQ(Result.FrameIndex, 1);
  // The failed image used up no serial, so the sound gets the one right after the earlier blob.
  const std::string sound = std::to_string(std::stoll(earlier) + 1);
  // The failed image has no serial of its own: its entry keeps the blob serial
  // this worker had before (none yet), never another writer's latest blob.
  EXPECT_EQ(Submission->Attachments(), (std::vector<std::string>{"0-1-0-.png", "0-2-" + sound + "-.amr", "0-0-text"}));
  EXPECT_EQ(Blob(sound), "sound");
  // The earlier blob and the sound remain: an upload is not taken back when its message fails.
  EXPECT_EQ(Rows("SM_MMS_Blob"), 2u);
  EXPECT_EQ(Rows("SM_MMS_List"), 0u);
  EXPECT_EQ(Rows("SM_Send_SM_List"), 0u);
  const auto display = Display();
  ASSERT_EQ(display.size(), 1u);
  // An attachment that cannot be used is shown in the info colour, whereas a failing statement is
  // shown in the error colour in the tests further down.
  EXPECT_EQ(UpToColon(display[0]), Green + "ZOLT彩信通道7发送线程3发送短信出错，上传附件图片出错：");
  EXPECT_NE(display[0].find(missing), std::string::npos);
}

// What the file system can do wrong with an attachment.
TEST_P(SubmissionTest, UnusableAttachmentFiles) {
  struct TCase {
    const char* Name;
    std::string Path;
    bool Skip;
  };
  // Mode 0 keeps an ordinary user from opening the file, but not root, so that case is skipped
  // when the tests run as root.
  const std::string unreadable = File("secret.jpg", "x");
  ::chmod(unreadable.c_str(), 0);
  const std::string directory = Dir.Path() + "/dir.jpg";
  ::mkdir(directory.c_str(), 0755);
  // Opening a FIFO without a writer would wait for one for ever; /dev/zero
  // would be read until memory runs out.
  const std::string fifo = Dir.Path() + "/fifo.amr";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = Dir.Path() + "/zero.amr";
  ASSERT_EQ(::symlink("/dev/zero", link.c_str()), 0);
  Submission->SetAttachmentLimit(1024);
  // Opening /proc/self/mem works, but reading it from the start means reading address 0, which is
  // normally unmapped, so the error comes from the read and not from the open.
  const TCase cases[] = {
      {"missing", Dir.Path() + "/none.jpg", false},
      {"no permission", unreadable, ::geteuid() == 0},  // root reads it anyway
      {"directory", directory, false},
      {"read error", "/proc/self/mem", false},
      {"fifo", fifo, false},
      {"device", "/dev/zero", false},
      {"link to a device", link, false},
      {"larger than the limit", File("big.amr", std::string(1025, 'x')), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Skip) continue;
    // The path is given as the sound whatever its extension, so the same sound error is expected
    // for every case.
    ASSERT_EQ((Result = Submission->Submit(Message(Frame("", c.Path, "")), 47, Settings)).Outcome,
              TSubmitOutcome::Failed);
    const auto display = Display();
    ASSERT_FALSE(display.empty());
    EXPECT_EQ(UpToColon(display[0]), Green + "ZOLT彩信通道7发送线程3发送短信出错，上传附件声音出错：");
    EXPECT_NE(display[0].find(c.Path), std::string::npos);
    EXPECT_EQ(Rows("SM_MMS_List"), 0u);
  }
  EXPECT_EQ(Rows("SM_MMS_Blob"), 0u);
  // A file of exactly the limit is uploaded.
  const std::string full = File("full.amr", std::string(1024, 'y'));
  ASSERT_EQ((Result = Submission->Submit(Message(Frame("", full, "")), 48, Settings)).Outcome,
            TSubmitOutcome::Submitted);
  EXPECT_EQ(Blob(Pieces(Submission->Attachments()[0])[2]), std::string(1024, 'y'));
}

// Files that work, whatever their name or size.
TEST_P(SubmissionTest, UnusualAttachmentFiles) {
  std::string big(5 * 1024 * 1024 + 3, '\0');
  // The pattern repeats every 251 bytes, a prime, so a block of a power-of-two size that is lost,
  // doubled or swapped would change the bytes. It also takes in zero bytes and bytes above 127.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
  const std::string gbkName = "\xB2\xCA\xD0\xC5\xCD\xBC\xC6\xAC.jpg";  // GBK bytes
  const std::string content =
      Frame(File("big.bmp", big), File("noext", "plain"), "") + Frame(File(gbkName, "gbk"), "", "");
  ASSERT_EQ((Result = Submission->Submit(Message(content), 48, Settings)).Outcome, TSubmitOutcome::Submitted);
  const auto& entries = Submission->Attachments();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(Blob(Pieces(entries[0])[2]), big);
  EXPECT_EQ(Pieces(entries[1])[3], "");
  EXPECT_EQ(Blob(Pieces(entries[1])[2]), "plain");
  EXPECT_EQ(Pieces(entries[2])[3], ".jpg");
  EXPECT_EQ(Blob(Pieces(entries[2])[2]), "gbk");
  // The file without an extension is the second part, and its name keeps the dot after the number.
  EXPECT_NE(Submission->DocumentStream().find("&lt;audio src=&quot;02.&quot;/&gt;"), std::string::npos);
}

// Files read ahead for a message are what its Submit uploads; any other
// Submit, and any file that could not or may not be read ahead, reads the file
// in its turn.
TEST_P(SubmissionTest, FilesReadAheadGoOnlyWithTheirMessage) {
  struct TCase {
    const char* Name;
    std::string Before;  // the sound file when read ahead; empty: no file then
    std::int64_t SubmitSerial;
    std::uint64_t LimitAtSubmit;
    bool AheadTaken;  // the bytes read ahead are uploaded, not the file's later ones
  };
  // One byte over PrefetchLimit is just enough for the file not to be read ahead.
  const std::string big(TGatewaySubmission::PrefetchLimit + 1, 'b');
  const std::uint64_t limit = config::DefaultAttachmentLimit;
  const TCase cases[] = {
      {"its own message", "early", 9001, limit, true},
      {"another message", "early", 9002, limit, false},
      {"larger than what is read ahead", big, 9001, limit, false},
      {"missing when read ahead", "", 9001, limit, false},
      {"the limit changed meanwhile", "early", 9001, 3, false},
  };
  // The counter gives each case a file of its own and gateway serials that do not meet: 61 to 65
  // for the first Submit and 81 to 84 for the repeats.
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = Dir.Path() + "/ahead" + std::to_string(++n) + ".amr";
    if (!c.Before.empty()) WriteFile(path, c.Before);
    TFetchedMessage message = Message(Frame("", path, "t"));
    Submission->SetAttachmentLimit(limit);
    Submission->Prefetch(message);
    // Changing the file after Prefetch makes the source visible: "early" in the blob means the
    // bytes read ahead, "late" means the file as it is now.
    WriteFile(path, "late");
    Submission->SetAttachmentLimit(c.LimitAtSubmit);
    // What was read ahead is matched by the message's own serial, not by the gateway serial passed
    // to Submit, which differs from it in every case.
    message.Serial = c.SubmitSerial;
    Result = Submission->Submit(message, 60 + n, Settings);
    // With the limit at 3 the four bytes of "late" are refused. Had the bytes read ahead still
    // been used, the message would have gone through.
    if (c.LimitAtSubmit < 4) {
      EXPECT_EQ(Result.Outcome, TSubmitOutcome::Failed);
      continue;
    }
    ASSERT_EQ(Result.Outcome, TSubmitOutcome::Submitted);
    EXPECT_EQ(Blob(Pieces(Submission->Attachments()[0])[2]), c.AheadTaken ? c.Before : "late");
    // What was read ahead goes once: the same message submitted again reads anew.
    WriteFile(path, "again");
    Submission->SetAttachmentLimit(limit);
    ASSERT_EQ((Result = Submission->Submit(message, 80 + n, Settings)).Outcome, TSubmitOutcome::Submitted);
    EXPECT_EQ(Blob(Pieces(Submission->Attachments()[0])[2]), "again");
  }
}

TEST_P(SubmissionTest, FailingSendRowKeepsTheListRow) {
  ExecSql(World.Gateway, "drop table SM_Send_SM_List");
  ASSERT_EQ((Result = Submission->Submit(Message(Frame("", "", "hi")), 49, Settings)).Outcome, TSubmitOutcome::Failed);
  // The list row is written before the send row and is not withdrawn when the send row fails, so a
  // failed message can leave one behind.
  EXPECT_EQ(Rows("SM_MMS_List"), 1u);
  EXPECT_EQ(Result.FrameIndex, 1);
  EXPECT_NE(Result.LastStatement.find("SM_Send_SM_List"), std::string::npos);
  // LastStatement has the values filled in, so the failed row can be read from it.
  EXPECT_NE(Result.LastStatement.find("'MMS:49'"), std::string::npos);
  const auto display = Display();
  ASSERT_EQ(display.size(), 1u);
  EXPECT_EQ(UpToColon(display[0]), Red + "ZOLT彩信通道7发送线程3发送短信出错：");
  // The statement with its values goes to the file as a line of its own.
  EXPECT_TRUE(LogHoldsEntry(Result.LastStatement)) << LogFile();
}

TEST_P(SubmissionTest, FailingListRowWritesNoSendRow) {
  ExecSql(World.Gateway, "drop table SM_MMS_List");
  // What comes before the send row went with the list row, before its
  // outcome was known; the worker closes the journal's record afterwards.
  std::vector<int> orders;
  ASSERT_EQ((Result = Submission->Submit(Message(Frame("", "", "hi")), 50, Settings,
                                         [&](int order) { orders.push_back(order); }))
                .Outcome,
            TSubmitOutcome::Failed);
  // A call of the callback therefore does not prove that the list row was written.
  EXPECT_EQ(orders, std::vector<int>{2});
  EXPECT_EQ(Rows("SM_Send_SM_List"), 0u);
  EXPECT_NE(Result.LastStatement.find("SM_MMS_List"), std::string::npos);
  const auto display = Display();
  ASSERT_EQ(display.size(), 1u);
  EXPECT_EQ(UpToColon(display[0]), Red + "ZOLT彩信通道7发送线程3发送短信出错：");
  EXPECT_TRUE(LogHoldsEntry(Result.LastStatement)) << LogFile();
}

// A gateway server that drops the worker's connection: the outcome is failed
// and the worker learns that the connection is gone. A failure for another
// reason does not say so.
TEST_P(SubmissionTest, LostGatewayConnectionIsReported) {
  if (GetParam() != TBackend::PostgreSQL) GTEST_SKIP() << "only a server can drop a connection";
  const db::ConnectionString gateway(World.Gateway);
  // This ends the sessions on this test's own database while the submission object still holds its
  // connection, so the loss shows only at the next statement.
  ExecSql(std::getenv("MMSZOLT_PG_ADMIN"),
          "select pg_terminate_backend(pid) from pg_stat_activity where datname = '" + gateway.Get("Database") + "'");
  ASSERT_EQ((Result = Submission->Submit(Message(Frame("", "", "hi")), 51, Settings)).Outcome, TSubmitOutcome::Failed);
  EXPECT_TRUE(Result.GatewayConnectionLost);

  // The first connection is gone for good, so the second half needs a new one. There the missing
  // table makes the statement fail on a live connection, which must not be reported as a loss.
  db::Connection fresh(World.Gateway);
  fresh.Open();
  TGatewaySubmission second(fresh, Log, 7, 4);
  ExecSql(World.Gateway, "drop table SM_MMS_List");
  ASSERT_EQ((Result = second.Submit(Message(Frame("", "", "hi")), 52, Settings)).Outcome, TSubmitOutcome::Failed);
  EXPECT_FALSE(Result.GatewayConnectionLost);
}

INSTANTIATE_TEST_SUITE_P(Backends, SubmissionTest, testing::Values(TBackend::SQLite, TBackend::PostgreSQL),
                         BackendName);

}  // namespace
}  // namespace mmszolt::send
