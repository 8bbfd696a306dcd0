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

// The "yyyymmdd" of a log text's first stamp ("[yyyy-mm-dd "); empty when it
// begins with none.
std::string FirstStampDate(const std::string& head) {
  const auto digits = [&head](std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i)
      if (i >= head.size() || head[i] < '0' || head[i] > '9') return false;
    return true;
  };
  if (head.size() < 12 || head[0] != '[' || head[5] != '-' || head[8] != '-' || head[11] != ' ') return {};
  if (!digits(1, 4) || !digits(6, 2) || !digits(9, 2)) return {};
  return head.substr(1, 4) + head.substr(6, 2) + head.substr(9, 2);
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
    if (DailyFiles) {
      ArchiveLiveFile();
    } else if (platform::Exists(LiveName())) {
      // Never over an archive of the same name: then the live file stays and
      // is appended to.
      (void)platform::RenameNoReplace(LiveName(), TimestampName());
    }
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

// The live file's day is the one of its first line's stamp, or CurrentDate
// for a file without one, so that a host started with any CurrentDate (none,
// today, another day) names an earlier day's file by that day. A file of today
// is a restart's: it is appended to. Where the day's archive exists already
// (an earlier host's run of that day), the live file's lines are added to it,
// so that today's lines never go into an earlier day's file.
void TLogFileWriter::ArchiveLiveFile() {
  const std::string live = LiveName();
  if (!platform::Exists(live)) return;
  std::string date = FirstStampDate(platform::ReadFileHead(live, 32));
  if (date.empty()) date = CurrentDate;
  if (date.empty() || date == DateText(Clock.LocalNow())) return;
  const std::string archive = InLogDir(LogDir, Format("SmsService_%s.log", date.c_str()));
  if (!platform::RenameNoReplace(live, archive)) return;
  const platform::TReadResult lines = platform::ReadWholeFile(live, std::uint64_t{1} << 32);
  if (lines.Fault != platform::TReadFault::None) return;
  std::error_code error;
  platform::TFile file = platform::OpenForAppend(archive, error);
  if (!file.IsOpen() || platform::WriteAll(file.Descriptor(), lines.Bytes) || file.Close()) return;
  (void)platform::RemoveFile(live);
}

TLogSink::TLogSink(TClock& clock) : FileWriter(Queue, clock), Clock(clock) {}

std::string TLogSink::Stamp() { return StampText(Clock.LocalNow()); }

void TLogSink::DailyTest() {
  if (!FileWriter.DailyFiles) return;
  // The first entry of a writer without a live file opens one even when the
  // host set today's date: the file there may be an earlier day's.
  const bool opensFirstFile = FirstEntry && FileWriter.FileHandle < 0;
  if (DateText(Clock.LocalNow()) == FileWriter.CurrentDate && !opensFirstFile) return;
  FileWriter.RollOver();  // archives under the day that ended
  FirstEntry = false;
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
