#pragma once
// A migrated database with a small deck seeded, and helpers that unwrap repository results.

#include <gtest/gtest.h>

#include <utility>

#include "domain/domain_error.hpp"
#include "domain/result.hpp"
#include "persistence/statement/db_fixture.hpp"

namespace korvel::test {

class RepoDb : public MigratedDb {
 protected:
  // Profile 1 with boards 1 (page 0) and 2, a client on board 1, an empty item 1 at board 1 (0, 0).
  void seed_deck() {
    seed(R"sql(
      INSERT INTO profile (id, name) VALUES (1, 'P');
      INSERT INTO board (id, profile_id, uuid, name) VALUES (1, 1, 'b1', 'Home'), (2, 1, 'b2', NULL);
      INSERT INTO page (board_id, position) VALUES (1, 0);
      INSERT INTO client (id, uuid, name, profile_id, board_id) VALUES (1, 'c1', 'Phone', 1, 1);
      INSERT INTO item (id, board_id, row, col) VALUES (1, 1, 0, 0);
    )sql");
  }

  // The value of a result that must have succeeded.
  template <class T>
  T ok(domain::Result<T> result) {
    EXPECT_TRUE(result) << result.error().debug_string();
    if (!result) {
      return T{};
    }
    return std::move(*result);
  }

  void ok(domain::Result<void> result) { EXPECT_TRUE(result) << result.error().debug_string(); }

  // The error of a result that must have failed.
  template <class T>
  domain::DomainError failure(const domain::Result<T>& result) {
    EXPECT_FALSE(result);
    if (result) {
      return domain::DomainError::infrastructure(std::string("unexpected success"));
    }
    return result.error();
  }

  // How many rows the query counts.
  std::int64_t count(const char* sql) {
    auto statement = db->prepare(sql, persistence::sqlite::Caching::uncached);
    EXPECT_TRUE(statement);
    if (!statement) return -1;
    auto stepped = statement->step();
    EXPECT_TRUE(stepped);
    return statement->column_i64(0).value_or(-1);
  }
};

}  // namespace korvel::test
