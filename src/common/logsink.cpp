#include "mmszolt/logsink.h"

#include <system_error>

#include "common/filepath.h"
#include "mmszolt/format.h"
#include "platform/platform.h"

namespace mmszolt {

namespace {

std::string DateText(const TLocalTime& t) { return Format("%04d%02d%02d", t.Year, t.Month, t.Day); }

std::string StampText(const TLocalTime& t) {
  return Format("[%04d-%02d-%02d %02d:%02d:%02d] ", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second);
}

// A message as the log file holds it: each line break inside it (CR LF, LF
// or CR) starts a continuation line that carries the entry's stamp and "| ",
// so that every line of the file begins with a stamp. The display entry, and
// the error text that the callers test for a lost connection, keep the
// message as it is.
std::string FileText(const std::string& stamp, const std::string& message) {
  std::string text = stamp;
  text.reserve(stamp.size() + message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c != '\r' && c != '\n') {
      text += c;
      continue;
    }
    if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') ++i;
    text.append("\r\n").append(stamp).append("| ");
  }
  return text;
}

// The file names in LogDir, separated as the system separates them.
std::string InLogDir(const std::string& logDir, const std::string& name) {
  return FileSystemPath(logDir) + platform::PathSeparator + name;
}

}  // namespace

void TLogQueue::Append(std::unique_ptr<TLogContent> entry) {
  std::lock_guard<std::mutex> guard(Lock);
  Items.push_back(std::move(entry));
}

std::vector<std::unique_ptr<TLogContent>> TLogQueue::Drain() {
  std::lock_guard<std::mutex> guard(Lock);
  std::vector<std::unique_ptr<TLogContent>> out;
  out.reserve(Items.size());
  for (auto& item : Items) out.push_back(std::move(item));
  Items.clear();
  return out;
}

std::size_t TLogQueue::Count() const {
  std::lock_guard<std::mutex> guard(Lock);
  return Items.size();
}

TLogFileWriter::TLogFileWriter(TLogQueue& queue, TClock& clock) : Queue(queue), Clock(clock) {}

TLogFileWriter::~TLogFileWriter() {
  if (FileHandle >= 0) platform::CloseFile(FileHandle);
}

std::string TLogFileWriter::LiveName() const { return InLogDir(LogDir, "SmsService.log"); }

std::string TLogFileWriter::DailyArchiveName() const {
  return InLogDir(LogDir, Format("SmsService_%s.log", CurrentDate.c_str()));
}

std::string TLogFileWriter::TimestampName() const {
  const TLocalTime t = Clock.LocalNow();
  const std::string date = DateText(t);
  const std::string time = Format("%02d%02d%02d%03d", t.Hour, t.Minute, t.Second, t.Millisecond);
  return InLogDir(LogDir, Format("SmsService_%s%s.log", date.c_str(), time.c_str()));
}

void TLogFileWriter::WriteLine(const std::string& text) {
  if (!DailyFiles && LineCount >= MaxLines) {
    try {
      RollOver();
    } catch (...) {
      return;  // the line is neither written nor counted
    }
  }
  if (FileHandle >= 0) {
    // One write per line, so that a crash loses no line already logged.
    std::string line;
    line.reserve(text.size() + 2);
    line.append(text).append("\r\n");
    (void)platform::WriteAll(FileHandle, line);  // a failed write is ignored
  }
  ++LineCount;
}

void TLogFileWriter::RollOver() {
  if (FileHandle >= 0) {
    platform::CloseFile(FileHandle);
    FileHandle = -1;
  }
  const std::string dir = FileSystemPath(LogDir);
  if (!platform::IsFolder(dir)) {
    if (const std::error_code error = platform::MakeFolder(dir)) throw std::system_error(error, "RollOver " + LogDir);
  }
  LineCount = 0;
  std::string target;
  if (KeepCurrentName) {
    const std::string archive = DailyFiles ? DailyArchiveName() : TimestampName();
    // Never over an archive of the same name: then the live file stays and
    // is appended to.
    if (platform::Exists(LiveName())) (void)platform::RenameNoReplace(LiveName(), archive);
    target = LiveName();
  } else {
    target = TimestampName();
  }
  std::error_code error;
  platform::TFile file = platform::OpenForAppend(target, error);
  if (!file.IsOpen()) {
    OpenFailed = true;
    auto entry = std::make_unique<TLogContent>();
    entry->Color = LogColorError;
    entry->Text = StampText(Clock.LocalNow()) + "打开日志文件" + LogDir + "出错,无法记录日志";
    Queue.Append(std::move(entry));
    return;
  }
  FileHandle = file.Release();
}

TLogSink::TLogSink(TClock& clock) : FileWriter(Queue, clock), Clock(clock) {}

std::string TLogSink::Stamp() { return StampText(Clock.LocalNow()); }

void TLogSink::DailyTest() {
  if (!FileWriter.DailyFiles) return;
  if (DateText(Clock.LocalNow()) == FileWriter.CurrentDate) return;
  FileWriter.RollOver();  // archives under the day that ended
  FileWriter.CurrentDate = DateText(Clock.LocalNow());
}

// One hold of FileLock for the display entry and the file line, so that every
// thread's entries stand in the same order on the display and in the file.
void TLogSink::AddLog(std::int32_t color, const std::string& message) {
  auto entry = std::make_unique<TLogContent>();
  entry->Color = color;
  std::lock_guard<std::mutex> guard(FileLock);
  DailyTest();
  const std::string stamp = Stamp();
  entry->Text = stamp + message;
  Queue.Append(std::move(entry));  // the queue's lock after FileLock, as documented
  FileWriter.WriteLine(FileText(stamp, message));
}

void TLogSink::LogToFile(const std::string& message) {
  std::lock_guard<std::mutex> guard(FileLock);
  DailyTest();
  FileWriter.WriteLine(FileText(Stamp(), message));
}

}  // namespace mmszolt
