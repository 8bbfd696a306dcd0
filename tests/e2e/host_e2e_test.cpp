// Runs the built mmszolt-host as a user would: its own copy beside the plug-in
// and an MMSZOLT.ini in a temporary directory, real service and gateway
// databases, a stop by SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "config/config.h"
#include "e2e/hostprocess.h"
#include "support/testdb.h"

namespace mmszolt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using e2e::BuildDir;
using e2e::InstallHost;
using e2e::THostProcess;
using test::QuerySql;

// A file that cannot be opened gives an empty string, not an error, so a missing output or log
// shows up as a failed content check. Binary mode keeps the bytes, including \r\n, as they are.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the next line runs. Existing content is replaced.
void WriteFile(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Reads the first column of the first row. No row or an SQL NULL counts as 0; the optional is
// tested before it is dereferenced.
std::int64_t Count(const std::string& connStr, const std::string& sql) {
  const auto rows = QuerySql(connStr, sql);
  return rows.empty() || !rows[0][0] ? 0 : std::stoll(*rows[0][0]);
}

// Builds a single frame in the message syntax, each tag starting with \r and ending with $. For
// a.png, b.amr and hi the result is \r$framesep$\r$frameimage:a.png$\r$framesound:b.amr$\rhi.
std::string Frame(const std::string& image, const std::string& sound, const std::string& text) {
  return "\r$framesep$\r$frameimage:" + image + "$\r$framesound:" + sound + "$\r" + text;
}

// The content document the gateway must hold for a frame of image, sound and text.
std::string ExpectedDocument(const std::string& sendSerial, const std::string& imageBlob, const std::string& soundBlob,
                             const std::string& text) {
  // The SMIL is XML carried as text inside XML, hence the escaped markup. Image and sound are
  // parts 01 and 02 with empty Content and a blob number; the text is part 03, inline with BlobID
  // 0. The text goes in unchanged, so the caller must pass it already escaped.
  return "<MMSContent>\r\n<SerialNo>" + sendSerial +
         "</SerialNo>\r\n"
         "<SmilContent>&lt;?xml version=&quot;1.0&quot; encoding=&quot;utf-8&quot;?&gt;\r\n"
         "&lt;!DOCTYPE smil PUBLIC &quot;-//W3C//DTD SMIL 2.0//EN&quot; "
         "&quot;http://www.w3.org/2001/SMIL20/SMIL20.dtd&quot;&gt;\r\n"
         "&lt;smil  xmlns=&quot;http://www.w3.org/2001/SMIL20/Language&quot;&gt;\r\n"
         "&lt;head&gt;\r\n&lt;layout&gt;\r\n"
         "&lt;region id=&quot;text_region&quot; top=&quot;128&quot; /&gt;\r\n"
         "&lt;region id=&quot;pic_region&quot; top=&quot;0&quot; /&gt;\r\n"
         "&lt;/layout&gt;\r\n&lt;/head&gt;\r\n&lt;body&gt;\r\n"
         "&lt;par dur=&quot;10s&quot;&gt;\r\n"
         "&lt;img src=&quot;01.png&quot; region=&quot;pic_region&quot;/&gt;\r\n"
         "&lt;audio src=&quot;02.amr&quot;/&gt;\r\n"
         "&lt;text src=&quot;03.txt&quot; region=&quot;text_region&quot;/&gt;\r\n"
         "&lt;/par&gt;\r\n"
         "&lt;/body&gt;\r\n&lt;/smil&gt;</SmilContent>\r\n"
         "<SubContent>\r\n<ContentID>01</ContentID>\r\n<ContentType>png</ContentType>\r\n<Content></Content>\r\n"
         "<BlobID>" +
         imageBlob +
         "</BlobID>\r\n</SubContent>\r\n"
         "<SubContent>\r\n<ContentID>02</ContentID>\r\n<ContentType>amr</ContentType>\r\n<Content></Content>\r\n"
         "<BlobID>" +
         soundBlob +
         "</BlobID>\r\n</SubContent>\r\n"
         "<SubContent>\r\n<ContentID>03</ContentID>\r\n<ContentType>txt</ContentType>\r\n<Content>" +
         text + "</Content>\r\n<BlobID>0</BlobID>\r\n</SubContent>\r\n</MMSContent>\r\n";
}

using test::TBackend;

// Holds no state of its own and just carries the backend parameter; the test body builds its
// databases and directory afresh for each backend.
class HostEndToEnd : public ::testing::TestWithParam<TBackend> {};

// Queues 31 messages, lets the host work until the queue is drained and the refusals are handed
// back, stops it, then compares archive, gateway tables, failure reports and log with what was
// predicted while queueing.
TEST_P(HostEndToEnd, EveryMessageEndsOnceAndFailuresComeBack) {
  test::TTempDir tmp;
  fs::create_directories(tmp.File("db"));
  const std::optional<test::TTestWorld> world = test::MakeWorld(GetParam(), tmp.File("db"));
  // The world is an optional, so this check has to stand before the first use of world->.
  MMSZOLT_REQUIRE_PG(world);
  // The MariaDB backend takes its gateway script from the oracle directory; whatever is neither
  // SQLite nor MariaDB takes the postgresql one.
  const std::string backendDir = GetParam() == TBackend::SQLite        ? "sqlite"
                                 : GetParam() == TBackend::OdbcMariaDB ? "oracle"
                                                                       : "postgresql";
  std::string demo = ReadFile(fs::path(test::SourceDir()) / "sql" / backendDir / "demo_gateway.sql");
  // The Oracle file is one trigger closed by SQL*Plus's "/" line, which is no SQL.
  if (GetParam() == TBackend::OdbcMariaDB) demo = demo.substr(0, demo.rfind("\n/"));
  // Loaded before the host starts, so that the demo gateway's behaviour already applies to the
  // first submission.
  test::ExecSql(world->Gateway, demo);
  const fs::path bin = InstallHost(tmp);

  // The fixture message: one frame of image, sound and a text with markup characters.
  const std::string image("PNG\0image\xff", 10);
  // The explicit lengths keep the zero byte inside both strings. Here the 8 bytes are #!AMR, a
  // newline, a zero and a one; built as a plain C string it would stop after 6.
  const std::string sound("#!AMR\n\0\x01", 8);
  WriteFile(tmp.File("a.png"), image);
  WriteFile(tmp.File("b.amr"), sound);
  test::TPendingMms fixture;
  fixture.SerialNo = 1001;
  fixture.Content = Frame(tmp.File("a.png"), tmp.File("b.amr"), "你好<世界>");
  test::AddPendingMms(world->Service, fixture);
  // The predicted outcomes. The first two sets hold serial numbers, but refused holds mobile
  // numbers, because the failure reports are compared by Mobile.
  std::set<std::string> expectSent{"1001"}, expectEmpty, refused;
  // Serials run from 2000 to 2029 and carriers cycle through 0, 1 and 2. The first three get a
  // refused number, the last two have no frame. With the fixture that makes 29 messages to send
  // and 2 empty ones.
  for (int i = 0; i < 30; ++i) {
    test::TPendingMms m;
    m.SerialNo = 2000 + i;
    m.Carrier = i % 3;
    m.Mobile = "1380000" + std::to_string(1000 + i);
    m.Content = test::TextFrame("message " + std::to_string(i));
    if (i < 3) {
      m.Mobile = "1990000" + std::to_string(1000 + i);  // refused by the demo gateway
      // A refused message still enters expectSent below: it is submitted and archived like the
      // others, and the refusal comes back later as a failure report.
      refused.insert(m.Mobile);
    }
    if (i >= 28) m.Content = "no frame here";
    test::AddPendingMms(world->Service, m);
    (i >= 28 ? expectEmpty : expectSent).insert(std::to_string(2000 + i));
  }

  config::TMMSZOLTConfig ini((bin / "MMSZOLT.ini").string());
  auto* pipe = ini.Pipes.Add();
  pipe->PipeNO = 1;
  pipe->PipeName = "e2e";
  pipe->ConnStr = world->Gateway;
  // Both halves are needed: sending drains the queue, and failure processing marks the refused
  // rows DONE. The wait loop below depends on both.
  pipe->UseSend = pipe->ProcessFail = true;
  // Two workers take from the same queue, which gives the sent-once checks their point. The log
  // checks at the end look for worker 1 and worker 2 by number.
  pipe->SendThreadCnt = 2;
  // The messages use three carrier values, so the channel is opened for all three carriers.
  pipe->SendMobile = pipe->SendUnicome = pipe->SendTelecom = true;
  pipe->ScanSendSep = 1;
  pipe->FetchCnt = 10;
  pipe->QueueLength = 50000;
  // Expected back in Pad3 of every row in the gateway's send list.
  pipe->SpecialCode = "07";
  pipe->ValidDay = 3;
  pipe->SpStatus = true;
  // Has to be saved before the host starts, since the settings reach the host through this file.
  ini.Save();

  THostProcess host(bin / "mmszolt-host",
                    {"run", "--service", world->Service, "--log-dir", tmp.File("Log"), "--user", "tester"},
                    tmp.File("host.out"));
  const auto deadline = steady_clock::now() + seconds(120);
  bool done = false;
  // Also ends when the host exits by itself, so a crash is reported at once with its output
  // instead of after 120 seconds.
  while (!done && steady_clock::now() < deadline && host.Running()) {
    std::this_thread::sleep_for(milliseconds(200));
    // An empty queue alone is not enough: the three refusals come back after their messages have
    // left states 0 and 1. Stopping on the first condition could end the host before they are
    // reported.
    done = Count(world->Service, "select count(*) from t_mms_send where l_state in (0, 1)") == 0 &&
           Count(world->Gateway, "select count(*) from sm_unsent_sm_list where pad5 = 'DONE'") == 3;
  }
  const std::string output = ReadFile(tmp.File("host.out"));
  ASSERT_TRUE(done) << output;
  // The databases and the log are examined after the host has ended, so nothing changes under the
  // checks and the workers' exit lines are already written.
  host.Signal(SIGTERM);
  EXPECT_EQ(host.Wait(), 0) << ReadFile(tmp.File("host.out"));
  EXPECT_NE(ReadFile(tmp.File("host.out")).find("stopped"), std::string::npos);

  // Every message archived exactly once; those with frames sent once each.
  std::map<std::string, test::TArchiveRow> archived;
  for (const auto& row : test::ReadArchive(world->Service)) {
    // emplace keeps the first row and returns false for a serial it already holds, which exposes a
    // message archived twice.
    EXPECT_TRUE(archived.emplace(row.Serial, row).second) << "archived twice: " << row.Serial;
    EXPECT_EQ(row.User, "tester");
  }
  // 29 sent and 2 empty make 31. The size is compared before the loops below, because archived[s]
  // would add a default row for a missing serial.
  EXPECT_EQ(archived.size(), expectSent.size() + expectEmpty.size());
  for (const auto& s : expectSent) EXPECT_EQ(archived[s].SpStatus, "0") << s;
  for (const auto& s : expectEmpty) EXPECT_EQ(archived[s].SpStatus, "1") << s;
  EXPECT_TRUE(test::ReadResends(world->Service).empty());
  const auto sends = QuerySql(world->Gateway, "select SMContent, Pad3, Pad4 from SM_Send_SM_List");
  std::set<std::string> contents;
  for (const auto& r : sends) {
    // The content names the message's send serial, as the check further down shows, so a repeated
    // value means a second submission of the same message.
    EXPECT_TRUE(contents.insert(r[0].value_or("")).second) << "sent twice: " << r[0].value_or("");
    EXPECT_EQ(r[1].value_or(""), "07");
  }
  // The three refused messages count here too, so 29 different contents are expected.
  EXPECT_EQ(contents.size(), expectSent.size());
  for (const auto& s : expectSent) EXPECT_EQ(contents.count("MMS:" + archived[s].SendSerial), 1u) << s;

  // The fixture's content document, byte for byte.
  const std::string sendSerial = archived["1001"].SendSerial;
  const auto blobs = QuerySql(world->Gateway, "select SerialNo, Content from SM_MMS_Blob");
  std::string imageBlob, soundBlob;
  for (const auto& b : blobs) {
    // The blob numbers are not known beforehand, so they are found by comparing the stored bytes
    // with the fixture. This also proves that the zero bytes survived storage.
    if (b[1] == image) imageBlob = *b[0];
    if (b[1] == sound) soundBlob = *b[0];
  }
  const auto docs = test::QuerySqlArgs(world->Gateway, "select LargeContent from SM_MMS_List where SerialNo = $1",
                                       {test::Text(sendSerial)});
  // Fatal, because the next line reads docs[0].
  ASSERT_EQ(docs.size(), 1u);
  // The fixture's text was queued with bare angle brackets and must arrive escaped once, as &lt;
  // and &gt;.
  EXPECT_EQ(docs[0][0].value_or(""), ExpectedDocument(sendSerial, imageBlob, soundBlob, "你好&lt;世界&gt;"));

  // Refused sends came back through doFail and are marked done.
  std::set<std::string> reported;
  for (const auto& f : test::ReadFailReports(world->Service)) {
    EXPECT_EQ(f.Package, "pkg_sms_up");
    reported.insert(f.Mobile);
  }
  // Comparing whole sets catches a missing report as well as one for a number that was not
  // refused. Two reports for the same number would look like one.
  EXPECT_EQ(reported, refused);

  // The log file holds the run's stamped lines.
  const std::string log = ReadFile(tmp.File("Log/SmsService.log"));
  // Looks for a stamp of the form [2001-02-03 04:05:06] followed by a space.
  EXPECT_TRUE(std::regex_search(log, std::regex("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] ")));
  EXPECT_NE(log.find("ZOLT彩信通道1发送线程1开始运行\r\n"), std::string::npos);
  // An exit line is written as a worker stops, so this one shows that SIGTERM let the threads
  // finish. The \r\n is part of the expected text.
  EXPECT_NE(log.find("ZOLT彩信通道1发送线程2退出\r\n"), std::string::npos);
  EXPECT_NE(log.find("[ZOLT彩信通道1接收线程]退出\r\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Backends, HostEndToEnd, ::testing::ValuesIn(test::AllBackends()), test::BackendName);

// Runs the host once per case and checks exit code and message. Arguments that cannot be
// understood give 64; a well-formed command that then fails gives 1.
TEST(HostCommandLine, MistakesGetOneClearLine) {
  ::unsetenv("DISPLAY");
  test::TTempDir tmp;
  const fs::path bin = InstallHost(tmp);
  fs::create_directories(tmp.File("full"));
  // One file is enough to make the directory non-empty for the demo case.
  WriteFile(tmp.File("full/x"), "x");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string says;
    // Text that must not appear in the output. It is used where the connection string holds a
    // password: the message may name the unknown provider but must not echo the password.
    std::string neverSays;
  } cases[] = {
      {{"run", "--service", "Provider=SQLite;Data Source=x.db", "--bogus"}, 64, "unknown option --bogus", ""},
      {{"run"}, 64, "run needs --service", ""},
      {{"frobnicate"}, 64, "unknown command frobnicate", ""},
      {{"run", "--service", "Provider=Nope;Password=hunter2"}, 1, "Nope", "hunter2"},
      {{"run", "--service", "no equals sign"}, 1, "mmszolt-host:", ""},
      {{"run", "--service", "Provider=SQLite;Data Source=" + tmp.File("missing/dir/x.db")}, 1, "service database", ""},
      {{"run", "--service", "Provider=SQLite;Data Source=x.db", "--for", "soon"}, 64, "--for", ""},
      {{"demo", tmp.File("full")}, 1, "not empty", ""},
      {{"config"}, 1, "X display", ""},  // the test runs without DISPLAY
  };
  for (const Case& c : cases) {
    THostProcess host(bin / "mmszolt-host", c.args, tmp.File("out"));
    // Waiting comes first, because the output is complete only once the host has ended.
    EXPECT_EQ(host.Wait(), c.code) << c.args[0] << " " << (c.args.size() > 2 ? c.args[2] : "");
    const std::string out = ReadFile(tmp.File("out"));
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    if (!c.neverSays.empty()) {
      EXPECT_EQ(out.find(c.neverSays), std::string::npos) << out;
    }
  }

  // A host whose plug-in is not beside it.
  test::TTempDir bare;
  // Uses a directory of its own, since the one above already has the plug-in beside the host.
  const fs::path alone = InstallHost(bare, false);
  THostProcess host(alone / "mmszolt-host", {"run", "--service", "Provider=SQLite;Data Source=x.db"}, bare.File("out"));
  EXPECT_EQ(host.Wait(), 1);
  EXPECT_NE(ReadFile(bare.File("out")).find("plug-in not found"), std::string::npos);
}

// MMSZOLT.ini that is no INI file: the host starts, runs without channels
// and stops; the plug-in's red line names the file and says why. A FIFO must
// not hang the start, a link to /dev/zero must not be read.
TEST(HostBadIni, RunsWithoutChannelsAndSaysWhy) {
  test::TTempDir tmp;
  fs::create_directories(tmp.File("db"));
  const test::TTestWorld world = test::MakeSqliteWorld(tmp.File("db"));
  std::string garbage;
  // Repeatable bytes, the same on every run. As 7919 is odd, each stretch of 256 steps yields
  // every byte value once, zero included; the sequence starts 0, 239, 222.
  for (int i = 0; i < 5000; ++i) garbage += static_cast<char>((i * 7919) % 256);
  const struct {
    const char* Name;
    // Creates the bad file at the given path. Nothing may exist there yet, or making the
    // directory, FIFO or link fails; that is why each case installs the host into a fresh
    // directory.
    std::function<void(const fs::path&)> Make;
    std::string Reason;
  } cases[] = {
      {"directory", [](const fs::path& p) { fs::create_directory(p); }, "是一个目录"},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "不是普通文件"},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "不是普通文件"},
      {"dangling link", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "gone.ini", p); },
       "链接指向的文件不存在"},
      {"random bytes", [&](const fs::path& p) { WriteFile(p, garbage); }, "没有通道配置节"},
      {"huge",
       [](const fs::path& p) {
         // Starts with a proper section header, so the refusal must come from the size and not
         // from a missing channel section. The file is then stretched with zero bytes to 64 MiB.
         WriteFile(p, "[PipeSet1]\r\n");
         fs::resize_file(p, 64u << 20);
       },
       "超过上限"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TTempDir dir;
    const fs::path bin = InstallHost(dir);
    const fs::path ini = bin / "MMSZOLT.ini";
    c.Make(ini);
    // The host ends by itself after the given time, so no signal is needed.
    THostProcess host(bin / "mmszolt-host", {"run", "--service", world.Service, "--for", "1"}, dir.File("out"));
    // Polls with a deadline far beyond the one second asked for, so a host stuck on the FIFO fails
    // this case instead of blocking the whole test.
    const auto deadline = steady_clock::now() + seconds(60);
    while (host.Running() && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(50));
    ASSERT_FALSE(host.Running()) << "the host hangs";
    // A bad INI file is reported but is not a failed start, so the exit code stays 0.
    EXPECT_EQ(host.Wait(), 0);
    const std::string out = ReadFile(dir.File("out"));
    EXPECT_NE(out.find("channels: none"), std::string::npos) << out;
    EXPECT_NE(out.find(ini.string()), std::string::npos) << out;
    // No --log-dir is passed here, so the log is expected in Log beside the host.
    const std::string log = ReadFile(bin / "Log" / "SmsService.log");
    EXPECT_NE(log.find(ini.string()), std::string::npos) << log;
    EXPECT_NE(log.find(c.Reason), std::string::npos) << log;
  }
}

// A channel whose workers have all ended (its gateway cannot be opened) is
// named in the host's status line while the other channel goes on; the count
// says what it counts.
TEST(HostStatus, NamesChannelsWhoseWorkersHaveEnded) {
  test::TTempDir tmp;
  fs::create_directories(tmp.File("db"));
  const test::TTestWorld world = test::MakeSqliteWorld(tmp.File("db"));
  const fs::path bin = InstallHost(tmp);
  const std::string unreachable = "Provider=SQLite;Data Source=" + tmp.File("missing/gateway.db");
  config::TMMSZOLTConfig ini((bin / "MMSZOLT.ini").string());
  const struct {
    std::int32_t PipeNO;
    std::string Gateway;
    bool Send, Fail;
  } channels[] = {{1, unreachable, true, false}, {2, world.Gateway, true, false}, {3, unreachable, false, true}};
  for (const auto& c : channels) {
    auto* pipe = ini.Pipes.Add();
    pipe->PipeNO = c.PipeNO;
    pipe->ConnStr = c.Gateway;
    pipe->UseSend = c.Send;
    pipe->ProcessFail = c.Fail;
    pipe->SendThreadCnt = 1;
    pipe->SendMobile = pipe->SendUnicome = pipe->SendTelecom = true;
    pipe->FetchCnt = 10;
  }
  ini.Save();

  THostProcess host(bin / "mmszolt-host", {"run", "--service", world.Service, "--for", "5"}, tmp.File("out"));
  EXPECT_EQ(host.Wait(), 0);
  const std::string out = ReadFile(tmp.File("out"));
  // The status line shows each channel's workers; a red line names each
  // channel whose workers have all ended, with its last error.
  EXPECT_NE(out.find(" processed 0 (0/min), failure reports 0 | 1: send 0/1 | 2: send 1/1 | 3: report 0/1\n"),
            std::string::npos)
      << out;
  const std::string gone = "missing/gateway.db\" does not exist\n";
  const std::size_t send = out.find("channel 1: every send worker has ended; last error: [");
  ASSERT_NE(send, std::string::npos) << out;
  EXPECT_EQ(out.find('\n', send) + 1, out.find(gone, send) + gone.size()) << out;
  const std::size_t report = out.find("channel 3: the failure-report worker has ended; last error: [");
  ASSERT_NE(report, std::string::npos) << out;
  EXPECT_EQ(out.find('\n', report) + 1, out.find(gone, report) + gone.size()) << out;
  EXPECT_EQ(out.find("channel 2: every"), std::string::npos) << out;
  EXPECT_EQ(out.find("channel 2 cannot"), std::string::npos) << out;
  EXPECT_EQ(out.find("sent "), std::string::npos) << out;
}

// Runs the host straight from the build directory and gives it a target that does not exist yet,
// so the demo has to create its world itself.
TEST(HostDemo, RunsToTheEndAndSaysWhatHappened) {
  test::TTempDir tmp;
  const fs::path build = BuildDir();
  THostProcess demo(build / "mmszolt-host", {"demo", tmp.File("world")}, tmp.File("out"));
  // The output is read before the exit code is asserted, so a failed run prints what the host
  // said.
  const int code = demo.Wait();
  const std::string out = ReadFile(tmp.File("out"));
  ASSERT_EQ(code, 0) << out;
  EXPECT_NE(out.find("archived:"), std::string::npos) << out;
  EXPECT_NE(out.find("marked DONE: 15"), std::string::npos) << out;
  // The messages whose picture is missing are given up by the service database.
  EXPECT_NE(out.find("given up after 3 hand-backs: 5"), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(tmp.File("world/content-document.xml")));
  EXPECT_TRUE(fs::exists(tmp.File("world/Log/SmsService.log")));
}

}  // namespace
}  // namespace mmszolt
