// The logic of the connection-string editor: the ADO-form string of the
// database layer taken apart into the fields of its provider and put back
// together. A string it does not fully understand is edited as raw text, so
// that nothing in it is lost.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mmszolt::config::dialog {

enum class TProvider { SQLite, PostgreSQL, ODBC };

// The fields of the ODBC form, each stored under one key of the string.
enum class TOdbcField { Source, Server, Port, Database, User, Password, Dialect };

class TConnStrEditor {
 public:
  // Parses text (GBK). An empty text opens on an empty SQLite form.
  explicit TConnStrEditor(const std::string& text);

  bool Raw = false;  // the text could not be parsed: RawText is edited
  std::string RawText;

  TProvider Provider = TProvider::SQLite;
  std::string File;  // SQLite
  std::string Host;  // PostgreSQL and ODBC (the server)
  std::string Port;
  std::string Database;
  std::string User;
  std::string Password;

  // ODBC: a driver (Driver=, Source its name as written, braces and all) or a
  // data source set up in the driver manager (DSN=); the SQL dialect; every
  // other key, kept as it was written ("Key=Value;Key=Value").
  bool UseDsn = false;
  std::string Source;
  std::string Dialect;
  std::string OdbcOther;

  // The string the fields describe (RawText when Raw). An ODBC string that
  // was not edited comes back as it was: each key keeps its place and its
  // spelling (User ID or UID), new keys follow at the end. Throws when
  // OdbcOther is no list of keys and values.
  std::string Build() const;

  // Opens a real, read-only connection with Build() and checks that the
  // four gateway tables are there; shows whether all is well, with
  // the database's own message or the missing tables on failure. Returns
  // whether it is. The database is never changed.
  bool btnTestClick(std::uint32_t owner) const;

 private:
  // The ODBC string's keys in their order: a field's place, or another key.
  struct TOdbcSlot {
    bool IsField;
    TOdbcField Field;
    std::string Key;  // as written; for a field, the key it was read from
    bool WasEmpty;    // written as "Key=": kept so while the field stays empty
  };
  std::string OdbcProvider = "ODBC";  // as written: ODBC, or ADO's MSDASQL
  std::vector<TOdbcSlot> OdbcSlots;

  void ParseOdbc(const std::vector<std::pair<std::string, std::string>>& pairs);
  std::string BuildOdbc() const;
  const std::string& OdbcValue(TOdbcField field) const;
  std::string OdbcKey(TOdbcField field, const std::string& written) const;
};

// The connection string as a field shows it: the value of each Password or
// PWD key replaced by one '*' for each of its characters, as the editor's
// password field shows it. Any text, parsed or not.
std::string MaskPassword(const std::string& connStr);

// The string that shown (what the operator sees and edits, from
// MaskPassword(real)) stands for: each password still masked as shown takes
// real's password of that key again, one typed anew is taken as typed.
std::string UnmaskPassword(const std::string& shown, const std::string& real);

}  // namespace mmszolt::config::dialog
