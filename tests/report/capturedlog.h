// A real log sink writing into a test's own directory, with readers for what
// reached the display queue and the log file (messages without their stamps).
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "mmszolt/logsink.h"

namespace mmszolt::test {

struct TLogEntry {
  std::int32_t Color = 0;
  std::string Message;
  bool operator==(const TLogEntry&) const = default;
};

class TCapturedLog {
 public:
  // The stamp "[yyyy-mm-dd hh:mm:ss] " before every message.
  static constexpr std::size_t StampLength = 22;

  TCapturedLog(const std::filesystem::path& dir, TClock& clock) : Sink(clock) {
    Sink.FileWriter.LogDir = (dir / "Log").string();
    Sink.FileWriter.KeepCurrentName = true;
    Sink.FileWriter.DailyFiles = false;
    Sink.FileWriter.MaxLines = 1000000;
    Sink.FileWriter.LineCount = Sink.FileWriter.MaxLines;  // the first line opens SmsService.log
  }

  // Every display entry so far, in order.
  std::vector<TLogEntry> Entries() {
    std::lock_guard lock(Lock);
    for (auto& entry : Sink.Queue.Drain()) {
      Seen.push_back({entry->Color, entry->Text.substr(StampLength)});
    }
    return Seen;
  }

  // Every line of the log file so far.
  std::vector<std::string> FileLines() {
    std::lock_guard file(Sink.FileLock);
    std::ifstream in(Sink.FileWriter.LiveName(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t end = text.find("\r\n", pos);
      const std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      lines.push_back(line.size() >= StampLength ? line.substr(StampLength) : line);
      if (end == std::string::npos) break;
      pos = end + 2;
    }
    return lines;
  }

  // How many display entries of that colour carry exactly this message.
  int Count(std::int32_t color, const std::string& message) {
    int n = 0;
    for (const auto& entry : Entries()) n += entry.Color == color && entry.Message == message;
    return n;
  }
  // How many display entries of that colour begin with this text.
  int CountPrefix(std::int32_t color, const std::string& prefix) {
    int n = 0;
    for (const auto& entry : Entries()) n += entry.Color == color && entry.Message.starts_with(prefix);
    return n;
  }
  // How many file lines are exactly this text.
  int FileCount(const std::string& line) {
    int n = 0;
    for (const auto& l : FileLines()) n += l == line;
    return n;
  }

  TLogSink Sink;

 private:
  std::mutex Lock;
  std::vector<TLogEntry> Seen;
};

}  // namespace mmszolt::test
