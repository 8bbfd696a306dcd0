// Daily log files across host restarts: whatever CurrentDate a host starts its
// writer with, the first line of a day goes to SmsService.log, and the file
// that was there is named by the day its lines are of.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mmszolt/logsink.h"
#include "support/files.h"

namespace mmszolt {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class LogDaysTest : public ::testing::Test {
 protected:
  // One run of a host: a writer set up as mmszolt-host sets it, one line at
  // the given local time, and the writer gone (the host stopped).
  void RunHost(const TLocalTime& at, const std::string& line, const std::string& startDate = "") {
    TManualClock clock;
    clock.SetLocal(at);
    TLogSink sink(clock);
    sink.FileWriter.LogDir = Dir.string();
    sink.FileWriter.DailyFiles = true;
    sink.FileWriter.KeepCurrentName = true;
    sink.FileWriter.CurrentDate = startDate;
    sink.LogInfo(line);
  }

  test::TTempDir Temp;
  const fs::path Dir = Temp.FsPath() / "Log";
};

// A day change across a restart: the host stopped on the 28th and started on
// the 29th with no date (and once more that day).
TEST_F(LogDaysTest, RestartOverADayChangeArchivesTheEarlierDay) {
  RunHost({2012, 6, 28, 23, 59, 58, 0}, "before midnight");
  RunHost({2012, 6, 29, 0, 0, 5, 0}, "after midnight");
  RunHost({2012, 6, 29, 8, 0, 0, 0}, "restarted the same day");
  EXPECT_EQ(Names(Dir), (std::vector<std::string>{"SmsService.log", "SmsService_20120628.log"}));
  EXPECT_EQ(ReadBytes(Dir / "SmsService_20120628.log"), "[2012-06-28 23:59:58] before midnight\r\n");
  EXPECT_EQ(ReadBytes(Dir / "SmsService.log"),
            "[2012-06-29 00:00:05] after midnight\r\n[2012-06-29 08:00:00] restarted the same day\r\n");
}

// Each start state a host may hand over, on a live file of an earlier day:
// that file is archived under its own day, today's line starts a new one.
TEST_F(LogDaysTest, EveryStartDateArchivesAnEarlierDaysFile) {
  for (const std::string start : {"", "20120629", "20120627", "garbage"}) {
    SCOPED_TRACE("CurrentDate '" + start + "'");
    fs::remove_all(Dir);
    RunHost({2012, 6, 28, 10, 0, 0, 0}, "the 28th");
    RunHost({2012, 6, 29, 9, 0, 0, 0}, "the 29th", start);
    EXPECT_EQ(Names(Dir), (std::vector<std::string>{"SmsService.log", "SmsService_20120628.log"}));
    EXPECT_EQ(ReadBytes(Dir / "SmsService_20120628.log"), "[2012-06-28 10:00:00] the 28th\r\n");
    EXPECT_EQ(ReadBytes(Dir / "SmsService.log"), "[2012-06-29 09:00:00] the 29th\r\n");
  }
}

// The day's archive is there already (an earlier bad run left one): the live
// file's lines join it instead of today's lines joining the earlier day's.
TEST_F(LogDaysTest, TakenArchiveNameTakesTheLiveFilesLines) {
  RunHost({2012, 6, 28, 10, 0, 0, 0}, "first run");
  fs::rename(Dir / "SmsService.log", Dir / "SmsService_20120628.log");
  RunHost({2012, 6, 28, 11, 0, 0, 0}, "second run");
  RunHost({2012, 6, 29, 9, 0, 0, 0}, "next day");
  EXPECT_EQ(Names(Dir), (std::vector<std::string>{"SmsService.log", "SmsService_20120628.log"}));
  EXPECT_EQ(ReadBytes(Dir / "SmsService_20120628.log"),
            "[2012-06-28 10:00:00] first run\r\n[2012-06-28 11:00:00] second run\r\n");
  EXPECT_EQ(ReadBytes(Dir / "SmsService.log"), "[2012-06-29 09:00:00] next day\r\n");
}

// A day change while the host runs still rolls over at the first line of the
// new day, once.
TEST_F(LogDaysTest, RunningOverMidnightRollsOnce) {
  TManualClock clock;
  clock.SetLocal({2012, 6, 28, 23, 59, 59, 0});
  TLogSink sink(clock);
  sink.FileWriter.LogDir = Dir.string();
  sink.FileWriter.DailyFiles = true;
  sink.FileWriter.KeepCurrentName = true;
  sink.LogToFile("late");
  clock.SetLocal({2012, 6, 29, 0, 0, 1, 0});
  sink.LogToFile("early");
  sink.LogToFile("later");
  EXPECT_EQ(Names(Dir), (std::vector<std::string>{"SmsService.log", "SmsService_20120628.log"}));
  EXPECT_EQ(ReadBytes(Dir / "SmsService_20120628.log"), "[2012-06-28 23:59:59] late\r\n");
  EXPECT_EQ(ReadBytes(Dir / "SmsService.log"), "[2012-06-29 00:00:01] early\r\n[2012-06-29 00:00:01] later\r\n");
}

}  // namespace
}  // namespace mmszolt
