#include "db/sqlite/backend.h"
#include "mmszolt/format.h"

namespace mmszolt::db::sqlite {

// SQLite has no procedures: the database keeps each one's SQL body in
// sys_procedures, and the body's statements run in order with the call's
// parameters bound by name.
detail::Rows SqliteSession::Call(const std::string& name, const std::vector<detail::Param>& params) {
  std::string body;
  {
    static constexpr std::string_view lookup = "select body from sys_procedures where name = ?1";
    const char* text = lookup.data();
    StmtHandle stmt;
    try {
      stmt = Prepare(text, lookup.data() + lookup.size());
    } catch (const Error& e) {
      throw Error(Format("Stored procedure '%s' not found: %s", name.c_str(), e.what()), {}, e.NativeCode());
    }
    const detail::Param key{"name", DataType::Text, Direction::Input, 0, name};
    BindValue(stmt.get(), 1, key);
    const detail::Rows found = ReadAll(stmt.get());
    if (found.Data.empty() || !found.Data.front().front()) {
      throw Error(Format("Stored procedure '%s' not found", name.c_str()));
    }
    body = *found.Data.front().front();
  }

  detail::Rows last;
  const char* text = body.data();
  const char* end = body.data() + body.size();
  while (text < end) {
    StmtHandle stmt = Prepare(text, end);
    if (!stmt) continue;  // blanks or a comment at the end
    const int count = sqlite3_bind_parameter_count(stmt.get());
    for (int i = 1; i <= count; ++i) {
      const char* raw = sqlite3_bind_parameter_name(stmt.get(), i);
      if (raw == nullptr) throw Error(Format("Stored procedure '%s' uses an unnamed parameter", name.c_str()));
      const std::string wanted(raw + 1);  // without its ':'
      const detail::Param* value = nullptr;
      for (const auto& p : params) {
        if (detail::SameName(p.Name, wanted)) value = &p;
      }
      if (value == nullptr) {
        throw Error(Format("Stored procedure '%s' uses parameter '%s', which the call does not give", name.c_str(),
                           wanted.c_str()));
      }
      BindValue(stmt.get(), i, *value);
    }
    last = ReadAll(stmt.get());
  }
  return last;
}

}  // namespace mmszolt::db::sqlite
