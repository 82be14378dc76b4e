#include "persistence/repositories/state_repository.hpp"

#include <utility>

#include "persistence/repositories/loaders.hpp"
#include "persistence/repositories/mapped.hpp"
#include "persistence/statement/catalogue.hpp"

namespace korvel::persistence {

namespace st = statement;
using domain::Result;

namespace {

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
  return fetch_all_as<st::RowFormat<st::IdRow>>(db, st::state::list_ids_by_item(item_id),
                                                [](st::IdRow row) { return row.id; });
}

Result<std::optional<domain::State>> SqliteStateRepository::find_in_item(domain::DbConnection& db,
                                                                         std::int32_t item_id,
                                                                         std::int32_t state_id) const {
  return fetch_optional_as<st::RowFormat<st::StateJoinRow>>(db, st::state::find_in_item(item_id, state_id),
                                                            state_from_join_row);
}

Result<domain::State> SqliteStateRepository::insert(domain::DbConnection& db, std::int32_t item_id,
                                                    std::string_view uuid, std::optional<std::string> name) const {
  return fetch_one_as<st::RowFormat<st::StateRow>>(db, st::state::insert(item_id, uuid, name), state_from_row);
}

Result<domain::State> SqliteStateRepository::update(domain::DbConnection& db, std::int32_t id, std::int32_t item_id,
                                                    std::string_view uuid, std::optional<std::string> name) const {
  return fetch_one_as<st::RowFormat<st::StateRow>>(db, st::state::update(id, item_id, uuid, name), state_from_row,
                                                   domain::DomainError::state_not_found(id));
}

Result<void> SqliteStateRepository::delete_many(domain::DbConnection& db, std::span<const std::int32_t> ids) const {
  return execute_only(db, st::state::delete_many(ids));
}

Result<domain::TitleState> SqliteTitleRepository::upsert(domain::DbConnection& db, std::int32_t state_id,
                                                         domain::TitleState title) const {
  return fetch_one_as<st::RowFormat<st::TitleRow>>(db, st::title::upsert(state_id, title), title_state);
}

Result<domain::IconState> SqliteIconRepository::upsert(domain::DbConnection& db, std::int32_t state_id,
                                                       domain::IconState icon) const {
  return fetch_one_as<st::RowFormat<st::IconRow>>(db, st::icon::upsert(state_id, icon), icon_state);
}

Result<domain::ColorState> SqliteColorRepository::upsert(domain::DbConnection& db, std::int32_t state_id,
                                                         std::optional<std::string> color) const {
  return fetch_one_as<st::RowFormat<st::ColorRow>>(db, st::color::upsert(state_id, color), [](st::ColorRow row) {
    return domain::ColorState{std::move(row.color)};
  });
}

}  // namespace korvel::persistence
