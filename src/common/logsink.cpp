#include "mmszolt/logsink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "common/filepath.h"
#include "mmszolt/format.h"

namespace mmszolt {

namespace {

std::string DateText(const TLocalTime& t) { return Format("%04d%02d%02d", t.Year, t.Month, t.Day); }

std::string StampText(const TLocalTime& t) {
  return Format("[%04d-%02d-%02d %02d:%02d:%02d] ", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second);
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Renames without ever replacing an existing target: an archive of the same name
// is kept and the live file stays where it is.
void RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS) return;
  // File systems without RENAME_NOREPLACE: link fails on an existing name.
  if (::link(from.c_str(), to.c_str()) == 0) ::unlink(from.c_str());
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
  if (FileHandle >= 0) ::close(FileHandle);
}

std::string TLogFileWriter::LiveName() const { return FileSystemPath(LogDir) + "/SmsService.log"; }

std::string TLogFileWriter::DailyArchiveName() const {
  return FileSystemPath(LogDir) + Format("/SmsService_%s.log", CurrentDate.c_str());
}

std::string TLogFileWriter::TimestampName() const {
  const TLocalTime t = Clock.LocalNow();
  const std::string date = DateText(t);
  const std::string time = Format("%02d%02d%02d%03d", t.Hour, t.Minute, t.Second, t.Millisecond);
  return FileSystemPath(LogDir) + Format("/SmsService_%s%s.log", date.c_str(), time.c_str());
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
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      const ssize_t n = ::write(FileHandle, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // a failed write is ignored
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  ++LineCount;
}

void TLogFileWriter::RollOver() {
  if (FileHandle >= 0) {
    ::close(FileHandle);
    FileHandle = -1;
  }
  const std::string dir = FileSystemPath(LogDir);
  if (!IsDirectory(dir) && ::mkdir(dir.c_str(), 0755) != 0) {
    throw std::system_error(errno, std::generic_category(), "RollOver " + LogDir);
  }
  LineCount = 0;
  std::string target;
  if (KeepCurrentName) {
    const std::string archive = DailyFiles ? DailyArchiveName() : TimestampName();
    if (Exists(LiveName())) RenameNoReplace(LiveName(), archive);
    target = LiveName();
  } else {
    target = TimestampName();
  }
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    OpenFailed = true;
    auto entry = std::make_unique<TLogContent>();
    entry->Color = LogColorError;
    entry->Text = StampText(Clock.LocalNow()) + "打开日志文件" + LogDir + "出错,无法记录日志";
    Queue.Append(std::move(entry));
    return;
  }
  FileHandle = fd;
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
  entry->Text = Stamp() + message;
  const std::string line = entry->Text;
  Queue.Append(std::move(entry));  // the queue's lock after FileLock, as documented
  FileWriter.WriteLine(line);
}

void TLogSink::LogToFile(const std::string& message) {
  std::lock_guard<std::mutex> guard(FileLock);
  DailyTest();
  FileWriter.WriteLine(Stamp() + message);
}

}  // namespace mmszolt
