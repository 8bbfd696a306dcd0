#include "send/journal.h"

#include <array>
#include <charconv>
#include <limits>
#include <system_error>

#include "common/filepath.h"
#include "mmszolt/format.h"

namespace mmszolt::send {

namespace {

// The file is rewritten once it holds this many records and at most a
// quarter of them are still open.
constexpr std::size_t CompactAfter = 4096;

// Every attachment read goes through the platform's whole-file read; a
// journal this large is not one of ours.
constexpr std::uint64_t JournalReadLimit = 256ull * 1024 * 1024;

std::uint32_t Crc32(std::string_view bytes) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// The body, a space, its checksum as eight hex digits, a newline.
std::string Checksummed(std::string body) {
  const std::uint32_t crc = Crc32(body);
  char hex[10] = {' '};
  for (int i = 0; i < 8; ++i) hex[1 + i] = "0123456789abcdef"[(crc >> (28 - 4 * i)) & 0xF];
  hex[9] = '\n';
  body.append(hex, sizeof hex);
  return body;
}

// " value" appended in decimal.
template <typename T>
void AppendField(std::string& body, T value) {
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  body += ' ';
  body.append(digits, end);
}

// The fields of a line's body, separated by single spaces.
std::vector<std::string_view> Fields(std::string_view body) {
  std::vector<std::string_view> fields;
  while (!body.empty()) {
    const std::size_t space = body.find(' ');
    fields.push_back(body.substr(0, space));
    if (space == std::string_view::npos) break;
    body.remove_prefix(space + 1);
  }
  return fields;
}

template <typename T>
bool ParseField(std::string_view text, T& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size() && !text.empty();
}

}  // namespace

std::string TSubmissionJournal::OpenLine(const TJournalRecord& r) {
  std::string body = "O";
  AppendField(body, r.ThreadNO);
  AppendField(body, r.Serial);
  AppendField(body, r.SendSerial);
  AppendField(body, r.Order);
  return Checksummed(std::move(body));
}

std::string TSubmissionJournal::CloseLine(std::int64_t serial, std::int64_t sendSerial) {
  std::string body = "C";
  AppendField(body, serial);
  AppendField(body, sendSerial);
  return Checksummed(std::move(body));
}

TSubmissionJournal::TSubmissionJournal(std::string path, bool sync) : FilePath(std::move(path)), Sync(sync) {
  const std::string name = FileSystemPath(FilePath);
  platform::TReadResult read = platform::ReadWholeFile(name, JournalReadLimit);
  if (read.Fault != platform::TReadFault::None && read.Fault != platform::TReadFault::Missing) {
    const std::string why = read.Error ? read.Error.message() : "not a regular file of a journal's size";
    throw std::system_error(read.Error ? read.Error : std::make_error_code(std::errc::invalid_argument),
                            "submission journal " + FilePath + ": " + why);
  }
  std::string_view rest = read.Bytes;
  int lineNo = 0;
  while (!rest.empty()) {
    ++lineNo;
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) {
      // The last write of a killed process, cut short.
      Problems.push_back(
          Format("submission journal %s: incomplete last record (line %d) ignored", FilePath.c_str(), lineNo));
      break;
    }
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (line.empty()) continue;  // what ended a torn record
    const std::size_t space = line.rfind(' ');
    std::uint32_t crc = 0;
    const auto [ptr, ec] = space == std::string_view::npos
                               ? std::from_chars_result{line.data(), std::errc::invalid_argument}
                               : std::from_chars(line.data() + space + 1, line.data() + line.size(), crc, 16);
    const std::string_view body = line.substr(0, space == std::string_view::npos ? 0 : space);
    const std::vector<std::string_view> f = Fields(body);
    TJournalRecord r;
    bool ok = ec == std::errc{} && ptr == line.data() + line.size() && Crc32(body) == crc && !f.empty();
    if (ok && f[0] == "O") {
      ok = f.size() == 5 && ParseField(f[1], r.ThreadNO) && ParseField(f[2], r.Serial) &&
           ParseField(f[3], r.SendSerial) && ParseField(f[4], r.Order);
      if (ok) OpenRecords[{r.Serial, r.SendSerial}] = r;
    } else if (ok && f[0] == "C") {
      ok = f.size() == 3 && ParseField(f[1], r.Serial) && ParseField(f[2], r.SendSerial);
      if (ok) OpenRecords.erase({r.Serial, r.SendSerial});
    } else {
      ok = false;
    }
    if (!ok) {
      Problems.push_back(Format("submission journal %s: damaged record (line %d) ignored", FilePath.c_str(), lineNo));
    }
  }
  for (const auto& [key, record] : OpenRecords) LeftOpen.push_back(record);

  std::error_code error;
  const std::size_t cut = name.find_last_of(platform::PathSeparator);
  if (cut != std::string::npos && cut > 0 && platform::IsMissing(name.substr(0, cut))) {
    error = platform::MakeFolder(name.substr(0, cut));
    if (error) throw std::system_error(error, "submission journal " + FilePath);
  }
  File = platform::OpenForAppend(name, error);
  if (error) throw std::system_error(error, "submission journal " + FilePath);
  Lines = static_cast<std::size_t>(lineNo);
  // What was damaged is said once: the file is written anew with what is
  // open. Should that fail, the next record still starts a line of its own.
  if (!Problems.empty() && !Rewrite() && read.Bytes.back() != '\n') Write("\n");
}

TSubmissionJournal::~TSubmissionJournal() {
  try {
    Flush();
  } catch (const std::exception&) {
    // What waited is asked about again at the next start.
  }
}

// One write on the file opened for appending, with the file held shared:
// the appends of several workers run side by side, each kept whole by the
// system, and File is replaced only with the file held exclusively. The
// caller puts back what a failed write took.
std::uint64_t TSubmissionJournal::Write(const std::string& bytes) {
  std::error_code error;
  {
    const std::shared_lock file(FileLock);
    error = platform::WriteAll(File.Descriptor(), bytes);
  }
  if (error) throw std::system_error(error, "submission journal " + FilePath);
  return ++Written;
}

TSubmissionJournal::TWaiting TSubmissionJournal::TakePending() {
  TWaiting taken{std::exchange(Pending, {}), PendingCount};
  PendingCount = 0;
  return taken;
}

void TSubmissionJournal::PutBack(TWaiting&& taken) {
  Pending.insert(0, taken.Lines);
  PendingCount += taken.Count;
}

// The closes that waited are written before what follows them, in the same
// write; whatever a close belongs to was written before the close was made.
std::uint64_t TSubmissionJournal::WriteClosing(TWaiting&& closes, const std::string& after) {
  if (closes.Lines.empty() && after.empty()) return 0;
  const std::size_t waited = closes.Lines.size();
  try {
    closes.Lines += after;
    return Write(closes.Lines);
  } catch (...) {
    closes.Lines.resize(waited);
    const std::lock_guard lock(Lock);
    PutBack(std::move(closes));
    throw;
  }
}

void TSubmissionJournal::Pend(std::int64_t serial, std::int64_t sendSerial) {
  Pending += CloseLine(serial, sendSerial);
  ++PendingCount;
  ++Lines;
}

// Once closes were pended: a rewrite when one is due (it leaves the closes
// out), else the closes are written once PendingLimit wait.
bool TSubmissionJournal::TakeDue(TWaiting& due) {
  if (CompactionDue()) return true;
  if (PendingCount >= PendingLimit) due = TakePending();
  return false;
}

void TSubmissionJournal::WriteDue(bool compact, TWaiting&& due) {
  if (compact) {
    Compact();
  } else {
    WriteClosing(std::move(due), {});
  }
}

void TSubmissionJournal::Flush() {
  TWaiting closes;
  {
    const std::lock_guard lock(Lock);
    closes = TakePending();
  }
  WriteClosing(std::move(closes), {});
}

// The record is open before its line is written, so that a rewrite meanwhile
// keeps it; should the write fail, it is taken out again (a rewrite may have
// kept it, which makes the next start ask about a message once more).
void TSubmissionJournal::Open(const TJournalRecord& record) {
  const std::string line = OpenLine(record);
  const std::pair key{record.Serial, record.SendSerial};
  TWaiting closes;
  {
    const std::lock_guard lock(Lock);
    OpenRecords[key] = record;
    ++Lines;
    closes = TakePending();
  }
  std::uint64_t mine = 0;
  try {
    mine = WriteClosing(std::move(closes), line);
  } catch (...) {
    const std::lock_guard lock(Lock);
    OpenRecords.erase(key);
    --Lines;
    throw;
  }
  if (Sync) SyncUpTo(mine);
}

// One flush covers every record written before it began, so that workers
// appending at the same time share it instead of waiting for one each.
void TSubmissionJournal::SyncUpTo(std::uint64_t record) {
  const std::lock_guard sync(SyncLock);
  if (Synced >= record) return;
  // Every write counted has returned; File is replaced only with SyncLock held.
  const std::uint64_t upto = Written;
  if (const std::error_code error = platform::FlushToDisk(File.Descriptor())) {
    throw std::system_error(error, "submission journal " + FilePath);
  }
  Synced = upto;
}

// A close is never flushed: should a power loss take it, the next start
// finds the message archived and closes the record again.
void TSubmissionJournal::Close(std::int64_t serial, std::int64_t sendSerial) {
  TWaiting due;
  bool compact = false;
  {
    const std::lock_guard lock(Lock);
    if (OpenRecords.erase({serial, sendSerial}) == 0) return;
    Pend(serial, sendSerial);
    compact = TakeDue(due);
  }
  WriteDue(compact, std::move(due));
}

void TSubmissionJournal::CloseMessage(std::int64_t serial) {
  TWaiting due;
  bool compact = false;
  {
    const std::lock_guard lock(Lock);
    auto it = OpenRecords.lower_bound({serial, std::numeric_limits<std::int64_t>::min()});
    if (it == OpenRecords.end() || it->first.first != serial) return;
    while (it != OpenRecords.end() && it->first.first == serial) {
      Pend(serial, it->first.second);
      it = OpenRecords.erase(it);
    }
    compact = TakeDue(due);
  }
  WriteDue(compact, std::move(due));
}

bool TSubmissionJournal::CompactionDue() const { return Lines >= CompactAfter && OpenRecords.size() * 4 <= Lines; }

void TSubmissionJournal::Compact() {
  const std::lock_guard sync(SyncLock);
  const std::lock_guard lock(Lock);
  if (CompactionDue() && Rewrite() && Sync) Synced = Written;
}

// Writes the open records to a new file beside the journal (flushed when the
// journal is synced) and renames it over the journal; on an error before the
// rename the old file stays as it is and in use.
bool TSubmissionJournal::Rewrite() {
  std::string bytes;
  for (const auto& [key, record] : OpenRecords) bytes += OpenLine(record);
  const std::string name = FileSystemPath(FilePath);
  std::string created;
  std::error_code error;
  platform::TFile fresh = platform::CreateFileBeside(name, created, error);
  if (error) return false;
  error = platform::WriteAll(fresh.Descriptor(), bytes);
  if (!error && Sync) error = platform::FlushToDisk(fresh.Descriptor());
  if (!error) error = fresh.Close();
  if (!error) error = platform::RenameReplace(created, name);
  if (error) {
    platform::RemoveFile(created);
    return false;
  }
  platform::TFile reopened = platform::OpenForAppend(name, error);
  // Without a new descriptor the old one writes on into the replaced file,
  // whose records would be lost at the next start: fail the next append.
  // A write that began before this rewrite goes to the old file: what it
  // carries is in the new one (an open record) or closed already.
  {
    const std::unique_lock file(FileLock);
    File = std::move(reopened);
  }
  Lines = OpenRecords.size();
  // The new file holds only what is open: the closes that waited are in it.
  Pending.clear();
  PendingCount = 0;
  return !error;
}

std::vector<TJournalRecord> TSubmissionJournal::TakeLeftOpen() {
  const std::lock_guard lock(Lock);
  return std::exchange(LeftOpen, {});
}

std::vector<std::string> TSubmissionJournal::TakeProblems() {
  const std::lock_guard lock(Lock);
  return std::exchange(Problems, {});
}

std::size_t TSubmissionJournal::OpenCount() const {
  const std::lock_guard lock(Lock);
  return OpenRecords.size();
}

std::shared_ptr<TSubmissionJournal> JournalFor(const std::string& path, bool sync) {
  static std::mutex registryLock;
  static std::map<std::string, std::weak_ptr<TSubmissionJournal>> registry;
  const std::lock_guard lock(registryLock);
  std::weak_ptr<TSubmissionJournal>& slot = registry[path];
  if (std::shared_ptr<TSubmissionJournal> live = slot.lock()) return live;
  auto journal = std::make_shared<TSubmissionJournal>(path, sync);
  slot = journal;
  return journal;
}

std::string JournalPath(const std::string& logDir, std::int32_t pipeNO) {
#ifdef _WIN32
  const char* separators = "\\/";
#else
  const char* separators = "/";
#endif
  // The folder that holds the log folder: a relative log folder's parent is
  // the current folder.
  const std::size_t cut = logDir.find_last_of(separators);
  const std::string parent = cut == std::string::npos ? std::string() : logDir.substr(0, cut + 1);
  return parent + "Journal" + platform::PathSeparator + Format("MMSZOLT_%d.journal", pipeNO);
}

}  // namespace mmszolt::send
