// The INI layer under MMSZOLT.ini, with the semantics of the Windows profile
// functions that the store was written against: section and key names match
// regardless of ASCII letter case, values read back without leading and
// trailing blanks (space, tab), a value holds any byte but CR and LF, CR LF and
// LF-only files both read, and a lookup by name finds the first section and
// the first key of that name. Lines before the first section header and lines
// without '=' are no keys; a '[' line without ']' is an ordinary line.
//
// The file is read into memory whole and written back whole: every line that
// no write touched keeps its bytes, line break included.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mmszolt::config {

// A file that cannot be read or written; the text names the file.
class TIniError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TIniFile {
 public:
  // Binds the object to the file; nothing is read yet.
  explicit TIniFile(std::string fileName);

  const std::string& FileName() const { return Name; }

  // The largest file Read takes.
  static constexpr std::int64_t MaxFileSize = 16 * 1024 * 1024;

  // Reads the file anew, dropping unsaved changes. A missing file reads as
  // empty. Throws TIniError, naming the file and the reason, for a file that
  // cannot be read, is not a regular file (a directory, a FIFO, a device),
  // or is larger than MaxFileSize, and for a link to a file that does not
  // exist. It never blocks on what the name points to.
  void Read();
  // Forgets the contents, as for a missing file.
  void Clear();

  // The names of all sections in file order, repeated names included.
  std::vector<std::string> ReadSections() const;
  // The trimmed value of the first key of that name in the first section of
  // that name; none when either is missing.
  std::optional<std::string> ReadValue(std::string_view section, std::string_view key) const;
  std::string ReadString(std::string_view section, std::string_view key, const std::string& fallback) const;
  // A decimal integer with an optional sign that fits 32 bits; fallback otherwise.
  std::int32_t ReadInteger(std::string_view section, std::string_view key, std::int32_t fallback) const;
  // An integer, 0 being false; fallback when the value is no integer.
  bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;

  // Replaces the first key of that name in the first section of that name, or
  // adds it after the section's last key; a missing section is appended at the
  // end of the file. Throws TIniError for a value or name holding CR or LF.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  // Removes every section of that name with all its lines.
  void EraseSection(std::string_view section);

  // Writes the contents as a new file beside the old one and renames it over
  // the old one, so a failed write leaves the old file whole. A new file gets
  // owner-only permissions; an existing one keeps its mode. Throws TIniError.
  void UpdateFile() const;

  // The whole contents as they would be written.
  std::string Text() const;

 private:
  struct TLine {
    std::string Text;  // without the line break
    std::string Eol;   // "\r\n", "\n" or "" for a last line without one
  };
  struct TKey {
    std::string Name;
    std::string Value;
    std::size_t Line;
  };
  struct TSection {
    std::string Name;
    std::size_t Header;  // line of the header; the section runs to the next header
    std::size_t End;
    std::vector<TKey> Keys;  // in file order
  };

  void Parse(std::string_view bytes);
  void Index();
  const TSection* Find(std::string_view section) const;
  std::string LineBreak() const;

  std::string Name;
  std::vector<TLine> Lines;
  std::vector<TSection> Sections;
  std::unordered_map<std::string, std::size_t> FirstSection;  // upper-cased name -> index
};

}  // namespace mmszolt::config
