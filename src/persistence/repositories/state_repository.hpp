/*
 * Declares the classes that store a state and its title, icon and colour on SQLite. The state
 * class handles the state row and reads it joined with its parts, while the other three write or
 * remove one part, addressed by the state's id. To build a full state, insert it first, as its id
 * is needed for the parts, and then upsert each part.
 */
#pragma once
// The SQLite side of the state, title, icon and colour repositories.

#include "domain/ports/repositories/state_repository.hpp"

namespace korvel::persistence {

// Reads return states with their parts; `insert` and `update` return the state's own columns only.
class SqliteStateRepository final : public domain::StateRepository {
 public:
  domain::Result<std::vector<domain::State>> list_by_item(domain::DbConnection& db,
                                                          std::int32_t item_id) const override;
  // Cheaper than `list_by_item` when only the ids matter, and in ascending order.
  domain::Result<std::vector<std::int32_t>> list_ids_by_item(domain::DbConnection& db,
                                                             std::int32_t item_id) const override;
  domain::Result<std::optional<domain::State>> find_in_item(domain::DbConnection& db, std::int32_t item_id,
                                                            std::int32_t state_id) const override;
  domain::Result<domain::State> insert(domain::DbConnection& db, std::int32_t item_id, std::string_view uuid,
                                       std::optional<std::string> name) const override;
  // Replaces all the given columns, so an empty `name` clears the stored one. An unknown id is a
  // state-not-found error.
  domain::Result<domain::State> update(domain::DbConnection& db, std::int32_t id, std::int32_t item_id,
                                       std::string_view uuid, std::optional<std::string> name) const override;
  domain::Result<void> delete_many(domain::DbConnection& db, std::span<const std::int32_t> ids) const override;
};

// An upsert covers both a first title and a later change, so callers need not check which it is.
class SqliteTitleRepository final : public domain::TitleRepository {
 public:
  domain::Result<domain::TitleState> upsert(domain::DbConnection& db, std::int32_t state_id,
                                            domain::TitleState title) const override;
  domain::Result<void> remove(domain::DbConnection& db, std::int32_t state_id) const override;
};

class SqliteIconRepository final : public domain::IconRepository {
 public:
  // The result carries the id of the stored row, which may differ from the id in `icon`.
  domain::Result<domain::IconState> upsert(domain::DbConnection& db, std::int32_t state_id,
                                           domain::IconState icon) const override;
  domain::Result<void> remove(domain::DbConnection& db, std::int32_t state_id) const override;
};

// Takes the bare colour and wraps it in a ColorState on return.
class SqliteColorRepository final : public domain::ColorRepository {
 public:
  domain::Result<domain::ColorState> upsert(domain::DbConnection& db, std::int32_t state_id,
                                            std::optional<std::string> color) const override;
  domain::Result<void> remove(domain::DbConnection& db, std::int32_t state_id) const override;
};

}  // namespace korvel::persistence
