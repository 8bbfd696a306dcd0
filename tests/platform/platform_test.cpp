// The portability layer: bytes pass unchanged through every file the system
// reads or writes, the two renames keep their promises, GBK names reach the file
// system with their Chinese characters, and MMSZOLT.ini saves over itself.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/filepath.h"
#include "config/config.h"
#include "config/ini.h"
#include "mmszolt/logsink.h"
#include "send/attachment.h"
#include "support/syscallfault.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>
#endif

namespace mmszolt {
namespace {

namespace fs = std::filesystem;

// A native path string of a std::filesystem path (UTF-8 on Windows).
std::string Native(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

fs::path FsPath(const std::string& native) { return fs::path(std::u8string(native.begin(), native.end())); }

// A fresh folder of the test's own, removed with everything in it.
class TScratch {
 public:
  TScratch() {
    static std::atomic<int> counter{0};
    Dir = fs::temp_directory_path() /
          ("mmszolt-platform-" + std::to_string(std::random_device{}()) + "-" + std::to_string(++counter));
    fs::create_directories(Dir);
  }
  ~TScratch() {
    std::error_code ignored;
    fs::remove_all(Dir, ignored);
  }
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;

  std::string Path() const { return Native(Dir); }
  std::string File(const std::string& name) const { return Path() + platform::PathSeparator + name; }
  std::size_t Entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(Dir), {})); }

  fs::path Dir;
};

std::string ReadAll(const std::string& path) {
  const platform::TReadResult file = platform::ReadWholeFile(path, 1 << 20);
  EXPECT_EQ(file.Fault, platform::TReadFault::None) << path << ": " << file.Error.message();
  return file.Bytes;
}

void WriteAll(const std::string& path, const std::string& bytes) {
  ASSERT_FALSE(platform::WriteWholeFile(path, bytes)) << path;
}

// Bytes that a text-mode file would change: the end-of-file mark 0x1A (a read
// stops there), NUL, CR LF and a bare LF (line ends translated), high bytes.
const std::string Awkward(
    "\x1A"
    "a\0b\r\nc\nd\r\xB4\xBA\xFF\x80\x1A",
    15);

TEST(Platform, BytesRoundTripUnchanged) {
  const struct {
    const char* Name;
    std::function<std::string(const std::string& path)> RoundTrip;
    std::string Expected = Awkward;
  } cases[] = {
      {"write, read",
       [](const std::string& path) {
         WriteAll(path, Awkward);
         return ReadAll(path);
       }},
      {"two appends, read",
       [](const std::string& path) {
         for (const std::string& half : {Awkward.substr(0, 7), Awkward.substr(7)}) {
           std::error_code error;
           platform::TFile file = platform::OpenForAppend(path, error);
           EXPECT_TRUE(file.IsOpen()) << error.message();
           EXPECT_FALSE(platform::WriteAll(file.Descriptor(), half));
           EXPECT_FALSE(platform::FlushToDisk(file.Descriptor()));
           EXPECT_FALSE(file.Close());
         }
         return ReadAll(path);
       }},
      {"write, attachment reader",
       [](const std::string& path) {
         WriteAll(path, Awkward);
         return send::ReadAttachmentFile(path, Awkward.size());
       }},
      // The log writes each line break as CR LF and a continuation line's
      // stamp and "| "; the other bytes stay.
      {"log line",
       [](const std::string& path) {
         TManualClock clock;
         clock.SetLocal({2012, 6, 28, 9, 30, 15, 0});
         TLogSink sink(clock);
         sink.FileWriter.LogDir = fs::path(path).parent_path().string();
         sink.FileWriter.KeepCurrentName = true;
         sink.FileWriter.MaxLines = 100;
         sink.FileWriter.RollOver();  // opens SmsService.log
         sink.LogToFile(Awkward);
         std::string line = ReadAll(sink.FileWriter.LiveName());
         EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
         const std::string stamp = "[2012-06-28 09:30:15] ";
         for (std::size_t at; (at = line.find(stamp)) != std::string::npos;) line.erase(at, stamp.size());
         return line.substr(0, line.size() - 2);
       },
       std::string("\x1A"
                   "a\0b\r\n| c\r\n| d\r\n| \xB4\xBA\xFF\x80\x1A",
                   23)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TScratch dir;
    EXPECT_EQ(c.RoundTrip(dir.File("bytes.bin")), c.Expected);
  }
}

// A file that holds more than its size said when it was opened (one that grows
// while it is read; /proc's files say 0 and hold more) is read to the limit
// and no further, and is then too large.
TEST(Platform, FileGrownPastTheLimitIsTooLarge) {
#ifndef __linux__
  GTEST_SKIP() << "no file here says less than it holds";
#else
  const std::string path = "/proc/self/status";
  const platform::TReadResult whole = platform::ReadWholeFile(path, 1 << 20);
  ASSERT_EQ(whole.Fault, platform::TReadFault::None) << whole.Error.message();
  ASSERT_EQ(whole.Size, 0) << "the file says how large it is";
  ASSERT_GT(whole.Bytes.size(), 100u);
  const platform::TReadResult cut = platform::ReadWholeFile(path, 100);
  EXPECT_EQ(cut.Fault, platform::TReadFault::TooLarge) << cut.Bytes.size() << " bytes read";
  EXPECT_TRUE(cut.Bytes.empty());
  try {
    send::ReadAttachmentFile(path, 100);
    ADD_FAILURE() << "read past the limit";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("larger than the attachment limit of 100 bytes"), std::string::npos)
        << e.what();
  }
#endif
}

// An INI value holds any byte but CR and LF; the file's CR LF line ends stay.
TEST(Platform, IniFileRoundTripsItsBytes) {
  const TScratch dir;
  const std::string path = dir.File("MMSZOLT.ini");
  const std::string value(
      "\x1A"
      "a\0b\xB4\xBA\xFF\x80\x1A",
      9);
  config::TIniFile ini(path);
  ini.WriteString("PipeSet1", "PipeName", value);
  ini.WriteString("PipeSet1", "PipeNO", "1");
  ini.UpdateFile();
  EXPECT_EQ(ReadAll(path), "[PipeSet1]\r\nPipeName=" + value + "\r\nPipeNO=1\r\n");
  config::TIniFile again(path);
  again.Read();
  EXPECT_EQ(again.ReadValue("PipeSet1", "PipeName"), value);
  EXPECT_EQ(again.ReadValue("PipeSet1", "PipeNO"), "1");
}

// The second save replaces the file the first one made (on Windows a plain
// rename refuses an existing target), and leaves no temporary file.
TEST(Platform, ConfigurationSavesOverItsOwnFile) {
  const TScratch dir;
  const std::string path = dir.File("MMSZOLT.ini");
  {
    config::TMMSZOLTConfig store(path);
    config::TMMSZOLTSetItem& item = *store.Pipes.Add();
    item.PipeNO = 3;
    item.PipeName = "一号通道";
    item.ConnStr = "Provider=SQLite;Data Source=gateway.db";
    store.Save();
    item.PipeName = "二号通道";
    store.Pipes.Add()->PipeNO = 5;
    store.Save();
  }
  const config::TMMSZOLTConfig store(path);
  ASSERT_EQ(store.Pipes.Count(), 2u);
  EXPECT_EQ(store.Pipes.GetItem(0)->PipeName, "二号通道");
  EXPECT_EQ(store.Pipes.GetItem(0)->ConnStr, "Provider=SQLite;Data Source=gateway.db");
  EXPECT_EQ(store.Pipes.GetItem(1)->PipeNO, 5);
  EXPECT_EQ(dir.Entries(), 1u);
}

TEST(Platform, RenamesReplaceOnlyWhenAsked) {
  const struct {
    const char* Name;
    bool TargetExists;
    bool Replace;
    bool Moves;
  } cases[] = {
      {"no-replace over a file", true, false, false},
      {"no-replace to a free name", false, false, true},
      {"replace over a file", true, true, true},
      {"replace to a free name", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TScratch dir;
    const std::string from = dir.File("live.log"), to = dir.File("archive.log");
    WriteAll(from, "new");
    if (c.TargetExists) WriteAll(to, "old");
    const std::error_code error = c.Replace ? platform::RenameReplace(from, to) : platform::RenameNoReplace(from, to);
    EXPECT_EQ(!error, c.Moves) << error.message();
    EXPECT_EQ(ReadAll(to), c.Moves ? "new" : "old");
    EXPECT_EQ(platform::Exists(from), !c.Moves);
    if (!c.Moves) {
      EXPECT_EQ(ReadAll(from), "new");
    }
  }
}

// A file system without RENAME_NOREPLACE (renameat2 says EINVAL, as on some
// network and FUSE file systems; here the kernel is made to say it): the
// no-replace rename still never replaces, and still moves to a free name.
TEST(Platform, NoReplaceRenameWithoutKernelSupportStillNeverReplaces) {
#ifndef MMSZOLT_SYSCALL_FAULTS
  GTEST_SKIP() << "renameat2 cannot be made to fail on this platform";
#else
  for (const bool targetExists : {true, false}) {
    SCOPED_TRACE(targetExists ? "over a file" : "to a free name");
    const TScratch dir;
    const std::string from = dir.File("live.log"), to = dir.File("archive.log");
    WriteAll(from, "new");
    if (targetExists) WriteAll(to, "old");
    std::error_code error;
    bool refused = false;
    const bool injected = test::RunWithFailingSyscall(SYS_renameat2, EINVAL, [&] {
      refused =
          ::syscall(SYS_renameat2, AT_FDCWD, "/nonexistent-a", AT_FDCWD, "/nonexistent-b", 0) != 0 && errno == EINVAL;
      error = platform::RenameNoReplace(from, to);
    });
    if (!injected) GTEST_SKIP() << "the kernel refuses a seccomp filter here";
    ASSERT_TRUE(refused) << "renameat2 was not refused";
    EXPECT_EQ(!error, !targetExists) << error.message();
    EXPECT_EQ(ReadAll(to), targetExists ? "old" : "new");
    EXPECT_EQ(platform::Exists(from), targetExists);
  }
#endif
}

// GBK names (the literals here are GBK bytes) reach the file system spelled
// with their characters: a folder made, a file written, read and renamed, and
// a log folder made by the log's roll-over.
TEST(Platform, ChineseNamesWork) {
  if (FileSystemCodeset() != "UTF-8") GTEST_SKIP() << "file names here are " << FileSystemCodeset();
  const TScratch dir;
  const std::string sep(1, platform::PathSeparator);
  const std::string folder = FileSystemPath(dir.Path() + sep + "彩信附件");
  ASSERT_FALSE(platform::MakeFolder(folder));
  EXPECT_TRUE(platform::IsFolder(folder));
  EXPECT_TRUE(fs::is_directory(dir.Dir / u8"彩信附件"));

  const std::string file = FileSystemPath(dir.Path() + sep + "彩信附件" + sep + "春节.txt");
  WriteAll(file, Awkward);
  EXPECT_EQ(ReadAll(file), Awkward);
  EXPECT_EQ(send::ReadAttachmentFile(dir.Path() + sep + "彩信附件" + sep + "春节.txt", 1024), Awkward);
  const std::string renamed = FileSystemPath(dir.Path() + sep + "彩信附件" + sep + "元宵.txt");
  ASSERT_FALSE(platform::RenameNoReplace(file, renamed));
  EXPECT_FALSE(platform::Exists(file));
  EXPECT_TRUE(fs::exists(dir.Dir / u8"彩信附件" / u8"元宵.txt"));
  WriteAll(file, "again");
  ASSERT_FALSE(platform::RenameReplace(file, renamed));
  EXPECT_EQ(ReadAll(renamed), "again");

  TManualClock clock;
  TLogSink sink(clock);
  sink.FileWriter.LogDir = dir.Path() + sep + "日志";
  sink.FileWriter.KeepCurrentName = true;
  sink.FileWriter.MaxLines = 100;
  sink.FileWriter.RollOver();  // makes the folder and opens SmsService.log
  sink.LogToFile("第一行");
  EXPECT_FALSE(sink.FileWriter.OpenFailed);
  EXPECT_TRUE(fs::exists(dir.Dir / u8"日志" / "SmsService.log"));
}

// GBK<->UTF-8 for the screen: what is no text of the source, or has no code in
// the target, is one '?' per character (code page 936 on its own would give
// 0xFF a private-use character, and look-alikes for some characters).
TEST(Platform, GbkUtf8Conversions) {
  struct TCase {
    std::string Gbk, Utf8;
  };
  const TCase bothWays[] = {
      {"", ""},
      {"Provider=SQLite;Data Source=a.db", "Provider=SQLite;Data Source=a.db"},
      {"ZOLT彩信通道1发送线程2", U8(u8"ZOLT彩信通道1发送线程2")},
  };
  const TCase fromGbk[] = {
      {"ab\xCC", "ab?"},  // a lone lead byte at the end
      {"a\xFF"
       "b",
       "a?b"},  // a byte GBK does not use
  };
  const TCase toGbk[] = {
      {"a?b",
       "a\xF0\x9F\x98\x80"
       "b"},                // no GBK code, however long its UTF-8 form
      {"a?", "a\xE6\x8F"},  // cut off
      {"?x", "\x80x"},
      {"?", U8(u8"\u00B5")},  // no look-alike
  };
  for (const auto& c : bothWays) {
    EXPECT_EQ(platform::GbkToUtf8(c.Gbk), c.Utf8) << c.Utf8;
    EXPECT_EQ(platform::Utf8ToGbk(c.Utf8), c.Gbk) << c.Utf8;
  }
  for (const auto& c : fromGbk) EXPECT_EQ(platform::GbkToUtf8(c.Gbk), c.Utf8) << c.Utf8;
  for (const auto& c : toGbk) EXPECT_EQ(platform::Utf8ToGbk(c.Utf8), c.Gbk) << c.Gbk;
}

// The test is linked statically: its executable is the module holding the code.
TEST(Platform, ProgramFolders) {
  const std::string exe = platform::ExecutableDir(), module = platform::ModuleDir();
  const std::string name = platform::PathSeparator == '/' ? "platform_test" : "platform_test.exe";
  EXPECT_TRUE(platform::Exists(exe + platform::PathSeparator + name)) << exe;
  EXPECT_TRUE(fs::equivalent(FsPath(exe), FsPath(module))) << exe << " " << module;
}

// Threads asking at once all see the socket library started (on Windows the
// first of them starts it) and get the same dotted address, or all none.
TEST(Platform, LocalAddressFromManyThreads) {
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (std::string& s : seen) threads.emplace_back([&s] { s = platform::LocalIPv4Address(); });
  for (std::thread& t : threads) t.join();
  const std::string address = platform::LocalIPv4Address();
  for (const std::string& s : seen) EXPECT_EQ(s, address);
  if (address.empty()) return;
  int parts[4] = {-1, -1, -1, -1};
  char tail = 0;
  EXPECT_EQ(std::sscanf(address.c_str(), "%d.%d.%d.%d%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail), 4)
      << address;
  for (int part : parts) EXPECT_TRUE(part >= 0 && part <= 255) << address;
#ifndef _WIN32
  // The same address as the resolver's own text of it, in its byte order.
  char name[256] = {};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  ASSERT_EQ(::getaddrinfo(name, nullptr, &hints, &found), 0);
  char text[INET_ADDRSTRLEN] = {};
  ASSERT_NE(::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text),
            nullptr);
  ::freeaddrinfo(found);
  EXPECT_EQ(address, text);
#endif
}

}  // namespace
}  // namespace mmszolt
