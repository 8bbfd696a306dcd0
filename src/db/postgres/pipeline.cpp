// A batch in libpq's pipeline mode: every step is sent, each followed by a
// sync of its own, before the first answer is read, so that the batch costs
// one wait for the server instead of one a step. A sync ends an implicit
// transaction: each step commits or fails alone, as it does when run alone,
// and a failing one aborts nothing after it.
#include <optional>
#include <utility>

#include "db/postgres/backend.h"

namespace mmszolt::db::postgres {

namespace {

// One step as sent: its text and values, and the statement it ran as.
struct TSent {
  detail::BatchStep* Step = nullptr;
  std::string CallSql;               // a call's text
  const std::string* Sql = nullptr;  // the text sent: CallSql or the statement's
  std::vector<const detail::Param*> Ordered;
  std::string Name;       // the prepared statement, empty for an unnamed run
  bool Prepared = false;  // prepared in this batch, just before its run
  bool Sent = false;
  bool Done = false;  // its answer read and given to the step
};

// The next answer of the pipeline, read up to the null that ends it. Of a
// statement's results the last counts, as for a statement run alone
// (PQexec): a session ended by the server gives its FATAL message first,
// then libpq's own word for the closed connection.
ResultHandle Next(PGconn* conn) {
  ResultHandle result(PQgetResult(conn));
  if (!result || PQresultStatus(result.get()) == PGRES_PIPELINE_SYNC) return result;
  while (PQstatus(conn) != CONNECTION_BAD) {
    PGresult* more = PQgetResult(conn);
    if (more == nullptr) break;
    result.reset(more);
  }
  return result;
}

}  // namespace

void PostgresSession::RunBatch(std::vector<detail::BatchStep*>& steps, const std::function<void()>& meanwhile) {
  // Inside an open transaction the steps are not each their own: there they
  // go one by one, as a failing one aborts the rest anyway. A single step
  // goes in the pipeline only to have something done while it runs.
  if (steps.size() < (meanwhile ? 1u : 2u) || !Connected() || PQpipelineStatus(Conn.get()) != PQ_PIPELINE_OFF ||
      PQtransactionStatus(Conn.get()) != PQTRANS_IDLE) {
    detail::Session::RunBatch(steps, meanwhile);
    return;
  }
  bool ranMeanwhile = !meanwhile;
  // Everything that may itself ask the server (a procedure's declared
  // arguments) is done before the pipeline starts.
  std::vector<TSent> sent(steps.size());
  std::vector<std::optional<Bound>> bound(steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    TSent& s = sent[i];
    s.Step = steps[i];
    try {
      if (s.Step->IsCall) {
        s.CallSql = CallText(s.Step->Name, *s.Step->CallParams, s.Ordered);
        s.Sql = &s.CallSql;
      } else {
        s.Sql = &s.Step->Sql;
        s.Ordered = s.Step->Params;
      }
      bound[i].emplace(*s.Sql, s.Ordered);
    } catch (...) {
      s.Step->Error = std::current_exception();
      s.Done = true;
    }
  }

  PGconn* conn = Conn.get();
  std::vector<std::string> dropped;
  if (PQenterPipelineMode(conn) == 1) {
    for (std::size_t i = 0; i < sent.size(); ++i) {
      TSent& s = sent[i];
      if (s.Done) continue;
      const Bound& b = *bound[i];
      const std::string* cached = Statements.Find(b.Key);
      s.Name = cached != nullptr ? *cached : std::string();
      if (cached == nullptr && Statements.RanBefore(b.Key)) {
        std::optional<std::string> out;
        s.Name = Statements.Add(b.Key, &out);
        if (out) dropped.push_back(*out);
        s.Prepared = true;
      }
      bool ok = !s.Prepared || PQsendPrepare(conn, s.Name.c_str(), s.Sql->c_str(), b.Count, b.Types.data()) == 1;
      ok = ok && (s.Name.empty() ? PQsendQueryParams(conn, s.Sql->c_str(), b.Count, b.Types.data(), b.Values.data(),
                                                     b.Lengths.data(), b.Formats.data(), 0)
                                 : PQsendQueryPrepared(conn, s.Name.c_str(), b.Count, b.Values.data(), b.Lengths.data(),
                                                       b.Formats.data(), 0)) == 1;
      ok = ok && PQpipelineSync(conn) == 1;
      if (!ok) {
        // Not sent whole: the rest run alone below, after what was sent; a
        // sync ends what part of it went, so that its answers come too.
        if (s.Prepared) Statements.Remove(b.Key);
        PQpipelineSync(conn);
        break;
      }
      s.Sent = true;
    }
    // What was sent is on the server now (a sync flushes).
    if (!std::exchange(ranMeanwhile, true)) meanwhile();

    // The answers in order, each read as soon as it is there, so that an
    // error is flagged lost only when the connection went with it.
    for (std::size_t i = 0; i < sent.size(); ++i) {
      TSent& s = sent[i];
      if (!s.Sent) continue;
      if (PQstatus(conn) == CONNECTION_BAD) break;  // the rest meet the lost connection alone
      ResultHandle prepared = s.Prepared ? Next(conn) : nullptr;
      ResultHandle result = Next(conn);
      ResultHandle sync = Next(conn);
      // The connection lost before the step's end was confirmed: as alone,
      // the step gets libpq's word for it, whatever it got before.
      if (sync && PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC) result = std::move(sync);
      if (s.Prepared && Failed(prepared.get())) {
        Statements.Remove(bound[i]->Key);  // a text the server refused is not kept
        result = std::move(prepared);
      } else if (!s.Name.empty() && !s.Prepared && Stale(result.get())) {
        continue;  // prepared again alone, below
      }
      s.Done = true;
      try {
        s.Step->Result = ReadRows(result.get());
      } catch (...) {
        s.Step->Error = std::current_exception();
      }
    }
    // Answers still owed (after a lost connection or a step not sent whole)
    // are read and dropped, so that the connection leaves pipeline mode.
    for (int left = 1000; left > 0 && PQexitPipelineMode(conn) != 1 && PQstatus(conn) != CONNECTION_BAD; --left) {
      PQclear(PQgetResult(conn));
    }
  }

  if (!std::exchange(ranMeanwhile, true)) meanwhile();
  // What was not answered in the pipeline runs alone, as it would without one:
  // a stale statement is prepared again, and after a lost connection each
  // meets it as it would.
  for (std::size_t i = 0; i < sent.size(); ++i) {
    TSent& s = sent[i];
    if (s.Done) continue;
    if (!s.Name.empty() && !s.Prepared) {
      const std::string* cached = Statements.Find(bound[i]->Key);
      if (cached != nullptr && *cached == s.Name && Connected()) {
        Statements.Remove(bound[i]->Key);
        Deallocate(s.Name);
      }
    }
    try {
      s.Step->Result = Run(*s.Sql, s.Ordered);
    } catch (...) {
      s.Step->Error = std::current_exception();
    }
  }
  if (Connected()) {
    for (const std::string& name : dropped) Deallocate(name);
  }
}

}  // namespace mmszolt::db::postgres
