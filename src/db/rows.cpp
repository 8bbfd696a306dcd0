/*
 * Holds a result read whole into memory, walks it row by row and turns its texts into typed
 * values. SetRows takes over the rows and stands on the first; Next moves on until Eof, and
 * FieldByName or FieldByIndex gives a Field of the current row. A Field points into the held rows,
 * so it must not be used after Close or another SetRows. Typed reads parse the text at each call:
 * NULL gives a default value, text that does not parse throws.
 */
#include <charconv>

#include "db/session.h"
#include "mmszolt/format.h"

namespace mmszolt::db {

namespace {

// Name() returns a reference, so a field without a column name needs a string that outlives the
// call.
const std::string EmptyName;

// Reads exactly `count` digits at text[pos]; false when they are not there.
bool Digits(const std::string& text, std::size_t& pos, std::size_t count, int& value) {
  if (pos + count > text.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // pos moves only when all the digits are there; after a failure value may hold a part of them.
  pos += count;
  return true;
}

bool Expect(const std::string& text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// "YYYY-MM-DD[ HH:MM[:SS[.fff]]][+HH[:MM]|-HH[:MM]|Z]"; the zone of a
// PostgreSQL timestamptz is already the session's and is dropped.
bool ParseDateTime(const std::string& text, DateTime& out) {
  std::size_t p = 0;
  DateTime t;
  t.Hour = t.Minute = t.Second = t.Millisecond = 0;
  if (!Digits(text, p, 4, t.Year) || !Expect(text, p, '-') || !Digits(text, p, 2, t.Month) || !Expect(text, p, '-') ||
      !Digits(text, p, 2, t.Day)) {
    return false;
  }
  if (p < text.size() && (text[p] == ' ' || text[p] == 'T')) {
    ++p;
    if (!Digits(text, p, 2, t.Hour) || !Expect(text, p, ':') || !Digits(text, p, 2, t.Minute)) return false;
    if (p < text.size() && text[p] == ':') {
      ++p;
      if (!Digits(text, p, 2, t.Second)) return false;
      if (p < text.size() && text[p] == '.') {
        ++p;
        // Weight of the next digit in milliseconds: ".5" gives 500, and ".1239" gives 100 + 20 +
        // 3, as the fourth digit meets a scale of 0.
        int scale = 100;
        const std::size_t first = p;
        while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
          t.Millisecond += (text[p] - '0') * scale;
          scale /= 10;
          ++p;
        }
        if (p == first) return false;
      }
    }
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
      ++p;
      // Read only to check the form; the offset is not applied to the time.
      int zone = 0;
      if (!Digits(text, p, 2, zone)) return false;
      if (p < text.size() && text[p] == ':') {
        ++p;
        if (!Digits(text, p, 2, zone)) return false;
      }
    } else if (p < text.size() && text[p] == 'Z') {
      ++p;
    }
  }
  if (p != text.size()) return false;
  // Digits takes no sign, so the time parts need no lower bound. A second of 60 is let through, as
  // a leap second has it.
  if (t.Month < 1 || t.Month > 12 || t.Day < 1 || t.Day > 31 || t.Hour > 23 || t.Minute > 59 || t.Second > 60) {
    return false;
  }
  out = t;
  return true;
}

}  // namespace

bool Field::IsNull() const { return !Value->has_value(); }

std::string Field::AsString() const { return Value->value_or(std::string()); }

std::int64_t Field::AsInteger() const {
  // NULL reads as 0 here; only IsNull tells the two apart.
  if (!Value->has_value()) return 0;
  const std::string& text = **Value;
  const std::optional<std::int64_t> result = ParseInteger(text);
  if (!result) throw Error(Format("Field '%s': '%s' is not an integer", ColumnName->c_str(), text.c_str()));
  return *result;
}

DateTime Field::AsDateTime() const {
  if (!Value->has_value()) return DateTime{};
  DateTime result;
  if (!ParseDateTime(**Value, result)) {
    throw Error(Format("Field '%s': '%s' is not a date and time", ColumnName->c_str(), Value->value().c_str()));
  }
  return result;
}

std::string Field::AsBlob() const { return AsString(); }

const std::string& Field::Name() const { return ColumnName ? *ColumnName : EmptyName; }

RowSource::RowSource() = default;
RowSource::~RowSource() = default;

bool RowSource::IsOpen() const { return Result != nullptr; }

void RowSource::Close() {
  Result.reset();
  Current = 0;
}

bool RowSource::Eof() const { return !Result || Current >= Result->Data.size(); }

bool RowSource::IsEmpty() const { return !Result || Result->Data.empty(); }

// Adding to Current, not subtracting from the size, keeps an empty result from wrapping round to a
// huge number.
bool RowSource::HasNext() const { return Result && Current + 1 < Result->Data.size(); }

void RowSource::Next() {
  if (!Eof()) ++Current;
}

std::size_t RowSource::RecordCount() const { return Result ? Result->Data.size() : 0; }

Field RowSource::FieldByName(std::string_view name) const {
  if (!Result) throw Error("The row source is not open");
  for (std::size_t i = 0; i < Result->Columns.size(); ++i) {
    // The first of several like-named columns wins; the check for a current row is left to
    // FieldByIndex.
    if (SameText(Result->Columns[i], name)) return FieldByIndex(i);
  }
  throw Error(Format("Field '%s' not found", std::string(name).c_str()));
}

Field RowSource::FieldByIndex(std::size_t index) const {
  if (!Result) throw Error("The row source is not open");
  if (index >= Result->Columns.size()) throw Error(Format("Field index %zu out of range", index));
  if (Current >= Result->Data.size()) throw Error("No current row: the row source is at its end");
  return Field(&Result->Columns[index], &Result->Data[Current][index]);
}

void RowSource::SetRows(detail::Rows rows) {
  Result = std::make_unique<detail::Rows>(std::move(rows));
  Current = 0;
}

}  // namespace mmszolt::db
