/*
 * Reads states with their display parts and writes the state, title, icon and colour rows, each
 * through its own repository. Reads go through the joined row, so a state arrives with its parts,
 * while inserting or updating a state returns only its own columns. The writes mostly avoid a
 * second read: they rebuild the result from the values given, and title and icon pass through the
 * row conversions so that it matches a later load. Only the icon needs a further query, for its
 * id.
 */
#include "persistence/repositories/state_repository.hpp"

#include <utility>

#include "domain/enumerations.hpp"
#include "persistence/repositories/item_state_rows.hpp"
#include "persistence/repositories/loaders.hpp"
#include "persistence/repositories/mapped.hpp"
#include "persistence/statement/catalogue/color.hpp"
#include "persistence/statement/catalogue/icon.hpp"
#include "persistence/statement/catalogue/state.hpp"
#include "persistence/statement/catalogue/title.hpp"

namespace korvel::persistence {

namespace st = statement;
using domain::Result;

namespace {

// Title, icon and colour stay at their defaults, since the plain state row has no such columns.
// Use `find_in_item` when the parts are needed.
domain::State state_from_row(st::StateRow row) {
  domain::State state;
  state.id = row.id;
  state.uuid = std::move(row.uuid);
  state.item_id = row.item_id;
  state.name = std::move(row.title);
  return state;
}

}  // namespace

Result<std::vector<domain::State>> SqliteStateRepository::list_by_item(domain::DbConnection& db,
                                                                       std::int32_t item_id) const {
  return load_states(db, item_id);
}

Result<std::vector<std::int32_t>> SqliteStateRepository::list_ids_by_item(domain::DbConnection& db,
                                                                          std::int32_t item_id) const {
  return list_item_state_ids(db, item_id);
}

// Both ids go into the statement, so a state that belongs to another item comes back as none, not
// as an error.
Result<std::optional<domain::State>> SqliteStateRepository::find_in_item(domain::DbConnection& db,
                                                                         std::int32_t item_id,
                                                                         std::int32_t state_id) const {
  return fetch_optional_as<st::RowFormat<st::StateJoinRow>>(db, st::state::find_in_item(item_id, state_id),
                                                            state_from_join_row);
}

// Every column is written, so the new row is the given values.
Result<domain::State> SqliteStateRepository::insert(domain::DbConnection& db, std::int32_t item_id,
                                                    std::string_view uuid, std::optional<std::string> name) const {
  const st::Sql sql = st::state::insert(item_id, uuid, name);
  // The id is the only value the database adds, so it is the only one taken from the insert.
  auto id = st::insert_row(db, sql);
  if (!id) {
    return std::unexpected(std::move(id.error()));
  }
  // `name` is moved only here, after the statement built from it has run. The new state has no
  // title, icon or colour set.
  return domain::State{.id = *id, .uuid = std::string(uuid), .item_id = item_id, .name = std::move(name)};
}

// The update writes every column, so the row it leaves is the given values.
Result<domain::State> SqliteStateRepository::update(domain::DbConnection& db, std::int32_t id, std::int32_t item_id,
                                                    std::string_view uuid, std::optional<std::string> name) const {
  auto changed = st::execute(db, st::state::update(id, item_id, uuid, name));
  if (!changed) {
    return std::unexpected(std::move(changed.error()));
  }
  // SQLite counts a matched row as changed even when its values stay the same, so zero means that
  // no state has this id. Without this check the caller would get a state that is not stored.
  if (*changed == 0) {
    return std::unexpected(domain::DomainError::state_not_found(id));
  }
  // An existing title, icon or colour is not shown in the returned state, although this update
  // does not touch those rows.
  return state_from_row(st::StateRow{id, std::string(uuid), item_id, std::move(name)});
}

// Ids that match no state are not reported, since only the success of the statement is returned.
Result<void> SqliteStateRepository::delete_many(domain::DbConnection& db, std::span<const std::int32_t> ids) const {
  return execute_only(db, st::state::delete_many(ids));
}

// The title and colour rows hold exactly what their upserts give, so the value given is the one stored.
Result<domain::TitleState> SqliteTitleRepository::upsert(domain::DbConnection& db, std::int32_t state_id,
                                                         domain::TitleState title) const {
  // The write must come first, because the parts of `title` are moved out below.
  auto written = execute_only(db, st::title::upsert(state_id, title));
  if (!written) {
    return std::unexpected(std::move(written.error()));
  }
  // Read back through the row conversion, as a later read of the row would.
  std::optional<std::string> align;
  // The row form holds the alignment as text, so the enum becomes its name here and `title_state`
  // parses it back. No alignment stays null.
  if (title.align) {
    align = std::string(domain::as_str(*title.align));
  }
  // The fields are filled by position, with the font before the title text. Both are optional
  // strings, so the compiler would not catch a swap.
  return title_state(st::TitleRow{state_id, std::move(title.font), std::move(title.value), std::move(align),
                                  std::move(title.color), title.size});
}

// Takes two statements, the write and then a lookup of the row's id by state. The id in the given
// `icon` is not used for the result, so callers should go on with the returned one.
Result<domain::IconState> SqliteIconRepository::upsert(domain::DbConnection& db, std::int32_t state_id,
                                                       domain::IconState icon) const {
  auto written = execute_only(db, st::icon::upsert(state_id, icon));
  if (!written) {
    return std::unexpected(std::move(written.error()));
  }
  // `execute_only` gives back no id, and the row has to exist before it can be found, so this
  // lookup follows the write.
  const st::Sql find_id = st::icon::find_id(state_id);
  auto row = st::fetch_one<st::RowFormat<st::IdRow>>(db, find_id);
  if (!row) {
    return std::unexpected(std::move(row.error()));
  }
  // The row holds the given values under the id returned; read back as a later read would.
  std::optional<std::string> mode;
  if (icon.mode) {
    mode = std::string(domain::as_str(*icon.mode));
  }
  // `icon_state` reads neither the state id nor the 0 after it, so these two only fill their
  // places in the row.
  return icon_state(st::IconRow{row->id, state_id, 0, std::move(icon.path), icon.version, std::move(icon.color),
                                icon.scale, std::move(mode)});
}

// A colour has no enum to turn into text and back, so the given value is returned without a row
// conversion. An empty optional is written and returned as such.
Result<domain::ColorState> SqliteColorRepository::upsert(domain::DbConnection& db, std::int32_t state_id,
                                                         std::optional<std::string> color) const {
  auto written = execute_only(db, st::color::upsert(state_id, color));
  if (!written) {
    return std::unexpected(std::move(written.error()));
  }
  return domain::ColorState{std::move(color)};
}

// Goes by the state's id. Removing the title of a state that has none is a success.
Result<void> SqliteTitleRepository::remove(domain::DbConnection& db, std::int32_t state_id) const {
  return execute_only(db, st::title::delete_by_state(state_id));
}

// The caller needs only the state's id, not the icon's own.
Result<void> SqliteIconRepository::remove(domain::DbConnection& db, std::int32_t state_id) const {
  return execute_only(db, st::icon::delete_by_state(state_id));
}

// As with the other parts, only the colour is addressed and the state row is left alone.
Result<void> SqliteColorRepository::remove(domain::DbConnection& db, std::int32_t state_id) const {
  return execute_only(db, st::color::delete_by_state(state_id));
}

}  // namespace korvel::persistence
