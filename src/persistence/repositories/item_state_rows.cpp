#include "persistence/repositories/item_state_rows.hpp"

#include <string_view>
#include <utility>

#include "persistence/repositories/mapped.hpp"
#include "persistence/row_conversions.hpp"
#include "persistence/state_document.hpp"
#include "persistence/statement/catalogue.hpp"
#include "persistence/statement/run.hpp"

namespace korvel::persistence {

namespace st = statement;
using domain::Result;

namespace {

// An item row, its state document read in place and only for its id.
struct ItemCellFormat {
  using record = ItemCell;
  static sqlite::SqlResult<ItemCell> read(const sqlite::Statement& row, int start) {
    auto values = st::read_columns<std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                   std::optional<std::string_view>>(row, start);
    if (!values) {
      return std::unexpected(std::move(values.error()));
    }
    const auto& [id, board_id, row_index, col, state] = *values;
    return ItemCell{id, board_id, row_index, col, stored_state_id(state)};
  }
};

// The snapshot columns of the state join. A part is there when its key is: a joined part that is
// missing reads NULL in every column.
struct SnapshotFormat {
  using record = domain::StateSnapshot;
  static sqlite::SqlResult<domain::StateSnapshot> read(const sqlite::Statement& row, int start) {
    using OptI32 = std::optional<std::int32_t>;
    using OptText = std::optional<std::string>;
    using OptView = std::optional<std::string_view>;
    auto values = st::read_columns<std::int32_t, std::string, OptI32, OptText, OptView, OptText, OptText, OptI32,
                                   OptI32, OptText, OptI32, OptText, OptI32, OptView, OptI32, OptText>(row, start);
    if (!values) {
      return std::unexpected(std::move(values.error()));
    }
    auto& [id, uuid, title_key, title, align, font, title_color, size, icon_id, path, version, icon_color, scale, mode,
           color_key, color] = *values;
    domain::StateSnapshot snapshot{.id = id, .uuid = std::move(uuid)};
    if (title_key) {
      snapshot.title = title_from_row(std::move(font), std::move(title), align, std::move(title_color), size);
    }
    if (icon_id && path && version) {
      snapshot.icon = icon_from_row(*icon_id, std::move(*path), *version, std::move(icon_color), scale, mode);
    }
    if (color_key) {
      snapshot.color = domain::ColorState{std::move(color)};
    }
    return snapshot;
  }
};

}  // namespace

Result<std::optional<ItemCell>> find_item_cell(sqlite::Connection& db, std::int32_t item_id) {
  return st::fetch_optional<ItemCellFormat>(db, st::item::find(item_id));
}

Result<std::vector<std::int32_t>> list_item_state_ids(sqlite::Connection& db, std::int32_t item_id) {
  return fetch_all_as<st::RowFormat<st::IdRow>>(db, st::state::list_ids_by_item(item_id),
                                                [](st::IdRow row) { return row.id; });
}

Result<std::optional<domain::StateSnapshot>> find_state_snapshot(sqlite::Connection& db, std::int32_t item_id,
                                                                  std::int32_t state_id) {
  return st::fetch_optional<SnapshotFormat>(db, st::state::find_snapshot_in_item(item_id, state_id));
}

Result<std::optional<domain::StateSnapshot>> find_next_state_snapshot(sqlite::Connection& db, std::int32_t item_id,
                                                                       std::int32_t current) {
  return st::fetch_optional<SnapshotFormat>(db, st::state::find_next_snapshot_in_item(item_id, current));
}

Result<void> write_item_state(sqlite::Connection& db, std::int32_t item_id, std::optional<std::string> document) {
  auto changed = st::execute(db, st::item::write_state(item_id, std::move(document)));
  if (!changed) {
    return std::unexpected(std::move(changed.error()));
  }
  if (*changed == 0) {
    return std::unexpected(domain::DomainError::item_not_found(item_id));
  }
  return {};
}

}  // namespace korvel::persistence
