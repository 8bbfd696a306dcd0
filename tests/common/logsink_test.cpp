/*
 * Runs a TLogSink against real files in a temporary folder, under a clock that moves only when a
 * test moves it, so that time stamps and file names can be compared exactly. A test sets the
 * fields of FileWriter to choose between rolling over by line count and by day, logs some entries,
 * then compares the file bytes, the queue and the writer's counters. LogInfo and LogError both
 * queue and write an entry, while LogToFile only writes it. The last two tests log from several
 * threads at once.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "mmszolt/logsink.h"
#include "support/files.h"

namespace mmszolt {
namespace {

namespace fs = std::filesystem;

using test::ReadBytes;

std::vector<fs::path> LogFiles(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
  // Directory order is unspecified. The digits in a timestamp name have a fixed width, so sorting
  // by name puts the oldest file first, and the tests rely on that when they index the result.
  std::sort(files.begin(), files.end());
  return files;
}

class LogSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = Root / "Log";
    // The 123 milliseconds show up in timestamp file names but not in the stamps of the lines.
    Clock.SetLocal({2012, 6, 28, 9, 30, 15, 123});
    Sink.FileWriter.LogDir = Dir.string();
  }

  // Line-count mode with a file already opened, as a host would set it up.
  void LineMode(int maxLines, bool keepName) {
    Sink.FileWriter.DailyFiles = false;
    Sink.FileWriter.KeepCurrentName = keepName;
    Sink.FileWriter.MaxLines = maxLines;
    Sink.FileWriter.LineCount = maxLines;  // the first line rolls over and opens a file
  }

  // The order of these members matters: Root is made from Temp, and Sink is constructed on Clock.
  // Destruction runs backwards, so the sink is gone before its clock and before the temporary
  // folder.
  test::TTempDir Temp;
  const fs::path Root = Temp.FsPath();
  fs::path Dir;
  TManualClock Clock;
  TLogSink Sink{Clock};
};

TEST_F(LogSinkTest, LineBytesAndCounting) {
  LineMode(100, true);
  Sink.LogToFile("hello");
  Sink.LogToFile("");
  Sink.LogToFile("two\r\nlines\rin one");
  EXPECT_EQ(ReadBytes(Dir / "SmsService.log"),
            "[2012-06-28 09:30:15] hello\r\n"
            "[2012-06-28 09:30:15] \r\n"
            "[2012-06-28 09:30:15] two\r\n"
            "[2012-06-28 09:30:15] | lines\r\n"
            "[2012-06-28 09:30:15] | in one\r\n");
  // The count began at 100, was reset by the roll-over at the first entry, and then rose by one
  // for each of the three calls, although the file holds five lines.
  EXPECT_EQ(Sink.FileWriter.LineCount, 3);  // a message with line breaks is one entry
  EXPECT_EQ(Sink.Queue.Count(), 0u);        // LogToFile queues nothing
}

// A log folder named in GBK is made and written under the file system's
// spelling (UTF-8 here); an old folder with GBK bytes is used where it exists.
TEST_F(LogSinkTest, ChineseLogFolderInBothSpellings) {
  const fs::path utf8 = Root / reinterpret_cast<const char*>(u8"日志");
  const fs::path raw = Root / "旧日志";  // the literal is GBK
  fs::create_directory(raw);
  for (const auto& [gbk, expected] : {std::pair{Root / "日志", utf8}, std::pair{raw, raw}}) {
    Sink.FileWriter.LogDir = gbk.string();
    // Filling the count up again makes the next line roll over, so that a file is opened in the
    // new folder instead of the one used in the previous pass.
    LineMode(100, true);
    Sink.LogToFile("line");
    EXPECT_EQ(ReadBytes(expected / "SmsService.log"), "[2012-06-28 09:30:15] line\r\n") << expected;
  }
  // Just the two expected folders: no third one has appeared under the raw GBK bytes of the first
  // name.
  EXPECT_EQ(LogFiles(Root).size(), 2u);
}

TEST_F(LogSinkTest, ColouredEntriesAreQueuedOnceAndWritten) {
  LineMode(100, true);
  Sink.LogError("bad");
  Sink.LogInfo("good");
  const auto entries = Sink.Queue.Drain();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]->Color, 255);
  // The queued text has the stamp but no line end; the "\r\n" is added for the file alone.
  EXPECT_EQ(entries[0]->Text, "[2012-06-28 09:30:15] bad");
  EXPECT_EQ(entries[1]->Color, 32768);
  EXPECT_EQ(entries[1]->Text, "[2012-06-28 09:30:15] good");
  EXPECT_EQ(ReadBytes(Dir / "SmsService.log"), "[2012-06-28 09:30:15] bad\r\n[2012-06-28 09:30:15] good\r\n");
}

// With a limit of 3 the seven lines fall into files as 1-3, 4-6 and 7. A limit of zero or less is
// reached at once, so each line gets a file of its own.
TEST_F(LogSinkTest, MaxLinesRollsOverToTimestampFiles) {
  struct Case {
    int maxLines;
    std::vector<std::size_t> linesPerFile;
  } cases[] = {{3, {3, 3, 1}}, {0, {1, 1, 1, 1, 1, 1, 1}}, {-2, {1, 1, 1, 1, 1, 1, 1}}};
  for (const Case& c : cases) {
    fs::remove_all(Dir);
    LineMode(c.maxLines, false);
    for (int i = 1; i <= 7; ++i) {
      Clock.Advance(std::chrono::milliseconds(1));  // each new file gets its own timestamp name
      Sink.LogToFile("line " + std::to_string(i));
    }
    const auto files = LogFiles(Dir);
    // Has to stop the test on a mismatch, because the loop below indexes linesPerFile by the
    // number of the file.
    ASSERT_EQ(files.size(), c.linesPerFile.size()) << "MaxLines " << c.maxLines;
    int line = 1;
    for (std::size_t f = 0; f < files.size(); ++f) {
      // The three cases advance the clock by 21 ms in all, from .123 to .144, so the second in the
      // names stays 15.
      EXPECT_EQ(files[f].filename().string().rfind("SmsService_20120628093015", 0), 0u) << files[f];
      const std::string text = ReadBytes(files[f]);
      EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), c.linesPerFile[f]);
      // line is the number of the first line expected in this file: 1, 4 and 7 for a limit of 3.
      EXPECT_NE(text.find("line " + std::to_string(line)), std::string::npos);
      line += static_cast<int>(c.linesPerFile[f]);
    }
  }
}

TEST_F(LogSinkTest, DailyRollOverArchivesTheDayThatEnded) {
  Sink.FileWriter.DailyFiles = true;
  Sink.FileWriter.KeepCurrentName = true;
  Sink.FileWriter.CurrentDate = "20120627";
  fs::create_directory(Dir);
  std::ofstream(Dir / "SmsService.log", std::ios::binary) << "yesterday\r\n";

  Sink.LogInfo("today");
  // The old line bears no stamp of its own, and the archive has the day held in CurrentDate, not
  // the day on the clock.
  EXPECT_EQ(ReadBytes(Dir / "SmsService_20120627.log"), "yesterday\r\n");
  EXPECT_EQ(ReadBytes(Dir / "SmsService.log"), "[2012-06-28 09:30:15] today\r\n");
  EXPECT_EQ(Sink.FileWriter.CurrentDate, "20120628");

  Sink.LogToFile("again");  // same day: no roll-over
  EXPECT_EQ(LogFiles(Dir).size(), 2u);
}

// The archive name is taken: the live file's lines are added to that archive,
// which keeps its own, and today's lines start a new live file.
TEST_F(LogSinkTest, TakenArchiveNameTakesTheLiveFilesLines) {
  Sink.FileWriter.DailyFiles = true;
  Sink.FileWriter.KeepCurrentName = true;
  Sink.FileWriter.CurrentDate = "20120627";
  fs::create_directory(Dir);
  std::ofstream(Dir / "SmsService.log", std::ios::binary) << "live\r\n";
  std::ofstream(Dir / "SmsService_20120627.log", std::ios::binary) << "archive\r\n";

  Sink.LogToFile("next");
  EXPECT_EQ(ReadBytes(Dir / "SmsService_20120627.log"), "archive\r\nlive\r\n");
  EXPECT_EQ(ReadBytes(Dir / "SmsService.log"), "[2012-06-28 09:30:15] next\r\n");
}

TEST_F(LogSinkTest, DailyWithoutKeepingTheNameStartsTimestampFiles) {
  Sink.FileWriter.DailyFiles = true;
  Sink.FileWriter.KeepCurrentName = false;
  Sink.FileWriter.CurrentDate = "";  // an empty date rolls over at the first entry
  Sink.LogToFile("first day");
  Clock.SetLocal({2012, 6, 29, 0, 0, 1, 5});
  Sink.LogToFile("second day");
  const auto files = LogFiles(Dir);
  ASSERT_EQ(files.size(), 2u);
  // The name is date, time and milliseconds without separators: 09:30:15.123 gives 093015123. In
  // the second name 5 ms is padded to 005, without which the names would not sort by time.
  EXPECT_EQ(files[0].filename(), "SmsService_20120628093015123.log");
  EXPECT_EQ(files[1].filename(), "SmsService_20120629000001005.log");
  EXPECT_EQ(ReadBytes(files[0]), "[2012-06-28 09:30:15] first day\r\n");
  EXPECT_EQ(Sink.FileWriter.CurrentDate, "20120629");
}

TEST_F(LogSinkTest, UnopenableFileQueuesTheFailureEntry) {
  LineMode(100, false);
  // A directory of that name makes the opening fail whatever rights the test runs with. The clock
  // stands still, so the name the writer will choose is known beforehand.
  fs::create_directories(Dir / "SmsService_20120628093015123.log");  // a directory where the file should be
  Sink.LogError("lost line");
  const auto entries = Sink.Queue.Drain();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]->Text, "[2012-06-28 09:30:15] lost line");  // still queued exactly once
  EXPECT_EQ(entries[1]->Text, "[2012-06-28 09:30:15] 打开日志文件" + Dir.string() + "出错,无法记录日志");
  EXPECT_EQ(entries[1]->Color, 255);
  EXPECT_TRUE(Sink.FileWriter.OpenFailed);
  EXPECT_EQ(Sink.FileWriter.FileHandle, -1);
  EXPECT_EQ(Sink.FileWriter.LineCount, 1);  // dropped but counted
}

// Only the last level of the log folder is created, so a missing parent makes it fail. In this
// mode the error stays inside the sink and the entry still reaches the queue. The count stays at
// its limit of 5, unlike in the test above, where the folder exists and the dropped line is
// counted.
TEST_F(LogSinkTest, UncreatableDirectoryInLineCountModeLosesOnlyTheLine) {
  Sink.FileWriter.LogDir = (Root / "missing" / "Log").string();  // parent does not exist
  LineMode(5, true);
  Sink.LogInfo("queued anyway");
  EXPECT_EQ(Sink.Queue.Count(), 1u);
  EXPECT_EQ(Sink.FileWriter.LineCount, 5);  // unchanged: the next line tries again
  EXPECT_FALSE(fs::exists(Root / "missing"));
}

TEST_F(LogSinkTest, UncreatableDirectoryInDailyModePassesTheErrorOut) {
  Sink.FileWriter.LogDir = (Root / "missing" / "Log").string();
  Sink.FileWriter.DailyFiles = true;
  Sink.FileWriter.CurrentDate = "20120627";
  EXPECT_THROW(Sink.LogError("x"), std::system_error);
  EXPECT_EQ(Sink.Queue.Count(), 0u);  // raised before anything was queued
  // The date moves on only after a roll-over that worked. With the old date kept, the next entry
  // tries the roll-over again, which the recovery below depends on.
  EXPECT_EQ(Sink.FileWriter.CurrentDate, "20120627");
  EXPECT_THROW(Sink.LogToFile("y"), std::system_error);
  EXPECT_THROW(Sink.LogToFile("z"), std::system_error);  // FileLock was released on the error path

  fs::create_directory(Root / "missing");  // once the parent exists the next entry succeeds
  Sink.LogInfo("recovered");
  EXPECT_EQ(Sink.FileWriter.CurrentDate, "20120628");
  // Just the recovered entry: the failed LogError queued nothing, and LogToFile does not use the
  // queue.
  EXPECT_EQ(Sink.Queue.Count(), 1u);
}

// Entries of several threads stand in the same order on the display and in
// the file.
TEST_F(LogSinkTest, DisplayAndFileKeepOneOrder) {
  // Far above the 1200 entries logged here, so that no roll-over splits them over several files.
  LineMode(1000000, true);
  constexpr int threads = 4;
  constexpr int lines = 300;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < lines; ++i) Sink.LogInfo("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  for (auto& w : workers) w.join();

  std::vector<std::string> shown;
  // getline cuts at the '\n' and leaves the '\r' on the lines read back, so the queued texts get
  // one as well.
  for (const auto& entry : Sink.Queue.Drain()) shown.push_back(entry->Text + "\r");
  std::vector<std::string> written;
  std::istringstream in(ReadBytes(Dir / "SmsService.log"));
  for (std::string line; std::getline(in, line);) written.push_back(line);
  ASSERT_EQ(shown.size(), static_cast<std::size_t>(threads * lines));
  // Holds only if queueing and writing an entry are one step for the other threads. If a second
  // thread could get in between, two entries might stand one way round in the queue and the other
  // way in the file.
  EXPECT_EQ(shown, written);
}

TEST_F(LogSinkTest, ManyThreadsWriteWholeLines) {
  LineMode(1000000, true);
  constexpr int threads = 8;
  constexpr int lines = 400;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < lines; ++i) {
        // The run of 'x' varies from 0 to 49 characters, so the lines differ in length and a piece
        // of one line inside another shows up in the checks below.
        const std::string msg = "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                                std::string(static_cast<std::size_t>(i % 50), 'x');
        if (i % 2) {
          Sink.LogInfo(msg);
        } else {
          Sink.LogToFile(msg);
        }
      }
    });
  }
  // Empties the queue while the writers fill it, so that both ends are used at once. The drained
  // entries are dropped, as this test judges by the file.
  std::thread drainer([&] {
    for (int i = 0; i < 50; ++i) Sink.Queue.Drain();
  });
  for (auto& w : workers) w.join();
  drainer.join();

  std::istringstream in(ReadBytes(Dir / "SmsService.log"));
  std::set<std::string> seen;
  std::string line;
  while (std::getline(in, line)) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\r');
    line.pop_back();
    ASSERT_EQ(line.rfind("[2012-06-28 09:30:15] thread ", 0), 0u) << line;
    // 22 is the length of the stamp with its brackets and the blank after it.
    const std::string msg = line.substr(22);
    const auto space = msg.find(' ', msg.find("line ") + 5);
    const std::string tail = space == std::string::npos ? "" : msg.substr(space + 1);
    ASSERT_TRUE(std::all_of(tail.begin(), tail.end(), [](char c) { return c == 'x'; })) << line;
    seen.insert(msg.substr(0, space));
  }
  // 8 threads with 400 lines each give 3200 different entries, so none was lost. The set would
  // hide an entry written twice.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * lines));
  EXPECT_EQ(Sink.FileWriter.LineCount, threads * lines);
}

}  // namespace
}  // namespace mmszolt
