// The private interface between the layer's core and its backends. Nothing
// outside src/db includes this file.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/text.h"
#include "db/db.h"

namespace mmszolt::db::detail {

// A bound value: integers as decimal text, bytes raw, nullopt for NULL.
struct Param {
  std::string Name;
  DataType Type = DataType::Text;
  Direction Dir = Direction::Input;
  int Size = 0;
  std::optional<std::string> Value;
};

// A whole result read into memory: column names, and per row one value per
// column (nullopt for NULL).
struct Rows {
  std::vector<std::string> Columns;
  std::vector<std::vector<std::optional<std::string>>> Data;
  std::int64_t Changed = 0;  // rows changed by a statement without rows
  // A call whose backend returns output parameters by themselves (ODBC):
  // each output's name and value, instead of the like-named columns.
  bool HasOutputs = false;
  std::vector<std::pair<std::string, std::optional<std::string>>> Outputs;
};

// How a backend writes the n-th (1-based) placeholder of a statement:
// $n, ?n, or a plain ? per use (a name used twice is bound twice).
enum class Placeholder { Dollar, QuestionNumber, Question };

// A statement text with its :name parameters replaced by placeholders;
// Names[n-1] is the name of placeholder n (a name used twice keeps one
// number, except with plain ? where each use is a placeholder of its own).
struct ParsedSql {
  std::string Text;
  std::vector<std::string> Names;
};

// Finds the :name parameters outside quotes and comments; "::" casts and ":="
// are left alone.
ParsedSql ParseNamed(const std::string& text, Placeholder style);

// Whether a name is a plain identifier (dotted: pkg.proc), fit to go into a
// statement text.
bool PlainName(const std::string& name, bool dotted);

// One statement or call of a batch (db::Batch), in the backend's own
// placeholder form, with what it gave: its rows or its error.
struct BatchStep {
  bool IsCall = false;
  // A statement: Params[n-1] is the value of placeholder n.
  std::string Sql;
  std::vector<const Param*> Params;
  // A call: every parameter of it.
  std::string Name;
  const std::vector<Param>* CallParams = nullptr;
  std::optional<Rows> Result;
  std::exception_ptr Error;
};

class Session {
 public:
  virtual ~Session() = default;
  virtual bool Connected() const = 0;
  // Runs a statement in the backend's own placeholder form; params[n-1] is
  // the value of placeholder n. Reads every row.
  virtual Rows Run(const std::string& sql, const std::vector<const Param*>& params) = 0;
  // Calls a stored procedure by name with every parameter of the call (inputs
  // and outputs); the result rows are the procedure's row source.
  virtual Rows Call(const std::string& name, const std::vector<Param>& params) = 0;
  virtual Placeholder PlaceholderStyle() const = 0;
  // Runs the steps in order, each as Run or Call would run it alone, and
  // gives each its rows or its error; never throws. This one runs them one
  // after the other; a backend that can send them without waiting for each
  // answer does so. meanwhile, when given, never throws and runs once: where
  // the steps are sent before their answers, after they went and before the
  // first answer is read; else before the first step.
  virtual void RunBatch(std::vector<BatchStep*>& steps, const std::function<void()>& meanwhile);
  // Whether RunBatch sends every step before it reads the first answer.
  virtual bool Pipelines() const { return false; }
  // The dialect the open session found, for backends that learn it at open.
  virtual std::optional<Dialect> SessionDialect() const { return std::nullopt; }
  // Runs a whole script of statements as the backend's own client would
  // (a schema file); no parameters, no rows.
  virtual void RunScript(const std::string& script);

  // ParseNamed of the text in this session's placeholder form. The parses of
  // the texts used last are kept, so that a statement run again is not
  // parsed again; the reference holds until the next call.
  const ParsedSql& Parsed(const std::string& text);

 private:
  std::unordered_map<std::string, ParsedSql> Parses;
};

// readOnly: the session never changes its database (Connection::SetReadOnly).
std::unique_ptr<Session> OpenSqlite(const ConnectionString& settings, bool readOnly);
std::unique_ptr<Session> OpenPostgres(const ConnectionString& settings, bool readOnly);
std::unique_ptr<Session> OpenOdbc(const ConnectionString& settings, bool readOnly);
// The dialect an ODBC string names by its Dialect key; nullopt without one.
std::optional<Dialect> OdbcDialect(const ConnectionString& settings);

}  // namespace mmszolt::db::detail
