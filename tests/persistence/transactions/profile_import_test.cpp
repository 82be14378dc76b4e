/*
 * Runs an import body through import_profile_tx against a database in a temporary directory and
 * checks that its rows are kept as a whole or not at all. The body gets the connection, writes a
 * profile and a board, and returns what it imported. The tests then count profile rows through the
 * same writer, whose lock they take once the import has returned.
 */
#include "persistence/transactions/profile_import.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "domain/domain_error.hpp"
#include "persistence/errors.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using korvel::domain::DbConnection;
using korvel::domain::DomainError;
using korvel::domain::ImportedProfile;
using korvel::domain::Result;
using korvel::persistence::transactions::import_profile_tx;

class ProfileImport : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = korvel::persistence::create_pool(dir.path());
    ASSERT_TRUE(opened) << opened.error().to_string();
    handles.emplace(std::move(*opened));
  }

  int profiles() {
    auto guard = handles->writer.lock();
    auto count = guard->prepare("SELECT count(*) FROM profile");
    return std::get<0>(*count->fetch_one<int>());
  }

  // Members are destroyed in reverse order, so the database handles go while their directory still
  // exists.
  korvel::test::TempDir dir;
  std::optional<korvel::persistence::DbHandles> handles;
};

Result<ImportedProfile> insert_profile(DbConnection& db) {
  if (auto ran = db.execute_script(
          "INSERT INTO profile (id, name) VALUES (7, 'Imported');"
          "INSERT INTO board (id, profile_id, uuid) VALUES (70, 7, 'b70');");
      !ran) {
    return std::unexpected(korvel::persistence::infrastructure_error(ran.error()));
  }
  return ImportedProfile{{"missing-routine"}, 70, 7};
}

TEST_F(ProfileImport, ACompleteImportIsCommittedAndReported) {
  auto imported = import_profile_tx(handles->writer, insert_profile);
  ASSERT_TRUE(imported) << imported.error().to_string();
  EXPECT_EQ(*imported, (ImportedProfile{{"missing-routine"}, 70, 7}));
  EXPECT_EQ(profiles(), 1);
}

TEST_F(ProfileImport, AFailureHalfwayLeavesNoRowOfTheProfile) {
  // Both rows are already written when this body fails, so a count of 0 means they were undone,
  // not that they were never inserted.
  auto failed = import_profile_tx(handles->writer, [](DbConnection& db) -> Result<ImportedProfile> {
    if (auto written = insert_profile(db); !written) return written;
    return std::unexpected(DomainError::unsupported_archive_format());
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), DomainError::unsupported_archive_format().to_string());
  EXPECT_EQ(profiles(), 0);
}

}  // namespace
