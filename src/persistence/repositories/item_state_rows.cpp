/*
 * Reads single items and states in a lean form and writes an item's state document, without
 * building full item records. Snapshot rows take a fast path that reads the SQLite columns
 * directly; if a column does not have the expected type, the same row is read again by the checked
 * reader, which supplies the error. Both paths fill one column struct, and that struct builds the
 * snapshot. The select order, the field order and the two readers therefore have to change
 * together.
 */
#include "persistence/repositories/item_state_rows.hpp"

#include <sqlite3.h>

#include <limits>
#include <string_view>
#include <tuple>
#include <utility>

#include "persistence/repositories/mapped.hpp"
#include "persistence/row_conversions.hpp"
#include "persistence/state_document.hpp"
#include "persistence/statement/catalogue/item.hpp"
#include "persistence/statement/catalogue/state.hpp"
#include "persistence/statement/run.hpp"

namespace korvel::persistence {

namespace st = statement;
using domain::Result;

namespace {

// An item row, its state document read in place and only for its id.
struct ItemCellFormat {
  using record = ItemCell;
  // The state text is only viewed, not copied, so stored_state_id has to take the id from it while
  // the statement still stands on this row.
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

// Columns taken straight from SQLite for as long as each holds what the checked reader would take
// as it is: an integer within 32 bits, text, or NULL where the column may be NULL. At the first
// other column the read stops and is marked failed.
class PlainColumns {
 public:
  // Checks the whole range up front, so the getters need no bounds check of their own: with start
  // 0 and width 16 the row must have at least 16 columns. The check uses stmt_, which is set first
  // because it is declared first.
  PlainColumns(const sqlite::Statement& row, int start, int width)
      : stmt_(row.handle()), at_(start), ok_(start >= 0 && start + width <= sqlite3_column_count(stmt_)) {}

  bool ok() const { return ok_; }

  // An empty result means either NULL or a failed read, and only ok() tells them apart. Each call
  // uses up one column, so calls must follow the select order.
  std::optional<std::int32_t> integer(bool nullable) {
    const int at = next();
    if (at < 0) return std::nullopt;
    const int type = sqlite3_column_type(stmt_, at);
    if (type == SQLITE_INTEGER) {
      const sqlite3_int64 wide = sqlite3_column_int64(stmt_, at);
      // A value outside the range falls through to the check below, where its type is not NULL,
      // and so fails the read: 2147483647 is accepted, 2147483648 is not.
      if (wide >= std::numeric_limits<std::int32_t>::min() && wide <= std::numeric_limits<std::int32_t>::max()) {
        return static_cast<std::int32_t>(wide);
      }
    }
    ok_ = ok_ && type == SQLITE_NULL && nullable;
    return std::nullopt;
  }

  // The view points into memory owned by SQLite and ends with the next step, reset or finalize of
  // the statement, so it must be used or copied before then.
  std::optional<std::string_view> view(bool nullable) {
    const int at = next();
    if (at < 0) return std::nullopt;
    const int type = sqlite3_column_type(stmt_, at);
    if (type == SQLITE_TEXT) {
      // The text is fetched before its length, so the byte count belongs to the UTF-8 form. Taking
      // the length from SQLite also keeps any text after an embedded zero byte.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, at));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, at));
      return text != nullptr ? std::string_view(text, size) : std::string_view();
    }
    ok_ = ok_ && type == SQLITE_NULL && nullable;
    return std::nullopt;
  }

  std::optional<std::string> text(bool nullable) {
    const auto found = view(nullable);
    return found ? std::optional<std::string>(std::in_place, *found) : std::nullopt;
  }

 private:
  // The next column, or -1 once the read has failed.
  int next() { return ok_ ? at_++ : -1; }

  sqlite3_stmt* stmt_;
  int at_;
  bool ok_;
};

// The snapshot columns of the state join, in select order.
struct SnapshotColumns {
  std::int32_t id = 0;
  std::string uuid{};
  std::optional<std::int32_t> title_key{};
  std::optional<std::string> title{};
  std::optional<std::string_view> align{};
  std::optional<std::string> font{};
  std::optional<std::string> title_color{};
  std::optional<std::int32_t> size{};
  std::optional<std::int32_t> icon_id{};
  std::optional<std::string> path{};
  std::optional<std::int32_t> version{};
  std::optional<std::string> icon_color{};
  std::optional<std::int32_t> scale{};
  std::optional<std::string_view> mode{};
  std::optional<std::int32_t> color_key{};
  std::optional<std::string> color{};

  // A part is there when its key is: a joined part that is missing reads NULL in every column.
  domain::StateSnapshot snapshot() && {
    domain::StateSnapshot out{.id = id, .uuid = std::move(uuid)};
    // The key decides, not the content: a title row whose text is NULL still gives a title, and a
    // color row whose value is NULL still gives a color part.
    if (title_key) {
      out.title = title_from_row(std::move(font), std::move(title), align, std::move(title_color), size);
    }
    // The id, path and version are passed on as plain values, so the icon is built only if all
    // three are present.
    if (icon_id && path && version) {
      out.icon = icon_from_row(*icon_id, std::move(*path), *version, std::move(icon_color), scale, mode);
    }
    if (color_key) {
      out.color = domain::ColorState{std::move(color)};
    }
    return out;
  }
};

struct SnapshotFormat {
  using record = domain::StateSnapshot;
  // Must equal the number of getter calls in read_plain, since it is what the range check at the
  // start is based on.
  static constexpr int width = 16;

  static sqlite::SqlResult<domain::StateSnapshot> read(const sqlite::Statement& row, int start) {
    // A failed fast read has moved nothing in the statement, so the checked reader can start over
    // from the same column.
    if (auto plain = read_plain(row, start)) {
      return std::move(*plain).snapshot();
    }
    return read_checked(row, start);
  }

  // The common row, read without the checked reader's wrapping.
  static std::optional<SnapshotColumns> read_plain(const sqlite::Statement& row, int start) {
    constexpr bool nullable = true;
    PlainColumns c(row, start, width);
    SnapshotColumns v;
    // The fallback value only keeps the code going after a failure; the ok() check at the end then
    // throws the whole struct away.
    v.id = c.integer(!nullable).value_or(0);
    v.uuid = c.text(!nullable).value_or(std::string());
    v.title_key = c.integer(nullable);
    v.title = c.text(nullable);
    v.align = c.view(nullable);
    v.font = c.text(nullable);
    v.title_color = c.text(nullable);
    v.size = c.integer(nullable);
    v.icon_id = c.integer(nullable);
    v.path = c.text(nullable);
    v.version = c.integer(nullable);
    v.icon_color = c.text(nullable);
    v.scale = c.integer(nullable);
    v.mode = c.view(nullable);
    v.color_key = c.integer(nullable);
    v.color = c.text(nullable);
    if (!c.ok()) {
      return std::nullopt;
    }
    return v;
  }

  // Any row, through the checked reader, which words the failure of a row that does not read.
  static sqlite::SqlResult<domain::StateSnapshot> read_checked(const sqlite::Statement& row, int start) {
    using OptI32 = std::optional<std::int32_t>;
    using OptText = std::optional<std::string>;
    using OptView = std::optional<std::string_view>;
    auto values = st::read_columns<std::int32_t, std::string, OptI32, OptText, OptView, OptText, OptText, OptI32,
                                   OptI32, OptText, OptI32, OptText, OptI32, OptView, OptI32, OptText>(row, start);
    if (!values) {
      return std::unexpected(std::move(values.error()));
    }
    // Unpacks the tuple into the struct in column order, so both readers end in the same
    // snapshot() and apply the same rules for missing parts.
    return std::apply([](auto&&... v) { return SnapshotColumns{std::move(v)...}; }, std::move(*values)).snapshot();
  }
};

}  // namespace

// An empty optional means no row for this id, which is distinct from an item that exists without a
// state.
Result<std::optional<ItemCell>> find_item_cell(sqlite::Connection& db, std::int32_t item_id) {
  return st::fetch_optional<ItemCellFormat>(db, st::item::find(item_id));
}

Result<std::vector<std::int32_t>> list_item_state_ids(sqlite::Connection& db, std::int32_t item_id) {
  return fetch_all_as<st::RowFormat<st::IdRow>>(db, st::state::list_ids_by_item(item_id),
                                                [](st::IdRow row) { return row.id; });
}

// Both ids go into the query, so the state is looked up within the given item.
Result<std::optional<domain::StateSnapshot>> find_state_snapshot(sqlite::Connection& db, std::int32_t item_id,
                                                                  std::int32_t state_id) {
  return st::fetch_optional<SnapshotFormat>(db, st::state::find_snapshot_in_item(item_id, state_id));
}

// Which state follows `current` is settled by the statement; here an empty optional only says that
// it returned no row.
Result<std::optional<domain::StateSnapshot>> find_next_state_snapshot(sqlite::Connection& db, std::int32_t item_id,
                                                                       std::int32_t current) {
  return st::fetch_optional<SnapshotFormat>(db, st::state::find_next_snapshot_in_item(item_id, current));
}

// Stores an already encoded document as it is, without checking it against the item's states. The
// document is taken by value so that it can be moved into the statement.
Result<void> write_item_state(sqlite::Connection& db, std::int32_t item_id, std::optional<std::string> document) {
  auto changed = st::execute(db, st::item::write_state(item_id, std::move(document)));
  if (!changed) {
    return std::unexpected(std::move(changed.error()));
  }
  // An update that matches no row is not an SQL error, so a missing item has to be recognised by
  // the count.
  if (*changed == 0) {
    return std::unexpected(domain::DomainError::item_not_found(item_id));
  }
  return {};
}

}  // namespace korvel::persistence
