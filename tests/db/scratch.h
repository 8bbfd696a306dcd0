// Scratch databases for the layer's own tests: a SQLite file in a temporary
// directory of the test, a PostgreSQL database of its own on the shared
// cluster named by MMSZOLT_PG_ADMIN, or a MariaDB database on the instance
// that MMSZOLT_MARIADB_ODBC reaches (scripts/mariadb).
#pragma once

#include "common/text.h"

#include <optional>
#include <string>

namespace mmszolt::db::test {

// a-z lower case, for comparing names in messages.
using ::mmszolt::LowerAscii;

// The admin connection string, or nullopt when the variable is not set.
std::optional<std::string> PgAdmin();

// The MariaDB instance's connection string without a database, or nullopt.
std::optional<std::string> MariaDbAdmin();

// Whether a PostgreSQL test must fail rather than skip without a server.
bool RequirePg();

// The connection string with Database replaced.
std::string WithDatabase(const std::string& connectionString, const std::string& database);

// A database created on the admin connection's server and dropped again.
class ScratchPg {
 public:
  explicit ScratchPg(const std::string& admin);
  ~ScratchPg();
  ScratchPg(const ScratchPg&) = delete;
  ScratchPg& operator=(const ScratchPg&) = delete;
  const std::string& ConnectionString() const { return Text; }

 private:
  std::string Admin;
  std::string Name;
  std::string Text;
};

// An empty database created on the MariaDB instance and dropped again.
class ScratchMariaDb {
 public:
  explicit ScratchMariaDb(const std::string& admin);
  ~ScratchMariaDb();
  ScratchMariaDb(const ScratchMariaDb&) = delete;
  ScratchMariaDb& operator=(const ScratchMariaDb&) = delete;
  const std::string& ConnectionString() const { return Text; }

 private:
  std::string Admin;
  std::string Name;
  std::string Text;
};

}  // namespace mmszolt::db::test
