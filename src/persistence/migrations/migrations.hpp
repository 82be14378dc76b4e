#pragma once
// The database schema is built by an ordered set of migrations embedded in the program. Each file keeps
// a bookkeeping table of the versions applied to it; a start applies only the migrations not recorded.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "persistence/sqlite/connection.hpp"
#include "persistence/sqlite/error.hpp"

namespace korvel::persistence::migrations {

struct Migration {
  std::string_view name;
  // The forward text, run as one batch of statements.
  std::string_view up;
  // The undo text. It is carried for the developers' tools; the program never runs it.
  std::string_view down;
  bool run_in_transaction = true;
};

// The bookkeeping table. Its name and columns must never change: a file whose recorded versions are not
// found would have every migration run again.
inline constexpr std::string_view bookkeeping_table = "__korvel_schema_migrations";

// The migrations of the schema, in order.
std::span<const Migration> embedded_migrations();

// The part of the name before the first underscore, with every hyphen removed:
// "2026-07-22-0000_add_variables" -> "202607220000".
std::string migration_version(std::string_view name);

// The versions recorded in the bookkeeping table (creating the table when it is missing), ascending.
sqlite::SqlResult<std::vector<std::string>> applied_versions(sqlite::Connection& connection);

// Applies, in ascending version order, every migration whose version is not recorded, each in its own
// transaction together with the row that records it. Stops at the first failure: the failing migration
// leaves no trace, those applied before it stay recorded. Gives the versions applied by this call.
sqlite::SqlResult<std::vector<std::string>> apply_pending_migrations(sqlite::Connection& connection);
sqlite::SqlResult<std::vector<std::string>> apply_pending_migrations(sqlite::Connection& connection,
                                                                     std::span<const Migration> migrations);

}  // namespace korvel::persistence::migrations
