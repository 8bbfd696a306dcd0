// The host's log sink: a display queue of TLogContent entries and a log file
// writer guarded by FileLock. The host creates, configures, drains and frees it;
// the plug-in only calls LogError, LogInfo and LogToFile on it, from any thread.
//
// Lock order: FileLock first, then the queue's lock, never the reverse.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mmszolt/clock.h"

namespace mmszolt {

// One display entry. Owned by the queue once appended; the host takes it out
// and frees it.
struct TLogContent {
  std::int32_t Color = 0;  // Windows RGB value 0x00BBGGRR
  std::string Text;        // stamp followed by the message (GBK)
};

constexpr std::int32_t LogColorError = 255;   // red
constexpr std::int32_t LogColorInfo = 32768;  // green

// The display queue: a list with its own lock.
class TLogQueue {
 public:
  void Append(std::unique_ptr<TLogContent> entry);
  // Takes every entry out, in order; the caller owns them.
  std::vector<std::unique_ptr<TLogContent>> Drain();
  std::size_t Count() const;

 private:
  mutable std::mutex Lock;
  std::deque<std::unique_ptr<TLogContent>> Items;
};

class TLogSink;

// Names, rolls over and appends to SmsService.log and its archives in LogDir.
// Called only by the sink's operations, with the sink's FileLock held.
class TLogFileWriter {
 public:
  std::string LogDir;            // GBK, without a trailing separator
  bool OpenFailed = false;       // set when a log file cannot be created; never cleared
  int FileHandle = -1;           // the live file, or -1
  bool KeepCurrentName = false;  // live file always SmsService.log, archived at roll-over
  bool DailyFiles = false;       // roll over daily (true) or by line count (false)
  std::string CurrentDate;       // daily mode: "yyyymmdd" of the live file
  std::int32_t MaxLines = 0;     // line-count mode: most lines per file
  std::int32_t LineCount = 0;    // lines written since the last roll-over

  TLogFileWriter(TLogQueue& queue, TClock& clock);
  ~TLogFileWriter();
  TLogFileWriter(const TLogFileWriter&) = delete;
  TLogFileWriter& operator=(const TLogFileWriter&) = delete;

  // Writes text + CR LF with one write call and counts the line.
  void WriteLine(const std::string& text);
  // Closes the live file and opens the next one; throws std::system_error when
  // LogDir cannot be created.
  void RollOver();

  // The files' names as the file system spells them (FileSystemPath of LogDir).
  std::string LiveName() const;
  std::string DailyArchiveName() const;
  std::string TimestampName() const;

 private:
  // Daily mode: renames the live file to the daily archive name of the day
  // its lines are of, unless they are today's.
  void ArchiveLiveFile();
  TLogQueue& Queue;
  TClock& Clock;
};

class TLogSink {
 public:
  TLogQueue Queue;
  std::mutex FileLock;
  TLogFileWriter FileWriter;

  explicit TLogSink(TClock& clock = RealClock());
  TLogSink(const TLogSink&) = delete;
  TLogSink& operator=(const TLogSink&) = delete;

  // Queues a stamped entry of that colour and writes the same line to the file.
  // An error of a daily roll-over passes out (before anything is queued).
  void AddLog(std::int32_t color, const std::string& message);
  void LogError(const std::string& message) { AddLog(LogColorError, message); }
  void LogInfo(const std::string& message) { AddLog(LogColorInfo, message); }
  // Writes a stamped line to the file only; nothing is queued.
  void LogToFile(const std::string& message);

  // "[yyyy-mm-dd hh:mm:ss] " of one clock reading.
  std::string Stamp();

 private:
  void DailyTest();  // with FileLock held
  TClock& Clock;
  // No entry has opened a file yet: the first one looks at the live file
  // whatever CurrentDate the host set.
  bool FirstEntry = true;
};

}  // namespace mmszolt
