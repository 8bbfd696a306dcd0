// A fresh service and gateway database per test, on SQLite or PostgreSQL.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "db/db.h"
#include "support/testdb.h"

namespace mmszolt::test {

class WorldTest : public ::testing::TestWithParam<TBackend> {
 protected:
  void SetUp() override {
    auto world = MakeWorld(GetParam(), Dir.Path());
    MMSZOLT_REQUIRE_PG(world);
    World = *world;
    Service.SetConnectionString(World.Service);
    Gateway.SetConnectionString(World.Gateway);
    Service.Open();
    Gateway.Open();
  }
  void TearDown() override {
    Service.Close();
    Gateway.Close();
  }
  db::Dialect Dialect() const {
    if (OracleDialect(GetParam())) return db::Dialect::Oracle;
    return GetParam() == TBackend::SQLite ? db::Dialect::SQLite : db::Dialect::PostgreSQL;
  }

  TTempDir Dir;
  TTestWorld World;  // outlives the connections below
  db::Connection Service;
  db::Connection Gateway;
};

// Every backend: SQLite, PostgreSQL, and through ODBC MariaDB (the Oracle
// texts and schemas) and PostgreSQL.
#define MMSZOLT_BOTH_BACKENDS(suite)                                                             \
  INSTANTIATE_TEST_SUITE_P(Backends, suite, ::testing::ValuesIn(::mmszolt::test::AllBackends()), \
                           ::mmszolt::test::BackendName)

}  // namespace mmszolt::test
