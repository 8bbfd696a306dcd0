// A fresh service and gateway database per test, on SQLite or PostgreSQL.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "db/db.h"
#include "support/testdb.h"

namespace mmszolt::test {

enum class Backend { SQLite, PostgreSQL };

inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::SQLite ? "SQLite" : "PostgreSQL";
}

class WorldTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam() == Backend::SQLite) {
      World = MakeSqliteWorld(Dir.Path());
    } else {
      auto pg = MakePgWorld();
      MMSZOLT_REQUIRE_PG(pg);
      World = *pg;
    }
    Service.SetConnectionString(World.Service);
    Gateway.SetConnectionString(World.Gateway);
    Service.Open();
    Gateway.Open();
  }
  void TearDown() override {
    Service.Close();
    Gateway.Close();
  }
  db::Dialect Dialect() const { return GetParam() == Backend::SQLite ? db::Dialect::SQLite : db::Dialect::PostgreSQL; }

  TTempDir Dir;
  TTestWorld World;  // outlives the connections below
  db::Connection Service;
  db::Connection Gateway;
};

#define MMSZOLT_BOTH_BACKENDS(suite)                                                                                  \
  INSTANTIATE_TEST_SUITE_P(Backends, suite,                                                                           \
                           ::testing::Values(::mmszolt::test::Backend::SQLite, ::mmszolt::test::Backend::PostgreSQL), \
                           ::mmszolt::test::BackendName)

}  // namespace mmszolt::test
