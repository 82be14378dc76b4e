/*
 * Brings a database's schema up to date by running the migration scripts whose versions its
 * bookkeeping table lacks. The recorded versions are read first, which also creates the table; the
 * migrations left over are sorted by version and run one at a time. A version is recorded only
 * after its script has succeeded. The first error ends the run and is returned to the caller.
 */
#include "persistence/migrations/migrations.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "persistence/sqlite/transaction.hpp"
#include "support/log/log.hpp"

namespace korvel::persistence::migrations {

using sqlite::Connection;
using sqlite::SqlResult;

namespace {

constexpr const char* migrations_log = "persistence::migrations";

// Runs on every call of applied_versions, so it must do nothing when the table exists. The primary
// key refuses a second row for the same version.
SqlResult<void> create_bookkeeping(Connection& connection) {
  return connection.execute_script(fmt::format(
      R"(CREATE TABLE IF NOT EXISTS "{}" ()"
      R"("version" VARCHAR(50) NOT NULL PRIMARY KEY, )"
      R"("applied_at" TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP))",
      bookkeeping_table));
}

SqlResult<void> record(Connection& connection, const std::string& version) {
  auto insert =
      connection.prepare(fmt::format(R"(INSERT INTO "{}" ("version") VALUES (?))", bookkeeping_table));
  if (!insert) {
    return std::unexpected(std::move(insert.error()));
  }
  if (auto bound = insert->bind_all(version); !bound) {
    return bound;
  }
  if (auto done = insert->execute(); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return {};
}

// With run_in_transaction set, the script and its row commit together or not at all. Without it
// they are separate steps, and a script that succeeded stays in force even if recording it fails.
SqlResult<void> apply_one(Connection& connection, const Migration& migration, const std::string& version) {
  if (!migration.run_in_transaction) {
    if (auto ran = connection.execute_script(migration.up); !ran) {
      return ran;
    }
    return record(connection, version);
  }
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) {
    return std::unexpected(std::move(transaction.error()));
  }
  if (auto ran = connection.execute_script(migration.up); !ran) {
    return ran;  // the guard rolls back
  }
  if (auto recorded = record(connection, version); !recorded) {
    return recorded;
  }
  return transaction->commit();
}

}  // namespace

std::string migration_version(std::string_view name) {
  // Without an underscore find gives npos, and substr then takes the whole name as the version.
  const auto prefix = name.substr(0, name.find('_'));
  std::string version;
  version.reserve(prefix.size());
  std::copy_if(prefix.begin(), prefix.end(), std::back_inserter(version), [](char c) { return c != '-'; });
  return version;
}

SqlResult<std::vector<std::string>> applied_versions(Connection& connection) {
  if (auto created = create_bookkeeping(connection); !created) {
    return std::unexpected(std::move(created.error()));
  }
  auto select = connection.prepare(
      fmt::format(R"(SELECT "version" FROM "{}" ORDER BY "version" ASC)", bookkeeping_table));
  if (!select) {
    return std::unexpected(std::move(select.error()));
  }
  auto rows = select->fetch_all<std::string>();
  if (!rows) {
    return std::unexpected(std::move(rows.error()));
  }
  std::vector<std::string> versions;
  versions.reserve(rows->size());
  // Each row is a one-column tuple; binding by reference lets its string be moved out instead of
  // copied.
  for (auto& [version] : *rows) {
    versions.push_back(std::move(version));
  }
  return versions;
}

SqlResult<std::vector<std::string>> apply_pending_migrations(Connection& connection) {
  return apply_pending_migrations(connection, embedded_migrations());
}

SqlResult<std::vector<std::string>> apply_pending_migrations(Connection& connection,
                                                             std::span<const Migration> migrations) {
  auto recorded = applied_versions(connection);
  if (!recorded) {
    return std::unexpected(std::move(recorded.error()));
  }
  const std::set<std::string> done(recorded->begin(), recorded->end());

  // The pointers refer to elements of the caller's span, which must stay alive until the loop
  // below ends.
  std::vector<std::pair<std::string, const Migration*>> pending;
  for (const Migration& migration : migrations) {
    std::string version = migration_version(migration.name);
    // Checks only what was recorded before this call. Two new migrations sharing a version both
    // become pending, and the second fails on the primary key when it is recorded.
    if (!done.contains(version)) {
      pending.emplace_back(std::move(version), &migration);
    }
  }
  // Versions compare as text, so "10" sorts before "9"; numeric order needs versions of equal
  // length.
  std::stable_sort(pending.begin(), pending.end(),
                   [](const auto& left, const auto& right) { return left.first < right.first; });

  std::vector<std::string> applied;
  for (const auto& [version, migration] : pending) {
    if (auto ran = apply_one(connection, *migration, version); !ran) {
      KLOG(error, migrations_log, "Migration failed",
           {{"migration", migration->name}, {"error", ran.error().message()}});
      // The versions applied so far are not returned, but their rows remain, so the next call
      // resumes at the failed migration.
      return std::unexpected(std::move(ran.error()));
    }
    KLOG(info, migrations_log, "Migration applied", {{"migration", migration->name}});
    applied.push_back(version);
  }
  return applied;
}

}  // namespace korvel::persistence::migrations
