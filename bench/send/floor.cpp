// The floor's choice of backend and what the backends' floors share
// (floor.h): the values the worker binds and the named-parameter rewrite.
#include "floor.h"

#include <cctype>
#include <stdexcept>

#include "db/db.h"

namespace mmszolt::sendbench {

bool IsOdbc(const test::TTestWorld& world) { return world.Service.starts_with("Provider=ODBC"); }

bool IsPg(const test::TTestWorld& world) {
  return !IsOdbc(world) && db::Connection(world.Service).GetDialect() == db::Dialect::PostgreSQL;
}

std::unique_ptr<TFloor> MakeFloor(const test::TTestWorld& world) {
  if (IsOdbc(world)) return odbc::MakeFloor(world);
  if (IsPg(world)) return pg::MakeFloor(world);
  return sqlite::MakeFloor(world);
}

std::unique_ptr<TCounter> MakeCounter(const test::TTestWorld& world) {
  if (IsOdbc(world)) return odbc::MakeCounter(world);
  if (IsPg(world)) return pg::MakeCounter(world);
  return sqlite::MakeCounter(world);
}

void Fill(const test::TTestWorld& world, int count, const std::string& content) {
  if (IsOdbc(world)) return odbc::Fill(world, count, content);
  if (IsPg(world)) return pg::Fill(world, count, content);
  sqlite::Fill(world, count, content);
}

std::string ListValue(const std::string& name, const std::string& sendSerial, const std::string& document) {
  if (name == "SerialNo") return sendSerial;
  if (name == "Expiretime") return "2026-12-31 23:59:59";
  if (name == "Title") return "subject";
  if (name == "McontentType") return "application/vnd.wap.multipart.related";
  if (name == "ContentType") return "text/plain";
  if (name == "LargeContent") return document;
  if (name == "Pad3") return "10657";
  throw std::runtime_error("unknown list value " + name);
}

std::string SendValue(const std::string& name, const std::string& sendSerial, const std::string& mobile) {
  if (name == "ServiceID") return "T0001";
  if (name == "SMContent") return "MMS:" + sendSerial;
  if (name == "SendTarget") return mobile;
  if (name == "Priority") return "1";
  if (name == "RcompleteTimeBegin") return "2026-12-01";
  if (name == "RcompleteTimeEnd") return "2026-12-31";
  if (name == "RcompleteHourBegin") return "8";
  if (name == "RcompleteHourEnd") return "22";
  if (name == "Roadby") return "1";
  if (name == "SendTargetDesc") return "SMCS|20120628||||";
  if (name == "feevalue") return "0";
  if (name == "Pad3") return "10657";
  throw std::runtime_error("unknown send value " + name);
}

const std::vector<std::string> ArchiveNames = {"p_del",      "p_serial",   "p_sendserial", "p_order",
                                               "p_content",  "p_user",     "p_serialmode", "p_serialresidual",
                                               "p_spseqint", "p_spseqstr", "p_adcontent",  "p_splitcount",
                                               "p_spstatus"};

std::vector<std::string> ArchiveValues(const std::string& serial, const std::string& sendSerial) {
  return {"1", serial, sendSerial, "2", "", "bench", "0", "0", "0", "0", "", "1", "0"};
}

std::string Dollars(const std::string& text, std::vector<std::string>& names) {
  std::string out;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') quoted = !quoted;
    if (!quoted && c == ':' && i + 1 < text.size() && text[i + 1] == ':') {
      out += "::";
      ++i;
      continue;
    }
    if (!quoted && c == ':' && i + 1 < text.size() &&
        (std::isalpha(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '_')) {
      std::size_t j = i + 1;
      while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) ++j;
      names.push_back(text.substr(i + 1, j - i - 1));
      out += "$" + std::to_string(names.size());
      i = j - 1;
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace mmszolt::sendbench
