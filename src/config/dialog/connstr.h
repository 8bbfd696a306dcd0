// The logic of the connection-string editor: the ADO-form string of the
// database layer taken apart into the fields of its provider and put back
// together. A string it does not fully understand is edited as raw text, so
// that nothing in it is lost.
#pragma once

#include <cstdint>
#include <string>

namespace mmszolt::config::dialog {

enum class TProvider { SQLite, PostgreSQL };

class TConnStrEditor {
 public:
  // Parses text (GBK). An empty text opens on an empty SQLite form.
  explicit TConnStrEditor(const std::string& text);

  bool Raw = false;  // the text could not be parsed: RawText is edited
  std::string RawText;

  TProvider Provider = TProvider::SQLite;
  std::string File;  // SQLite
  std::string Host;  // PostgreSQL
  std::string Port;
  std::string Database;
  std::string User;
  std::string Password;

  // The string the fields describe (RawText when Raw).
  std::string Build() const;

  // Opens a real, read-only connection with Build() and checks that the
  // four gateway tables are there; shows whether all is well, with
  // the database's own message or the missing tables on failure. Returns
  // whether it is. The database is never changed.
  bool btnTestClick(std::uint32_t owner) const;
};

}  // namespace mmszolt::config::dialog
