/*
 * Binds named values to statements and procedure calls, runs them on the connection's session and
 * hands back rows and output parameters. A Query's values pass through BindStep, which puts them
 * in placeholder order for Session::Run; a StoredProc gives its whole parameter list to
 * Session::Call. Either way ReadOutputs must fill the outputs before SetRows moves the rows away.
 * A Batch collects pointers to such objects, sends them together through RunBatch and then gives
 * each its rows or keeps its error under the step's index.
 */
#include <algorithm>
#include <utility>

#include "db/session.h"
#include "mmszolt/format.h"

namespace mmszolt::db {

namespace {

// The pointer holds only until the vector grows.
detail::Param* FindParam(std::vector<detail::Param>& params, std::string_view name) {
  for (auto& p : params) {
    if (SameText(p.Name, name)) return &p;
  }
  return nullptr;
}

// Replaces a value bound earlier under the same name.
void Bind(std::vector<detail::Param>& params, std::string_view name, DataType type, std::optional<std::string> value) {
  detail::Param* p = FindParam(params, name);
  if (p == nullptr) {
    // Starts as an input; SetOutput changes the direction afterwards.
    params.push_back(detail::Param{std::string(name), type, Direction::Input, 0, std::nullopt});
    p = &params.back();
  }
  p->Type = type;
  p->Value = std::move(value);
}

// A value for the log file: bytes by their length only.
std::string DescribeValue(const detail::Param& p) {
  if (!p.Value) return "NULL";
  switch (p.Type) {
    case DataType::Bytes:
      return Format("<%zu bytes>", p.Value->size());
    case DataType::Integer:
      return *p.Value;
    case DataType::Text:
      break;
  }
  return "'" + *p.Value + "'";
}

// " OUT" for an output parameter, "=value" for the others. Appended piece by
// piece: g++ 12 at -O3 warns (restrict) on "=" + a temporary string.
void AppendDirection(std::string& line, const detail::Param& p) {
  if (p.Dir == Direction::Output) {
    line += " OUT";
    return;
  }
  line += '=';
  line += DescribeValue(p);
}

}  // namespace

Query::Query(Connection& connection) : Conn(connection) {}
Query::~Query() = default;

void Query::SetSQL(std::string_view text) {
  Close();
  Text.assign(text);
  // Values of the former text must go, as BindStep refuses a value the statement does not name.
  Params.clear();
}

void Query::SetText(std::string_view name, std::string value) { Bind(Params, name, DataType::Text, std::move(value)); }

void Query::SetInteger(std::string_view name, std::int64_t value) {
  Bind(Params, name, DataType::Integer, std::to_string(value));
}

void Query::SetBytes(std::string_view name, std::string bytes) {
  Bind(Params, name, DataType::Bytes, std::move(bytes));
}

void Query::SetNull(std::string_view name) { Bind(Params, name, DataType::Text, std::nullopt); }

void Query::SetOutput(std::string_view name, int size) {
  Bind(Params, name, DataType::Text, std::nullopt);
  // Never null: Bind has just added or found the name.
  detail::Param* p = FindParam(Params, name);
  p->Dir = Direction::Output;
  p->Size = size;
}

namespace {

// Declared ahead for Query and defined further down, beside StoredProc.
void ReadOutputs(std::vector<detail::Param>& params, const detail::Rows& rows);

// The statement in the session's placeholder form (valid until the session
// parses again), with its values in placeholder order in ordered.
const std::string& BindStep(detail::Session& session, const std::string& text, bool paramCheck,
                            const std::vector<detail::Param>& params, std::vector<const detail::Param*>& ordered) {
  if (!paramCheck) {
    if (!params.empty()) throw Error("Parameters are bound to a statement sent without parameter parsing");
    return text;
  }
  const detail::ParsedSql& parsed = session.Parsed(text);
  ordered.reserve(parsed.Names.size());
  // The statement names each once and a value is bound once under its name
  // (Bind replaces), mostly in the statement's order: the value after the
  // last one found is tried first.
  std::size_t next = 0;
  for (const std::string& name : parsed.Names) {
    // With values a, b, c and a statement naming a and c, a is found at 0; c is then tried at 1,
    // misses, and the search from 0 finds it at 2.
    std::size_t k = next < params.size() && SameText(params[next].Name, name) ? next : 0;
    while (k < params.size() && !SameText(params[k].Name, name)) ++k;
    if (k == params.size()) throw Error(Format("Parameter ':%s' has no value", name.c_str()));
    // Points into params, which must not change until the statement has run.
    ordered.push_back(&params[k]);
    next = k + 1;
  }
  // Each name has found its value by now, so more values than placeholders means that at least one
  // was not used. Comparing addresses finds which one to name in the error.
  if (params.size() > ordered.size()) {
    for (const detail::Param& p : params) {
      if (std::find(ordered.begin(), ordered.end(), &p) == ordered.end())
        throw Error(Format("Parameter '%s' is not in the statement", p.Name.c_str()));
    }
  }
  return parsed.Text;
}

detail::Rows RunQuery(Connection& conn, const std::string& text, bool paramCheck,
                      const std::vector<detail::Param>& params) {
  detail::Session& session = conn.Session();
  std::vector<const detail::Param*> ordered;
  // sql may refer to the session's kept parse, so nothing may parse on this session before Run has
  // used it.
  const std::string& sql = BindStep(session, text, paramCheck, params, ordered);
  return session.Run(sql, ordered);
}

}  // namespace

void Query::Open() {
  Close();
  detail::Rows rows = RunQuery(Conn, Text, ParamCheck, Params);
  // Unlike a procedure call, a query fills its outputs only when the backend returns them by
  // themselves, never from like-named columns.
  if (rows.HasOutputs) ReadOutputs(Params, rows);
  SetRows(std::move(rows));
}

std::int64_t Query::Execute() {
  // Rows of an earlier Open are dropped and none are kept from this run, so the query reads as
  // closed afterwards.
  Close();
  const detail::Rows rows = RunQuery(Conn, Text, ParamCheck, Params);
  if (rows.HasOutputs) ReadOutputs(Params, rows);
  return rows.Changed;
}

// An output that is NULL, or not yet filled by a run, gives nullopt; a name that is not an output
// throws.
std::optional<std::string> Query::OutputText(const std::string& name) const {
  for (const auto& p : Params) {
    if (p.Dir == Direction::Output && SameText(p.Name, name)) return p.Value;
  }
  throw Error(Format("'%s' is not an output parameter of the statement", name.c_str()));
}

std::string Query::Describe() const {
  std::string line = Text;
  if (!Params.empty()) {
    line += " [";
    for (std::size_t i = 0; i < Params.size(); ++i) {
      if (i > 0) line += ", ";
      line += ":";
      line += Params[i].Name;
      AppendDirection(line, Params[i]);
    }
    line += "]";
  }
  return line;
}

StoredProc::StoredProc(Connection& connection, std::string procedureName)
    : Conn(connection), Name(std::move(procedureName)) {}
StoredProc::~StoredProc() = default;

void StoredProc::ClearParameters() { Params.clear(); }

void StoredProc::AddText(std::string_view name, int size, std::string value, Direction direction) {
  // Appended without a look at earlier names, unlike Query's Bind: an object used for another call
  // needs ClearParameters first.
  Params.push_back(detail::Param{std::string(name), DataType::Text, direction, size, std::move(value)});
}

void StoredProc::AddInteger(std::string_view name, int size, std::int64_t value) {
  Params.push_back(detail::Param{std::string(name), DataType::Integer, Direction::Input, size, std::to_string(value)});
}

namespace {

// Output parameters take the like-named columns of the first row; NULL when
// there is no row or no such column.
void ReadOutputs(std::vector<detail::Param>& params, const detail::Rows& rows) {
  for (auto& p : params) {
    if (p.Dir != Direction::Output) continue;
    // Cleared first, so that an output this call does not give reads NULL instead of keeping the
    // last call's value.
    p.Value.reset();
    if (rows.HasOutputs) {
      for (const auto& [name, value] : rows.Outputs) {
        // No break: of several like-named outputs the last one counts.
        if (SameText(name, p.Name)) p.Value = value;
      }
      continue;
    }
    if (rows.Data.empty()) continue;
    for (std::size_t i = 0; i < rows.Columns.size(); ++i) {
      if (SameText(rows.Columns[i], p.Name)) p.Value = rows.Data.front()[i];
    }
  }
}

}  // namespace

void StoredProc::Open() {
  Close();
  detail::Rows rows = Conn.Session().Call(Name, Params);
  ReadOutputs(Params, rows);
  SetRows(std::move(rows));
}

void StoredProc::Execute() {
  Close();
  // Call has returned its rows before ReadOutputs starts to change the parameters it was given.
  ReadOutputs(Params, Conn.Session().Call(Name, Params));
}

std::optional<std::string> StoredProc::OutputText(const std::string& name) const {
  for (const auto& p : Params) {
    if (p.Dir == Direction::Output && SameText(p.Name, name)) return p.Value;
  }
  throw Error(Format("'%s' is not an output parameter of %s", name.c_str(), Name.c_str()));
}

bool Connection::CallForTextOutput(const std::string& procedure, const std::string& output, int size,
                                   std::string& value) {
  StoredProc proc(*this, procedure);
  proc.ClearParameters();
  proc.AddOutputText(output, size);
  proc.Execute();
  const auto result = proc.OutputText(output);
  // On NULL the caller's value is left as it was.
  if (!result) return false;
  value = *result;
  return true;
}

void detail::Session::RunBatch(std::vector<BatchStep*>& steps, const std::function<void()>& meanwhile) {
  // Each step here waits for its answer, so the work that may go on meanwhile is done before the
  // first one.
  if (meanwhile) meanwhile();
  for (BatchStep* step : steps) {
    try {
      step->Result = step->IsCall ? Call(step->Name, *step->CallParams) : Run(step->Sql, step->Params);
    } catch (...) {
      // Kept with the step, so that the steps after it still run.
      step->Error = std::current_exception();
    }
  }
}

Batch::Batch(Connection& connection) : Conn(connection) {}
Batch::~Batch() = default;

std::size_t Batch::Add(Query& query) {
  // Only the address is kept: the query must live, with its text and values unchanged, until Run
  // is over. The index returned is the one Failed and Rethrow take.
  Steps.push_back({&query, nullptr});
  return Steps.size() - 1;
}

std::size_t Batch::Add(StoredProc& call) {
  Steps.push_back({nullptr, &call});
  return Steps.size() - 1;
}

void Batch::Run(const std::function<void()>& meanwhile) {
  // Once, whichever way the steps go; what it throws waits for their end.
  struct TOnce {
    const std::function<void()>& Work;
    bool Ran = false;
    std::exception_ptr Failed;
    void operator()() {
      // Marked as run before the work starts, so a second call does nothing even when the first
      // one failed.
      if (std::exchange(Ran, true)) return;
      try {
        Work();
      } catch (...) {
        Failed = std::current_exception();
      }
    }
  } once{meanwhile, false, nullptr};
  // Passed by reference, since std::function copies what it holds: a copy would set its own Ran
  // and Failed, and the work could run twice or lose its error.
  RunSteps(meanwhile ? std::function<void()>(std::ref(once)) : std::function<void()>());
  // Reached with the work still to do when the batch was empty or no step could be bound.
  if (meanwhile) once();
  if (once.Failed) std::rethrow_exception(once.Failed);
}

void Batch::RunSteps(const std::function<void()>& meanwhile) {
  // Taken out first, so the batch is empty for new steps, numbered from 0 again, while Errors
  // belongs to this run.
  std::vector<TStep> steps = std::move(Steps);
  Steps.clear();
  Errors.assign(steps.size(), nullptr);
  if (steps.empty()) return;  // a closed connection stays closed
  detail::Session* session = nullptr;
  try {
    session = &Conn.Session();
  } catch (...) {
    // No session to send them on: the first step met the connect error, and
    // each after it meets that of its own try, as when run one by one.
    Errors[0] = std::current_exception();
  }
  if (session == nullptr && meanwhile) meanwhile();
  // Sized once and never grown: sent holds pointers to its elements.
  std::vector<detail::BatchStep> bound(steps.size());
  std::vector<detail::BatchStep*> sent;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    TStep& step = steps[i];
    if (session == nullptr) {
      if (i == 0) continue;
      try {
        // Open asks the connection for its session again, so a step may succeed here if the
        // connection has come back.
        if (step.Statement != nullptr) step.Statement->Open();
        if (step.Call != nullptr) step.Call->Open();
      } catch (...) {
        Errors[i] = std::current_exception();
      }
      continue;
    }
    try {
      if (step.Statement != nullptr) {
        step.Statement->Close();
        // Copied into the step, because the reference BindStep returns may end when the next step
        // is parsed.
        bound[i].Sql = BindStep(*session, step.Statement->Text, step.Statement->ParamCheck, step.Statement->Params,
                                bound[i].Params);
      } else {
        step.Call->Close();
        bound[i].IsCall = true;
        bound[i].Name = step.Call->Name;
        bound[i].CallParams = &step.Call->Params;
      }
      sent.push_back(&bound[i]);
    } catch (...) {
      // A step that cannot be bound is left out of sent; the others still go.
      Errors[i] = std::current_exception();
    }
  }
  if (session == nullptr) return;
  if (!sent.empty()) session->RunBatch(sent, meanwhile);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Failed while binding, so it was never sent and has no result to read.
    if (Errors[i]) continue;
    if (bound[i].Error || !bound[i].Result) {
      Errors[i] = bound[i].Error ? bound[i].Error : std::make_exception_ptr(Error("The statement gave no result"));
      continue;
    }
    detail::Rows& rows = *bound[i].Result;
    if (steps[i].Statement != nullptr) {
      // The same rule as in Query::Open, and before SetRows, which empties rows.
      if (rows.HasOutputs) ReadOutputs(steps[i].Statement->Params, rows);
      steps[i].Statement->SetRows(std::move(rows));
    } else {
      ReadOutputs(steps[i].Call->Params, rows);
      steps[i].Call->SetRows(std::move(rows));
    }
  }
}

// Connected is asked first, as Session() would try to connect just to answer the question.
bool Batch::Pipelined() const { return Conn.Connected() && Conn.Session().Pipelines(); }

// Speaks of the last Run; an index beyond its steps counts as not failed.
bool Batch::Failed(std::size_t step) const { return step < Errors.size() && Errors[step] != nullptr; }

void Batch::Rethrow(std::size_t step) const {
  if (Failed(step)) std::rethrow_exception(Errors[step]);
}

std::string StoredProc::Describe() const {
  // A call P with an integer input and an output reads "P(p_id=5, p_name OUT)".
  std::string line = Name + "(";
  for (std::size_t i = 0; i < Params.size(); ++i) {
    if (i > 0) line += ", ";
    line += Params[i].Name;
    AppendDirection(line, Params[i]);
  }
  return line + ")";
}

}  // namespace mmszolt::db
