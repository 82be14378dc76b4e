#pragma once
// The stored states of items and their three display parts. Each display part is stored with one
// insert-or-update that leaves the row holding exactly the given values, and comes back as stored.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/ports/repositories/connection.hpp"
#include "domain/result.hpp"
#include "domain/state.hpp"

namespace korvel::domain {

class StateRepository {
 public:
  virtual ~StateRepository() = default;

  // Ascending state id; a state with several icon rows comes once per icon row.
  virtual Result<std::vector<State>> list_by_item(DbConnection& db, std::int32_t item_id) const = 0;
  // The ids alone, ascending.
  virtual Result<std::vector<std::int32_t>> list_ids_by_item(DbConnection& db, std::int32_t item_id) const = 0;
  // The item's state of that id with its display parts (one of its icon rows when it has several);
  // none when the item has no state of that id.
  virtual Result<std::optional<State>> find_in_item(DbConnection& db, std::int32_t item_id,
                                                    std::int32_t state_id) const = 0;
  // Without display parts.
  virtual Result<State> insert(DbConnection& db, std::int32_t item_id, std::string_view uuid,
                               std::optional<std::string> name) const = 0;
  // StateNotFound for a missing id.
  virtual Result<State> update(DbConnection& db, std::int32_t id, std::int32_t item_id, std::string_view uuid,
                               std::optional<std::string> name) const = 0;
  // Their display parts go with them.
  virtual Result<void> delete_many(DbConnection& db, std::span<const std::int32_t> ids) const = 0;
};

class TitleRepository {
 public:
  virtual ~TitleRepository() = default;
  virtual Result<TitleState> upsert(DbConnection& db, std::int32_t state_id, TitleState title) const = 0;
  // The state then has no title; removing none is no error.
  virtual Result<void> remove(DbConnection& db, std::int32_t state_id) const = 0;
};

// A state has one icon of ours; a second upsert overwrites it in place and keeps its id.
class IconRepository {
 public:
  virtual ~IconRepository() = default;
  virtual Result<IconState> upsert(DbConnection& db, std::int32_t state_id, IconState icon) const = 0;
  // Removes the icon of ours; removing none is no error.
  virtual Result<void> remove(DbConnection& db, std::int32_t state_id) const = 0;
};

class ColorRepository {
 public:
  virtual ~ColorRepository() = default;
  virtual Result<ColorState> upsert(DbConnection& db, std::int32_t state_id,
                                    std::optional<std::string> color) const = 0;
  // The state then has no colour; removing none is no error.
  virtual Result<void> remove(DbConnection& db, std::int32_t state_id) const = 0;
};

}  // namespace korvel::domain
