/*
 * Turns SQL with :name parameters into the placeholder form a backend takes, together with the
 * list of names to bind in placeholder order. A session parses a text through its cache, which
 * calls the scanner only on a miss. The name check is separate: the PostgreSQL backend applies it
 * before putting names into call text.
 */
#include "db/session.h"

namespace mmszolt::db::detail {

namespace {

bool NameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool NamePart(char c) { return NameStart(c) || (c >= '0' && c <= '9'); }

// Texts whose parses a session keeps; a text that carries its values (a
// statement built per row) only passes through.
constexpr std::size_t KeptParses = 64;

}  // namespace

const ParsedSql& Session::Parsed(const std::string& text) {
  if (const auto found = Parses.find(text); found != Parses.end()) return found->second;
  // Emptying the cache ends the life of every reference returned earlier, so a caller must not
  // hold one across a call with another text.
  if (Parses.size() >= KeptParses) Parses.clear();
  return Parses.emplace(text, ParseNamed(text, PlaceholderStyle())).first->second;
}

// With dotted set, each dot demands a new name start: "pkg.proc" passes, while ".proc", "pkg." and
// "a..b" fail.
bool PlainName(const std::string& name, bool dotted) {
  if (name.empty()) return false;
  bool start = true;
  for (char c : name) {
    const bool digit = c >= '0' && c <= '9';
    if (dotted && c == '.' && !start) {
      start = true;
      continue;
    }
    if (!(NameStart(c) || (digit && !start))) return false;
    start = false;
  }
  return !start;
}

ParsedSql ParseNamed(const std::string& text, Placeholder style) {
  ParsedSql out;
  out.Text.reserve(text.size());
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == '\'' || c == '"') {
      // A doubled quote inside just closes and reopens: same result.
      const std::size_t end = text.find(c, i + 1);
      const std::size_t stop = end == std::string::npos ? n : end + 1;
      out.Text.append(text, i, stop - i);
      i = stop;
    } else if (c == '-' && i + 1 < n && text[i + 1] == '-') {
      const std::size_t end = text.find('\n', i);
      const std::size_t stop = end == std::string::npos ? n : end;
      out.Text.append(text, i, stop - i);
      i = stop;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      const std::size_t end = text.find("*/", i + 2);
      const std::size_t stop = end == std::string::npos ? n : end + 2;
      out.Text.append(text, i, stop - i);
      i = stop;
    } else if (c == ':' && i + 1 < n && (text[i + 1] == ':' || text[i + 1] == '=')) {
      // Both characters go at once; otherwise the second colon of "::int" would start a parameter
      // named int.
      out.Text.append(text, i, 2);
      i += 2;
    } else if (c == ':' && i + 1 < n && NameStart(text[i + 1])) {
      std::size_t end = i + 1;
      while (end < n && NamePart(text[end])) ++end;
      const std::string name = text.substr(i + 1, end - i - 1);
      // Each occurrence binds separately here: ":a, :b, :a" gives "?, ?, ?" and the names a, b, a.
      if (style == Placeholder::Question) {
        out.Names.push_back(name);
        out.Text += '?';
        i = end;
        continue;
      }
      // Numbers count from 1, and 0 means not seen yet. A repeated name reuses its number: ":a,
      // :b, :a" becomes "$1, $2, $1" with names a, b.
      std::size_t number = 0;
      for (std::size_t k = 0; k < out.Names.size(); ++k) {
        if (SameText(out.Names[k], name)) number = k + 1;
      }
      if (number == 0) {
        out.Names.push_back(name);
        number = out.Names.size();
      }
      out.Text += style == Placeholder::Dollar ? '$' : '?';
      out.Text += std::to_string(number);
      i = end;
    } else {
      out.Text += c;
      ++i;
    }
  }
  return out;
}

}  // namespace mmszolt::db::detail
