#include "config/ini.h"

#include <climits>

#include "common/text.h"
#include "mmszolt/format.h"
#include "platform/platform.h"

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
  // Without the ']' the line falls through to KeyValue, so inside a section "[a=b" is a key named
  // "[a".
  if (close == std::string_view::npos) return false;
  name = TrimBlanks(text.substr(start + 1, close - start - 1));
  return true;
}

// "key=value"; a line starting with ';' is a comment.
bool KeyValue(std::string_view text, std::string& key, std::string& value) {
  // Only the first '=' splits, so a value may hold more of them: "c=Provider=x" gives the key "c"
  // and the value "Provider=x".
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return false;
  key = TrimBlanks(text.substr(0, equals));
  // Tested after trimming, so an indented ';' also starts a comment.
  if (!key.empty() && key[0] == ';') return false;
  value = TrimBlanks(text.substr(equals + 1));
  return true;
}

// A new file beside the target, removed again unless it was renamed (also
// after its descriptor was closed).
class TTempFile {
 public:
  // Path and Error must stay declared before File: members are built in declaration order, and
  // this call fills both while File is being initialized.
  explicit TTempFile(const std::string& target) : File(platform::CreateFileBeside(target, Path, Error)) {}
  ~TTempFile() {
    // Closed before the removal, because Windows can refuse to delete a file that is still open.
    File.Close();
    if (!Kept && !Path.empty()) platform::RemoveFile(Path);
  }
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;

  std::string Path;
  std::error_code Error;
  platform::TFile File;
  bool Kept = false;
};

}  // namespace

TIniFile::TIniFile(std::string fileName) : Name(std::move(fileName)) {}

void TIniFile::Read() {
  using platform::TReadFault;
  const platform::TReadResult file = platform::ReadWholeFile(Name, MaxFileSize);
  std::string reason;
  switch (file.Fault) {
    case TReadFault::None:
      Parse(file.Bytes);
      return;
    case TReadFault::Missing:
      Clear();
      return;
    case TReadFault::DanglingLink:
      reason = "链接指向的文件不存在";  // a dangling link is a mistake, not a missing file
      break;
    case TReadFault::Folder:
      reason = "是一个目录";
      break;
    case TReadFault::NotRegular:
      reason = "不是普通文件";
      break;
    case TReadFault::TooLarge:
      // A file that grows while it is read is cut off all the same.
      reason = file.Size > MaxFileSize ? Format("文件大小%lld字节，超过上限%lld字节", static_cast<long long>(file.Size),
                                                static_cast<long long>(MaxFileSize))
                                       : Format("文件超过上限%lld字节", static_cast<long long>(MaxFileSize));
      break;
    case TReadFault::Failed:
      reason = file.Error.message();
      break;
  }
  // Thrown before Lines is touched, so a failed Read leaves the earlier contents and index in
  // place.
  throw TIniError(Format("无法读取配置文件 %s: %s", Name.c_str(), reason.c_str()));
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
    // Only one CR directly before the LF belongs to the break; any other CR stays in the text. The
    // test against pos keeps an empty line from looking back into the line before it.
    if (end > pos && bytes[end - 1] == '\r') --end;
    Lines.push_back({std::string(bytes.substr(pos, end - pos)), std::string(bytes.substr(end, lf + 1 - end))});
    pos = lf + 1;
  }
  Index();
}

// Must run after every change to Lines. It invalidates any TSection pointer from Find and any TKey
// reference taken through one.
void TIniFile::Index() {
  Sections.clear();
  FirstSection.clear();
  std::string name, key, value;
  for (std::size_t i = 0; i < Lines.size(); ++i) {
    if (HeaderName(Lines[i].Text, name)) {
      if (!Sections.empty()) Sections.back().End = i;
      // emplace does not overwrite, so a repeated name keeps pointing to its first section.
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
  // Checked in 64 bits before the cast, so 3000000000 gives the fallback and not a wrapped
  // negative number.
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
    // Built piece by piece: g++ 12 at -O3 warns (restrict) on "[" + a temporary.
    std::string head = "[";
    head += section;
    head += ']';
    Lines.push_back({std::move(head), eol});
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
  // Runs from the last section to the first: the index is not rebuilt inside the loop, and erasing
  // later lines leaves the Header and End of earlier sections valid.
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
  const auto fail = [this](const std::error_code& error, const char* step) {
    return TIniError(Format("无法写入配置文件 %s: %s (%s)", Name.c_str(), error.message().c_str(), step));
  };
  const std::string target = platform::FinalTarget(Name);
  TTempFile temp(target);
  if (!temp.File.IsOpen()) throw fail(temp.Error, "create");
  // An existing file keeps its owner and mode; a new one is its writer's, 0600.
  const char* step = "";
  // Done while the temporary file is still empty, so the contents are never written under another
  // owner or mode than the final one.
  if (const std::error_code error = platform::CopyOwnerAndMode(temp.File.Descriptor(), target, step))
    throw fail(error, step);
  if (const std::error_code error = platform::WriteAll(temp.File.Descriptor(), Text())) throw fail(error, "write");
  // Flushed before the rename; otherwise a crash could leave the target's name on a file whose
  // data never reached the disk.
  if (const std::error_code error = platform::FlushToDisk(temp.File.Descriptor())) throw fail(error, "fsync");
  // Closed here and not left to the destructor, which would drop an error reported only at close.
  if (const std::error_code error = temp.File.Close()) throw fail(error, "close");
  // Over the old file: on Windows too, where a plain rename refuses an existing target.
  if (const std::error_code error = platform::RenameReplace(temp.Path, target)) throw fail(error, "rename");
  // Set only after the rename succeeded: each throw above leaves it false, and the destructor then
  // removes the temporary file.
  temp.Kept = true;
}

}  // namespace mmszolt::config
