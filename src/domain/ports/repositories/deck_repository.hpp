#pragma once
// Profiles with their layout and style, boards with their page pin, and client devices.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/entities/deck.hpp"
#include "domain/ports/repositories/connection.hpp"
#include "domain/result.hpp"

namespace korvel::domain {

struct NewClient {
  std::string uuid{};
  std::string name{};
  std::int32_t profile_id = 0;
  std::int32_t board_id = 0;
};

class ClientRepository {
 public:
  virtual ~ClientRepository() = default;

  // Ascending id.
  virtual Result<std::vector<Client>> list(DbConnection& db) const = 0;
  virtual Result<std::optional<Client>> find(DbConnection& db, std::int32_t id) const = 0;
  virtual Result<std::optional<Client>> find_by_uuid(DbConnection& db, std::string_view uuid) const = 0;
  virtual Result<Client> insert(DbConnection& db, NewClient client) const = 0;
  // Writes only the given values; ClientNotFound for a missing id; nothing given fails as Infrastructure.
  virtual Result<Client> update(DbConnection& db, std::int32_t id, ClientChangeSet changes) const = 0;
  virtual Result<bool> delete_client(DbConnection& db, std::int32_t id) const = 0;
};

// Pager rules are the callers' business; this only reads and writes rows.
class BoardRepository {
 public:
  virtual ~BoardRepository() = default;

  // Ascending board id; a board with two page rows comes once per row.
  virtual Result<std::vector<Board>> list_by_profile(DbConnection& db, std::int32_t profile_id) const = 0;
  // The id of the profile's board of the lowest id; none when it has no board.
  virtual Result<std::optional<std::int32_t>> first_id_of_profile(DbConnection& db, std::int32_t profile_id) const = 0;
  virtual Result<std::optional<Board>> find(DbConnection& db, std::int32_t id) const = 0;
  // Only within the profile.
  virtual Result<std::optional<Board>> find_by_uuid(DbConnection& db, std::int32_t profile_id,
                                                    std::string_view uuid) const = 0;
  // With a page position, the board is pinned at once and comes back with its page.
  virtual Result<Board> insert(DbConnection& db, NewBoard board) const = 0;
  // Name (absent clears it) and auto-return; a missing id changes nothing.
  virtual Result<void> update(DbConnection& db, BoardChangeSet changes) const = 0;
  // Its page and items go with it; a client still on it blocks the delete (Infrastructure).
  virtual Result<bool> delete_board(DbConnection& db, std::int32_t id) const = 0;
  virtual Result<void> insert_page(DbConnection& db, std::int32_t board_id, std::int32_t position) const = 0;
  virtual Result<void> delete_page(DbConnection& db, std::int32_t board_id) const = 0;
  virtual Result<void> set_page_position(DbConnection& db, std::int32_t board_id, std::int32_t position) const = 0;
};

// Only a missing profile is ProfileNotFound (an upsert for a profile that does not exist); every
// other failure is Infrastructure.
class ProfileRepository {
 public:
  virtual ~ProfileRepository() = default;

  // Without layout and style.
  virtual Result<Profile> insert(DbConnection& db, std::string_view name) const = 0;
  // Without layout and style, whatever is stored; a missing id fails as Infrastructure.
  virtual Result<Profile> rename(DbConnection& db, std::int32_t id, std::string_view name) const = 0;
  // Its layout, style and boards go with it; a client still on it blocks the delete (Infrastructure).
  virtual Result<bool> delete_profile(DbConnection& db, std::int32_t id) const = 0;
  // The reads leave out a profile whose deletion has begun (mark_deleting).
  virtual Result<std::vector<std::int32_t>> list_ids(DbConnection& db) const = 0;
  virtual Result<std::vector<Profile>> list_with_settings(DbConnection& db) const = 0;
  virtual Result<std::optional<Profile>> find_with_settings(DbConnection& db, std::int32_t id) const = 0;
  // Begins the profile's deletion: from now on it is gone for every read, until its rows are.
  virtual Result<void> mark_deleting(DbConnection& db, std::int32_t id) const = 0;
  // The profiles whose deletion has begun and not ended.
  virtual Result<std::vector<std::int32_t>> list_deleting(DbConnection& db) const = 0;
  // The stored row becomes exactly the given values: absent values are stored as NULL.
  virtual Result<void> upsert_layout(DbConnection& db, std::int32_t profile_id, Layout layout) const = 0;
  virtual Result<void> upsert_style(DbConnection& db, std::int32_t profile_id, Style style) const = 0;
};

}  // namespace korvel::domain
