/*
 * Declares the SQLite access to clients, to boards with their optional page, and to profiles with
 * their layout and style. The return types tell how an absent row shows up: lookups of a single
 * row give an empty optional, and deletions of a client, board or profile give a bool. The classes
 * add no data members, so an object can serve different connections in turn.
 */
#pragma once
// The SQLite side of the client, board and profile repositories.

#include "domain/ports/repositories/deck_repository.hpp"

namespace korvel::persistence {

class SqliteClientRepository final : public domain::ClientRepository {
 public:
  domain::Result<std::vector<domain::Client>> list(domain::DbConnection& db) const override;
  domain::Result<std::optional<domain::Client>> find(domain::DbConnection& db, std::int32_t id) const override;
  domain::Result<std::optional<domain::Client>> find_by_uuid(domain::DbConnection& db,
                                                             std::string_view uuid) const override;
  domain::Result<domain::Client> insert(domain::DbConnection& db, domain::NewClient client) const override;
  // An id without a client ends in client_not_found, so no prior find is needed to get a clear
  // error.
  domain::Result<domain::Client> update(domain::DbConnection& db, std::int32_t id,
                                        domain::ClientChangeSet changes) const override;
  domain::Result<bool> delete_client(domain::DbConnection& db, std::int32_t id) const override;
};

// The page is stored by a statement of its own. insert can write board and page in one call, while
// the three page methods address the page by its board's id, not by an id of its own.
class SqliteBoardRepository final : public domain::BoardRepository {
 public:
  domain::Result<std::vector<domain::Board>> list_by_profile(domain::DbConnection& db,
                                                             std::int32_t profile_id) const override;
  domain::Result<std::optional<domain::Board>> find(domain::DbConnection& db, std::int32_t id) const override;
  domain::Result<std::optional<domain::Board>> find_by_uuid(domain::DbConnection& db, std::int32_t profile_id,
                                                            std::string_view uuid) const override;
  domain::Result<domain::Board> insert(domain::DbConnection& db, domain::NewBoard board) const override;
  // Returns no board, so a caller that needs the new state has to read it again with find.
  domain::Result<void> update(domain::DbConnection& db, domain::BoardChangeSet changes) const override;
  domain::Result<bool> delete_board(domain::DbConnection& db, std::int32_t id) const override;
  // An empty optional means that the profile has no board, which is not an error.
  domain::Result<std::optional<std::int32_t>> first_id_of_profile(domain::DbConnection& db,
                                                                  std::int32_t profile_id) const override;
  domain::Result<void> insert_page(domain::DbConnection& db, std::int32_t board_id,
                                   std::int32_t position) const override;
  domain::Result<void> delete_page(domain::DbConnection& db, std::int32_t board_id) const override;
  domain::Result<void> set_page_position(domain::DbConnection& db, std::int32_t board_id,
                                         std::int32_t position) const override;
};

// Marking a profile as deleting does not delete it: mark_deleting, list_deleting and
// delete_profile are separate calls, and the caller has to bring them together.
class SqliteProfileRepository final : public domain::ProfileRepository {
 public:
  domain::Result<domain::Profile> insert(domain::DbConnection& db, std::string_view name) const override;
  domain::Result<domain::Profile> rename(domain::DbConnection& db, std::int32_t id,
                                         std::string_view name) const override;
  domain::Result<bool> delete_profile(domain::DbConnection& db, std::int32_t id) const override;
  domain::Result<std::vector<std::int32_t>> list_ids(domain::DbConnection& db) const override;
  domain::Result<std::vector<domain::Profile>> list_with_settings(domain::DbConnection& db) const override;
  domain::Result<std::optional<domain::Profile>> find_with_settings(domain::DbConnection& db,
                                                                    std::int32_t id) const override;
  domain::Result<void> mark_deleting(domain::DbConnection& db, std::int32_t id) const override;
  domain::Result<std::vector<std::int32_t>> list_deleting(domain::DbConnection& db) const override;
  // The profile_id argument replaces the one inside the layout. A foreign key violation comes back
  // as profile_not_found, as it does for upsert_style.
  domain::Result<void> upsert_layout(domain::DbConnection& db, std::int32_t profile_id,
                                     domain::Layout layout) const override;
  domain::Result<void> upsert_style(domain::DbConnection& db, std::int32_t profile_id,
                                    domain::Style style) const override;
};

}  // namespace korvel::persistence
