/*
 * Runs the client, board and profile queries by taking a statement from the catalogue and handing
 * it to a helper that executes it and decodes the rows. The helper sets the contract:
 * fetch_optional treats a missing row as a normal answer, fetch_one needs a row, execute_any
 * yields a bool and execute_only just success or failure. Boards and profiles are decoded in two
 * ways, with a plain row format after writes and a join format for reads that bring in related
 * data. Nothing here begins a transaction, so callers whose calls must succeed together have to
 * provide one.
 */
#include "persistence/repositories/deck_repository.hpp"

#include <sqlite3.h>

#include <utility>

#include "persistence/repositories/mapped.hpp"
#include "persistence/statement/catalogue/board.hpp"
#include "persistence/statement/catalogue/client.hpp"
#include "persistence/statement/catalogue/layout.hpp"
#include "persistence/statement/catalogue/profile.hpp"
#include "persistence/statement/catalogue/style.hpp"

namespace korvel::persistence {

namespace st = statement;
using domain::Result;
using ClientRow = st::RowFormat<domain::Client>;

// ---- clients ----

Result<std::vector<domain::Client>> SqliteClientRepository::list(domain::DbConnection& db) const {
  return st::fetch_all<ClientRow>(db, st::client::list());
}

Result<std::optional<domain::Client>> SqliteClientRepository::find(domain::DbConnection& db, std::int32_t id) const {
  return st::fetch_optional<ClientRow>(db, st::client::find(id));
}

Result<std::optional<domain::Client>> SqliteClientRepository::find_by_uuid(domain::DbConnection& db,
                                                                           std::string_view uuid) const {
  return st::fetch_optional<ClientRow>(db, st::client::find_by_uuid(uuid));
}

Result<domain::Client> SqliteClientRepository::insert(domain::DbConnection& db, domain::NewClient client) const {
  return st::fetch_one<ClientRow>(db, st::client::insert(client.uuid, client.name, client.profile_id, client.board_id));
}

Result<domain::Client> SqliteClientRepository::update(domain::DbConnection& db, std::int32_t id,
                                                      domain::ClientChangeSet changes) const {
  // Building the statement can itself fail, so the result is checked before anything is sent to
  // the database.
  auto sql = st::built(st::client::update(id, changes));
  if (!sql) {
    return std::unexpected(std::move(sql.error()));
  }
  // The last argument is the error for an id that matches no client, so the caller gets one that
  // names the id instead of the general error of fetch_one.
  return st::fetch_one_or<ClientRow>(db, *sql, domain::DomainError::client_not_found(id));
}

Result<bool> SqliteClientRepository::delete_client(domain::DbConnection& db, std::int32_t id) const {
  return execute_any(db, st::client::delete_client(id));
}

// ---- boards ----

Result<std::vector<domain::Board>> SqliteBoardRepository::list_by_profile(domain::DbConnection& db,
                                                                          std::int32_t profile_id) const {
  return st::fetch_all<st::BoardJoin>(db, st::board::list_by_profile(profile_id));
}

Result<std::optional<domain::Board>> SqliteBoardRepository::find(domain::DbConnection& db, std::int32_t id) const {
  return st::fetch_optional<st::BoardJoin>(db, st::board::find(id));
}

// The uuid is looked up within one profile, unlike the client lookup, which takes the uuid alone.
Result<std::optional<domain::Board>> SqliteBoardRepository::find_by_uuid(domain::DbConnection& db,
                                                                         std::int32_t profile_id,
                                                                         std::string_view uuid) const {
  return st::fetch_optional<st::BoardJoin>(db, st::board::find_by_uuid(profile_id, uuid));
}

Result<domain::Board> SqliteBoardRepository::insert(domain::DbConnection& db, domain::NewBoard board) const {
  // The board has to go in first, because the page insert below needs the id that this statement
  // returns.
  auto stored = st::fetch_one<st::RowFormat<domain::Board>>(db, st::board::insert(board));
  if (!stored) {
    return std::unexpected(std::move(stored.error()));
  }
  // The test is for presence, not for the number: a position of 0 still creates a page, while an
  // empty one returns the board as stored.
  if (!board.page_position) {
    return stored;
  }
  // Asks for the inserted row back, since fetch_one has to decode a page. If this step fails, the
  // board insert has already run, and undoing it is left to the caller's transaction.
  auto page = st::fetch_one<st::RowFormat<domain::Page>>(db, st::board::insert_page(stored->id, *board.page_position,
                                                                                    /*returning=*/true));
  if (!page) {
    return std::unexpected(std::move(page.error()));
  }
  // The board was decoded from its own row, not through the BoardJoin that the reads use, so the
  // page is attached to the returned value by hand.
  stored->page = *page;
  return stored;
}

Result<void> SqliteBoardRepository::update(domain::DbConnection& db, domain::BoardChangeSet changes) const {
  return execute_only(db, st::board::update(changes));
}

Result<bool> SqliteBoardRepository::delete_board(domain::DbConnection& db, std::int32_t id) const {
  return execute_any(db, st::board::delete_board(id));
}

Result<std::optional<std::int32_t>> SqliteBoardRepository::first_id_of_profile(domain::DbConnection& db,
                                                                               std::int32_t profile_id) const {
  // There are three outcomes to keep apart: a failed query is an error, a profile without boards
  // is a success holding an empty optional, and otherwise the id is unwrapped from the row.
  auto row = st::fetch_optional<st::RowFormat<st::IdRow>>(db, st::board::first_id_of_profile(profile_id));
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<std::int32_t>{};
  return std::optional<std::int32_t>((*row)->id);
}

Result<void> SqliteBoardRepository::insert_page(domain::DbConnection& db, std::int32_t board_id,
                                                std::int32_t position) const {
  // Uses the same statement as insert but without the returned row, as execute_only hands no row
  // on.
  return execute_only(db, st::board::insert_page(board_id, position, /*returning=*/false));
}

Result<void> SqliteBoardRepository::delete_page(domain::DbConnection& db, std::int32_t board_id) const {
  return execute_only(db, st::board::delete_page(board_id));
}

Result<void> SqliteBoardRepository::set_page_position(domain::DbConnection& db, std::int32_t board_id,
                                                      std::int32_t position) const {
  return execute_only(db, st::board::set_page_position(board_id, position));
}

// ---- profiles ----

namespace {

// An upsert of a profile's layout or style: the only foreign key of both rows names the profile, so
// its violation means the profile is missing. Any other failure stays what it is.
Result<void> upsert_for_profile(sqlite::Connection& db, const st::Sql& sql, std::int32_t profile_id) {
  // Prepares and executes the statement directly instead of through execute_only, because the
  // SQLite code must still be at hand when the domain error is chosen.
  auto statement = sql.prepare(db);
  if (!statement) {
    return std::unexpected(infrastructure_error(statement.error()));
  }
  auto changed = statement->execute();
  if (!changed) {
    // This is an extended result code, 787, made of 19 for SQLITE_CONSTRAINT plus 3 * 256. The
    // error therefore has to carry extended codes; a plain 19 would fall through to the
    // infrastructure error. SQLite raises it only while foreign key enforcement is on for the
    // connection.
    if (changed.error().code() == SQLITE_CONSTRAINT_FOREIGNKEY) {
      return std::unexpected(domain::DomainError::profile_not_found(profile_id));
    }
    return std::unexpected(infrastructure_error(changed.error()));
  }
  return {};
}

}  // namespace

Result<domain::Profile> SqliteProfileRepository::insert(domain::DbConnection& db, std::string_view name) const {
  return st::fetch_one<st::RowFormat<domain::Profile>>(db, st::profile::insert(name));
}

Result<domain::Profile> SqliteProfileRepository::rename(domain::DbConnection& db, std::int32_t id,
                                                        std::string_view name) const {
  // The renamed row is read back, so an id that matches no profile ends in the error of fetch_one
  // and not in a silent success.
  return st::fetch_one<st::RowFormat<domain::Profile>>(db, st::profile::rename(id, name));
}

Result<bool> SqliteProfileRepository::delete_profile(domain::DbConnection& db, std::int32_t id) const {
  return execute_any(db, st::profile::delete_profile(id));
}

Result<std::vector<std::int32_t>> SqliteProfileRepository::list_ids(domain::DbConnection& db) const {
  return fetch_all_as<st::RowFormat<st::IdRow>>(db, st::profile::list_ids(), [](st::IdRow row) { return row.id; });
}

Result<std::vector<domain::Profile>> SqliteProfileRepository::list_with_settings(domain::DbConnection& db) const {
  return st::fetch_all<st::ProfileJoin>(db, st::profile::list_with_settings());
}

Result<std::optional<domain::Profile>> SqliteProfileRepository::find_with_settings(domain::DbConnection& db,
                                                                                   std::int32_t id) const {
  return st::fetch_optional<st::ProfileJoin>(db, st::profile::find_with_settings(id));
}

Result<void> SqliteProfileRepository::mark_deleting(domain::DbConnection& db, std::int32_t id) const {
  // The bool is dropped on success, so the caller hears of a failed statement but not of whether a
  // row was marked.
  auto marked = execute_any(db, st::profile::mark_deleting(id));
  if (!marked) return std::unexpected(std::move(marked.error()));
  return {};
}

Result<std::vector<std::int32_t>> SqliteProfileRepository::list_deleting(domain::DbConnection& db) const {
  return fetch_all_as<st::RowFormat<st::IdRow>>(db, st::profile::list_deleting(), [](st::IdRow row) { return row.id; });
}

Result<void> SqliteProfileRepository::upsert_layout(domain::DbConnection& db, std::int32_t profile_id,
                                                    domain::Layout layout) const {
  // The argument wins over the id inside the layout: a layout carrying 3 passed with profile_id 7
  // is stored for 7, and a missing profile is reported as 7 too. The parameter is a copy, so the
  // caller's layout is untouched.
  layout.profile_id = profile_id;
  return upsert_for_profile(db, st::layout::upsert(layout), profile_id);
}

Result<void> SqliteProfileRepository::upsert_style(domain::DbConnection& db, std::int32_t profile_id,
                                                   domain::Style style) const {
  // Set before the statement is built, for the same reason as in upsert_layout: the row and a
  // possible profile_not_found must name the same profile.
  style.profile_id = profile_id;
  return upsert_for_profile(db, st::style::upsert(style), profile_id);
}

}  // namespace korvel::persistence
