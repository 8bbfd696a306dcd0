#include "config/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "common/text.h"
#include "mmszolt/format.h"

namespace mmszolt::config {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// "[name]" after optional blanks; what follows the first ']' is ignored.
bool HeaderName(std::string_view text, std::string& name) {
  std::size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  if (start == text.size() || text[start] != '[') return false;
  const std::size_t close = text.find(']', start + 1);
  if (close == std::string_view::npos) return false;
  name = TrimBlanks(text.substr(start + 1, close - start - 1));
  return true;
}

// "key=value"; a line starting with ';' is a comment.
bool KeyValue(std::string_view text, std::string& key, std::string& value) {
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return false;
  key = TrimBlanks(text.substr(0, equals));
  if (!key.empty() && key[0] == ';') return false;
  value = TrimBlanks(text.substr(equals + 1));
  return true;
}

std::string ErrorText() { return std::strerror(errno); }

// An open file descriptor, closed when it goes.
class TDescriptor {
 public:
  explicit TDescriptor(int fd) : Fd(fd) {}
  ~TDescriptor() {
    if (Fd >= 0) ::close(Fd);
  }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;

  bool Close() {
    const int fd = Fd;
    Fd = -1;
    return ::close(fd) == 0;
  }

  int Fd;
};

// A new file beside the target, removed again unless it was renamed (also
// after its descriptor was closed).
class TTempFile {
 public:
  explicit TTempFile(std::string path)
      : Path(std::move(path)), File(::mkstemp(Path.data())), Created(File.Fd >= 0) {}  // mode 0600
  ~TTempFile() {
    if (!Kept && Created) ::unlink(Path.c_str());
  }
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;

  std::string Path;
  TDescriptor File;
  const bool Created;
  bool Kept = false;
};

// The file a save replaces: the final target of a symbolic link (so that the
// link stays and its file is updated), otherwise the name itself.
std::string SaveTarget(const std::string& name) {
  std::error_code error;
  if (!std::filesystem::is_symlink(name, error)) return name;
  const std::filesystem::path target = std::filesystem::canonical(name, error);
  return error ? name : target.string();
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : Name(std::move(fileName)) {}

void TIniFile::Read() {
  const auto fail = [this](const std::string& reason) {
    throw TIniError(Format("无法读取配置文件 %s: %s", Name.c_str(), reason.c_str()));
  };
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one
  // for ever. What the descriptor names is checked before anything is read.
  TDescriptor file(::open(Name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.Fd < 0) {
    const int error = errno;
    struct stat link {};
    if (error == ENOENT && ::lstat(Name.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
      fail("链接指向的文件不存在");  // a dangling link is a mistake, not a missing file
    errno = error;
    if (error != ENOENT && error != ENOTDIR) fail(ErrorText());
    Clear();
    return;
  }
  struct stat info {};
  if (::fstat(file.Fd, &info) != 0) fail(ErrorText());
  if (!S_ISREG(info.st_mode)) fail(S_ISDIR(info.st_mode) ? "是一个目录" : "不是普通文件");
  if (info.st_size > MaxFileSize)
    fail(Format("文件大小%lld字节，超过上限%lld字节", static_cast<long long>(info.st_size),
                static_cast<long long>(MaxFileSize)));
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.Fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(ErrorText());
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
    // A file that grows while it is read is cut off all the same.
    if (bytes.size() > static_cast<std::size_t>(MaxFileSize))
      fail(Format("文件超过上限%lld字节", static_cast<long long>(MaxFileSize)));
  }
  Parse(bytes);
}

void TIniFile::Clear() {
  Lines.clear();
  Index();
}

void TIniFile::Parse(std::string_view bytes) {
  Lines.clear();
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t lf = bytes.find('\n', pos);
    if (lf == std::string_view::npos) {
      Lines.push_back({std::string(bytes.substr(pos)), ""});
      break;
    }
    std::size_t end = lf;
    if (end > pos && bytes[end - 1] == '\r') --end;
    Lines.push_back({std::string(bytes.substr(pos, end - pos)), std::string(bytes.substr(end, lf + 1 - end))});
    pos = lf + 1;
  }
  Index();
}

void TIniFile::Index() {
  Sections.clear();
  FirstSection.clear();
  std::string name, key, value;
  for (std::size_t i = 0; i < Lines.size(); ++i) {
    if (HeaderName(Lines[i].Text, name)) {
      if (!Sections.empty()) Sections.back().End = i;
      FirstSection.emplace(UpperAscii(name), Sections.size());
      Sections.push_back({name, i, Lines.size(), {}});
    } else if (!Sections.empty() && KeyValue(Lines[i].Text, key, value)) {
      Sections.back().Keys.push_back({key, value, i});
    }
  }
}

const TIniFile::TSection* TIniFile::Find(std::string_view section) const {
  const auto found = FirstSection.find(UpperAscii(section));
  return found == FirstSection.end() ? nullptr : &Sections[found->second];
}

std::vector<std::string> TIniFile::ReadSections() const {
  std::vector<std::string> names;
  names.reserve(Sections.size());
  for (const TSection& s : Sections) names.push_back(s.Name);
  return names;
}

std::optional<std::string> TIniFile::ReadValue(std::string_view section, std::string_view key) const {
  if (const TSection* s = Find(section))
    for (const TKey& k : s->Keys)
      if (SameText(k.Name, key)) return k.Value;
  return std::nullopt;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, const std::string& fallback) const {
  return ReadValue(section, key).value_or(fallback);
}

std::int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key, std::int32_t fallback) const {
  const std::optional<std::string> value = ReadValue(section, key);
  if (!value) return fallback;
  const std::optional<std::int64_t> number = ParseInteger(*value);
  if (!number || *number < INT32_MIN || *number > INT32_MAX) return fallback;
  return static_cast<std::int32_t>(*number);
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool fallback) const {
  // Read as an integer with the fallback as 0 or 1, as the profile functions do.
  return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

std::string TIniFile::LineBreak() const {
  // New lines follow the file's own style; CR LF for a new file.
  return !Lines.empty() && !Lines.front().Eol.empty() ? Lines.front().Eol : "\r\n";
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) ||
      section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos)
    throw TIniError(Format("无法写入配置文件 %s: 节%s的键%s含有不能写入的字符", Name.c_str(),
                           std::string(section).c_str(), std::string(key).c_str()));
  std::string line = std::string(key) + "=" + std::string(value);
  const std::string eol = LineBreak();
  const TSection* s = Find(section);
  if (s == nullptr) {
    if (!Lines.empty() && Lines.back().Eol.empty()) Lines.back().Eol = eol;
    Lines.push_back({"[" + std::string(section) + "]", eol});
    Lines.push_back({std::move(line), eol});
  } else {
    for (const TKey& k : s->Keys) {
      if (SameText(k.Name, key)) {
        Lines[k.Line].Text = std::move(line);
        Index();
        return;
      }
    }
    const std::size_t at = (s->Keys.empty() ? s->Header : s->Keys.back().Line) + 1;
    if (Lines[at - 1].Eol.empty()) Lines[at - 1].Eol = eol;
    Lines.insert(Lines.begin() + static_cast<std::ptrdiff_t>(at), TLine{std::move(line), eol});
  }
  Index();
}

void TIniFile::EraseSection(std::string_view section) {
  for (std::size_t i = Sections.size(); i-- > 0;) {
    if (SameText(Sections[i].Name, section))
      Lines.erase(Lines.begin() + static_cast<std::ptrdiff_t>(Sections[i].Header),
                  Lines.begin() + static_cast<std::ptrdiff_t>(Sections[i].End));
  }
  Index();
}

std::string TIniFile::Text() const {
  std::string text;
  for (const TLine& line : Lines) text.append(line.Text).append(line.Eol);
  return text;
}

void TIniFile::UpdateFile() const {
  const auto fail = [this](const char* step) {
    return TIniError(Format("无法写入配置文件 %s: %s (%s)", Name.c_str(), ErrorText().c_str(), step));
  };
  const std::string target = SaveTarget(Name);
  TTempFile temp(target + ".XXXXXX");
  if (temp.File.Fd < 0) throw fail("create");
  // An existing file keeps its owner and mode; a new one is its writer's, 0600.
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0) {
    // Only root may give the file away; anyone else keeps it as their own.
    if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
        ::fchown(temp.File.Fd, old.st_uid, old.st_gid) != 0 && errno != EPERM)
      throw fail("chown");
    if (::fchmod(temp.File.Fd, old.st_mode & 07777) != 0) throw fail("chmod");
  } else if (errno != ENOENT) {
    throw fail("stat");
  }
  const std::string text = Text();
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(temp.File.Fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw fail("write");
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(temp.File.Fd) != 0) throw fail("fsync");
  if (!temp.File.Close()) throw fail("close");
  if (::rename(temp.Path.c_str(), target.c_str()) != 0) throw fail("rename");
  temp.Kept = true;
}

}  // namespace mmszolt::config
