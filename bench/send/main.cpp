// bench_send: messages per second through one channel's send workers, on
// SQLite, on PostgreSQL and through ODBC, against a floor measured in the same
// run: a minimal program that issues the worker's statements for the same
// messages straight over the backend's C API, each statement prepared once.
// See bench/README.md for what each side does. This file picks the sections
// from the environment and runs them in this order:
//
//   MMSZOLT_BENCH_SQLITE=0    leaves SQLite's comparison out
//   MMSZOLT_BENCH_ODBC=0      leaves the ODBC comparisons out; they need
//                             MMSZOLT_MARIADB_ODBC and MMSZOLT_MARIADB_NAME (from
//                             scripts/mariadb) for MariaDB in Oracle mode,
//                             MMSZOLT_PG_ADMIN for PostgreSQL through psqlODBC
//   MMSZOLT_BENCH_JOURNAL=0   leaves out the submission journal's rows (journal
//                             off, on, synced; SQLite, and PostgreSQL with
//                             MMSZOLT_PG_ADMIN)
//   MMSZOLT_PG_ADMIN          (from scripts/pg) the PostgreSQL sections; without
//                             it the run ends after the ones above
//   MMSZOLT_BENCH_COMPARE=0   leaves out every comparison with the floor and the
//                             paused runs: only the journal's rows run
//   MMSZOLT_BENCH_PIPELINED=0 leaves out PostgreSQL's comparison with the
//                             pipelined floor (a frame's uploads in one wait,
//                             an archive with the next send serial in another)
//   MMSZOLT_BENCH_ROUNDS      floor/worker pairs per row (default 3)
//   MMSZOLT_BENCH_PAUSED_ROUNDS  rounds with the workers' real pauses on
//                             PostgreSQL (default 3, 0 for none)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "sections.h"

using namespace mmszolt;
using namespace mmszolt::sendbench;

namespace {

int EnvInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

}  // namespace

int main() {
  try {
    const int rounds = std::max(1, EnvInt("MMSZOLT_BENCH_ROUNDS", 3));
    const int pausedRounds = EnvInt("MMSZOLT_BENCH_PAUSED_ROUNDS", 3);
    const bool compare = EnvInt("MMSZOLT_BENCH_COMPARE", 1) != 0;
    const bool journal = EnvInt("MMSZOLT_BENCH_JOURNAL", 1) != 0;
    const TMakeWorld sqlite = [](const std::string& dir) { return test::MakeSqliteWorld(dir); };
    if (compare && EnvInt("MMSZOLT_BENCH_SQLITE", 1) != 0) Compare("SQLite", sqlite, rounds);
    if (compare && EnvInt("MMSZOLT_BENCH_ODBC", 1) != 0) {
      if (std::getenv("MMSZOLT_MARIADB_ODBC") == nullptr) {
        std::printf("\nODBC->MariaDB: skipped (MMSZOLT_MARIADB_ODBC unset; eval \"$(scripts/mariadb start)\")\n");
      } else {
        Compare(
            "ODBC->MariaDB (Oracle dialect)",
            [](const std::string& dir) { return *test::MakeWorld(test::TBackend::OdbcMariaDB, dir); }, rounds);
      }
      if (std::getenv("MMSZOLT_PG_ADMIN") != nullptr) {
        Compare(
            "ODBC->PostgreSQL",
            [](const std::string& dir) { return *test::MakeWorld(test::TBackend::OdbcPostgreSQL, dir); }, rounds);
      }
    }
    if (journal) Journal("SQLite", sqlite, rounds);
    if (std::getenv("MMSZOLT_PG_ADMIN") == nullptr) {
      std::printf("\nPostgreSQL: skipped (MMSZOLT_PG_ADMIN unset; eval \"$(scripts/pg start)\")\n");
      return 0;
    }
    const TMakeWorld pg = [](const std::string&) { return *test::MakePgWorld(); };
    if (journal) Journal("PostgreSQL", pg, rounds);
    if (!compare) return 0;
    const TRows compared = Compare("PostgreSQL", pg, rounds);
    if (EnvInt("MMSZOLT_BENCH_PIPELINED", 1) != 0) Compare("PostgreSQL, pipelined floor", pg, rounds, true);
    if (pausedRounds > 0) Paused(compared, pg, pausedRounds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_send: %s\n", e.what());
    return 1;
  }
  return 0;
}
