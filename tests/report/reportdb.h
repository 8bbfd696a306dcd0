// Checks and failure injections of the failure-report tests, on top of the
// fixtures of tests/support, in SQL that SQLite and PostgreSQL both take.
#pragma once

#include <optional>
#include <string>

#include "mmszolt/format.h"
#include "support/testdb.h"

namespace mmszolt::test {

inline bool IsPg(const std::string& connStr) { return IsPgDatabase(connStr); }

// pad5 of a gateway row; nullopt for NULL.
inline std::optional<std::string> Pad5(const std::string& gateway, int serialNo) {
  const auto rows = test::QuerySql(gateway, Format("select pad5 from sm_unsent_sm_list where serialno = %d", serialNo));
  return rows.empty() ? std::nullopt : rows[0][0];
}

// How many doFail calls name this task code.
inline int ReportsOf(const std::string& service, const std::string& taskCode) {
  int n = 0;
  for (const auto& r : test::ReadFailReports(service)) n += r.TaskCode == taskCode;
  return n;
}

// A trigger that makes a statement on table fail for the rows that match
// condition (columns of the new row as new.x); timing is insert or update.
inline void AddRefusal(const std::string& connStr, const std::string& table, const std::string& timing,
                       const std::string& condition, const std::string& message) {
  if (IsMariaDb(connStr)) {
    test::ExecSql(connStr, Format("create trigger refuse_%s before %s on %s for each row begin if %s then "
                                  "signal sqlstate '45000' set message_text = '%s'; end if; end",
                                  table.c_str(), timing.c_str(), table.c_str(), condition.c_str(), message.c_str()));
  } else if (IsPg(connStr)) {
    test::ExecSql(connStr, Format("create function refuse_%s() returns trigger language plpgsql as $f$ begin "
                                  "if %s then raise exception '%s'; end if; return new; end $f$",
                                  table.c_str(), condition.c_str(), message.c_str()));
    test::ExecSql(connStr, Format("create trigger refuse_%s before %s on %s for each row execute function refuse_%s()",
                                  table.c_str(), timing.c_str(), table.c_str(), table.c_str()));
  } else {
    test::ExecSql(connStr,
                  Format("create trigger refuse_%s before %s on %s when %s begin select raise(abort, '%s'); end",
                         table.c_str(), timing.c_str(), table.c_str(), condition.c_str(), message.c_str()));
  }
}

// Makes only the first update of one gateway row fail. The attempt is counted
// where the failed statement cannot take it back: a sequence, or a change made
// before raise(fail), which keeps the statement's earlier changes.
inline void RefuseFirstMark(const std::string& gateway, int serialNo) {
  if (IsMariaDb(gateway)) {
    // A MyISAM table keeps its change when the failed statement is undone.
    test::ExecSql(gateway, "create table mark_attempts (n integer) engine=MyISAM");
    test::ExecSql(gateway, "insert into mark_attempts values (0)");
    test::ExecSql(gateway,
                  Format("create trigger refuse_first_mark before update on sm_unsent_sm_list for each row "
                         "begin if new.serialno = %d then update mark_attempts set n = n + 1; "
                         "if (select n from mark_attempts) = 1 then "
                         "signal sqlstate '45000' set message_text = 'first mark refused'; end if; end if; end",
                         serialNo));
  } else if (IsPg(gateway)) {
    test::ExecSql(gateway, "create sequence mark_attempts");
    test::ExecSql(gateway, Format("create function refuse_first_mark() returns trigger language plpgsql as $f$ begin "
                                  "if new.serialno = %d and nextval('mark_attempts') = 1 then "
                                  "raise exception 'first mark refused'; end if; return new; end $f$",
                                  serialNo));
    test::ExecSql(gateway,
                  "create trigger refuse_first_mark before update on sm_unsent_sm_list for each row "
                  "execute function refuse_first_mark()");
  } else {
    test::ExecSql(gateway, "create table mark_attempts (n integer); insert into mark_attempts values (0)");
    test::ExecSql(gateway, Format("create trigger refuse_first_mark before update on sm_unsent_sm_list "
                                  "when new.serialno = %d and (select n from mark_attempts) = 0 begin "
                                  "update mark_attempts set n = n + 1; select raise(fail, 'first mark refused'); end",
                                  serialNo));
  }
}

}  // namespace mmszolt::test
