/*
 * Opens db.sqlite in the fixture's own folder, customises the connection and only then applies the
 * pending migrations, so each test body starts on the migrated schema.
 */
#pragma once
// A migrated database in a temp folder, with a helper to seed rows by plain SQL.

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "persistence/migrations/migrations.hpp"
#include "persistence/pool.hpp"
#include "persistence/sqlite/connection.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::test {

class MigratedDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = persistence::sqlite::Connection::open((dir / "db.sqlite").string());
    ASSERT_TRUE(opened) << opened.error().message();
    db.emplace(std::move(*opened));
    ASSERT_TRUE(persistence::customize_connection(*db));
    auto migrated = persistence::migrations::apply_pending_migrations(*db);
    ASSERT_TRUE(migrated) << migrated.error().message();
  }

  // A failed script ends only this helper; the calling test runs on with the failure recorded.
  void seed(std::string_view script) {
    auto ran = db->execute_script(script);
    ASSERT_TRUE(ran) << ran.error().message() << "\n" << script;
  }

  // Declared before db, so it is destroyed after the connection.
  TempDir dir;
  std::optional<persistence::sqlite::Connection> db;
};

}  // namespace korvel::test
