#pragma once
// Row readers: every result row is read by position into one record per table, its fields in the
// table's declaration order. INTEGER columns read as 32-bit signed integers (a value outside that range
// fails the read rather than wrapping), the one COUNT as a 64-bit integer; a NULL in a column that must
// hold a value fails the read, and a joined part whose key reads NULL is absent instead.
//
// The stored enumeration and JSON texts stay texts here (`ItemRow::state`, `TriggerRow::type`,
// `TitleRow::align`, `IconRow::mode`, `VariableRow::type` and `value`); the conversions into domain
// values sit on top of these rows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "domain/entities/deck.hpp"
#include "domain/entities/events.hpp"
#include "domain/entities/routines.hpp"
#include "persistence/sqlite/statement.hpp"
#include "persistence/sqlite/error.hpp"

namespace korvel::persistence::statement {

// "Unexpected end of row": a record wants a column past the end of the row.
sqlite::SqlError end_of_row_error();
// "Unexpected null for non-null column"
sqlite::SqlError unexpected_null_error();
bool is_unexpected_null(const sqlite::SqlError& error);

// ---- rows whose texts are converted above this layer ----

struct ItemRow {
  std::int32_t id = 0;
  std::int32_t board_id = 0;
  std::int32_t row = 0;
  std::int32_t col = 0;
  std::optional<std::string> state{};  // the item state JSON
  friend bool operator==(const ItemRow&, const ItemRow&) = default;
};

struct TriggerRow {
  std::int32_t id = 0;
  std::int32_t action_list_id = 0;
  std::int32_t item_id = 0;
  std::string type{};
  friend bool operator==(const TriggerRow&, const TriggerRow&) = default;
};

struct RoutineParamRow {
  std::int32_t id = 0;
  std::int32_t routine_id = 0;
  std::string key{};
  std::string name{};
  std::string type{};
  std::int32_t position = 0;
  friend bool operator==(const RoutineParamRow&, const RoutineParamRow&) = default;
};

struct VariableRow {
  std::int32_t id = 0;
  std::string uuid{};
  std::string name{};
  std::string type{};
  bool persistent = false;
  std::string value{};  // the value's JSON text
  friend bool operator==(const VariableRow&, const VariableRow&) = default;
};

struct StateRow {
  std::int32_t id = 0;
  std::string uuid{};
  std::int32_t item_id = 0;
  std::optional<std::string> title{};  // the state's name
  friend bool operator==(const StateRow&, const StateRow&) = default;
};

struct TitleRow {
  std::int32_t state_id = 0;
  std::optional<std::string> font{};
  std::optional<std::string> title{};
  std::optional<std::string> align{};
  std::optional<std::string> color{};
  std::optional<std::int32_t> size{};
  friend bool operator==(const TitleRow&, const TitleRow&) = default;
};

struct IconRow {
  std::int32_t id = 0;
  std::int32_t state_id = 0;
  std::int32_t position = 0;
  std::string path{};
  std::int32_t version = 0;
  std::optional<std::string> color{};
  std::optional<std::int32_t> scale{};
  std::optional<std::string> mode{};
  friend bool operator==(const IconRow&, const IconRow&) = default;
};

struct ColorRow {
  std::int32_t state_id = 0;
  std::optional<std::string> color{};
  friend bool operator==(const ColorRow&, const ColorRow&) = default;
};

// A row of the state join: the state, then its optional title, icon and colour.
struct StateJoinRow {
  StateRow state{};
  std::optional<TitleRow> title{};
  std::optional<IconRow> icon{};
  std::optional<ColorRow> color{};
  friend bool operator==(const StateJoinRow&, const StateJoinRow&) = default;
};

// A row of the per-queue event count.
struct QueueCountRow {
  std::optional<std::int32_t> queue_id{};
  std::int64_t count = 0;
  friend bool operator==(const QueueCountRow&, const QueueCountRow&) = default;
};

// A row of one 32-bit integer column (an event id, a profile id).
struct IdRow {
  std::int32_t id = 0;
  friend bool operator==(const IdRow&, const IdRow&) = default;
};

// ---- readers ----

// One column at `position`: the end-of-row error past the last column, the unexpected-null error for a
// NULL in a non-optional kind, a field error naming the column for an integer outside 32 bits. A value
// of another storage class is converted by SQLite's rules, never refused.
template <class T>
sqlite::SqlResult<T> read_column(const sqlite::Statement& row, int position);

template <>
sqlite::SqlResult<std::int32_t> read_column<std::int32_t>(const sqlite::Statement& row, int position);
template <>
sqlite::SqlResult<std::int64_t> read_column<std::int64_t>(const sqlite::Statement& row, int position);
template <>
sqlite::SqlResult<std::string> read_column<std::string>(const sqlite::Statement& row, int position);
template <>
sqlite::SqlResult<bool> read_column<bool>(const sqlite::Statement& row, int position);
template <>
sqlite::SqlResult<std::optional<std::int32_t>> read_column<std::optional<std::int32_t>>(const sqlite::Statement& row,
                                                                                        int position);
template <>
sqlite::SqlResult<std::optional<std::string>> read_column<std::optional<std::string>>(const sqlite::Statement& row,
                                                                                      int position);
// The text as SQLite holds it, without a copy: valid until the statement steps again, is reset or is
// destroyed. Fails as the std::string reader does.
template <>
sqlite::SqlResult<std::optional<std::string_view>> read_column<std::optional<std::string_view>>(
    const sqlite::Statement& row, int position);

// The columns `start`, `start + 1`, ... read as Ts...; the first failing column ends the read.
template <class... Ts>
sqlite::SqlResult<std::tuple<Ts...>> read_columns(const sqlite::Statement& row, int start) {
  std::optional<sqlite::SqlError> error;
  int position = start;
  auto take = [&]<class T>() -> T {
    const int at = position++;
    if (error) {
      return T{};
    }
    auto value = read_column<T>(row, at);
    if (!value) {
      error = std::move(value.error());
      return T{};
    }
    return std::move(*value);
  };
  // Braced initialisation reads the columns left to right.
  std::tuple<Ts...> out{take.template operator()<Ts>()...};
  if (error) {
    return std::unexpected(std::move(*error));
  }
  return out;
}

// How a record is read from a run of columns: `width` columns from `start`.
template <class Record>
struct RowFormat;

#define KORVEL_ROW_FORMAT(Record, Width)                                            \
  template <>                                                                       \
  struct RowFormat<Record> {                                                        \
    using record = Record;                                                          \
    static constexpr int width = Width;                                             \
    static sqlite::SqlResult<Record> read(const sqlite::Statement& row, int start); \
  }

KORVEL_ROW_FORMAT(domain::Action, 8);
KORVEL_ROW_FORMAT(domain::ActionChildList, 4);
// An action's id and list only.
KORVEL_ROW_FORMAT(domain::ActionPlace, 2);
KORVEL_ROW_FORMAT(domain::Page, 2);
KORVEL_ROW_FORMAT(domain::Client, 5);
KORVEL_ROW_FORMAT(domain::Event, 8);
KORVEL_ROW_FORMAT(domain::EventGroup, 3);
KORVEL_ROW_FORMAT(domain::EventSource, 5);
KORVEL_ROW_FORMAT(domain::Layout, 3);
KORVEL_ROW_FORMAT(domain::PluginSettings, 3);
KORVEL_ROW_FORMAT(domain::Queue, 2);
KORVEL_ROW_FORMAT(domain::Routine, 5);
KORVEL_ROW_FORMAT(domain::Style, 9);
KORVEL_ROW_FORMAT(ItemRow, 5);
KORVEL_ROW_FORMAT(TriggerRow, 4);
KORVEL_ROW_FORMAT(RoutineParamRow, 6);
KORVEL_ROW_FORMAT(VariableRow, 6);
KORVEL_ROW_FORMAT(StateRow, 4);
KORVEL_ROW_FORMAT(TitleRow, 6);
KORVEL_ROW_FORMAT(IconRow, 8);
KORVEL_ROW_FORMAT(ColorRow, 2);
KORVEL_ROW_FORMAT(QueueCountRow, 2);
KORVEL_ROW_FORMAT(IdRow, 1);
// The board and profile rows alone (as RETURNING gives them): no page, no layout, no style.
KORVEL_ROW_FORMAT(domain::Board, 6);
KORVEL_ROW_FORMAT(domain::Profile, 2);
// The state join: state, optional title, optional icon, optional colour.
KORVEL_ROW_FORMAT(StateJoinRow, 20);

#undef KORVEL_ROW_FORMAT

// The board join: the board, then its optional page.
struct BoardJoin {
  using record = domain::Board;
  static constexpr int width = 8;
  static sqlite::SqlResult<domain::Board> read(const sqlite::Statement& row, int start);
};

// The profile join: the profile, then its optional layout and optional style.
struct ProfileJoin {
  using record = domain::Profile;
  static constexpr int width = 14;
  static sqlite::SqlResult<domain::Profile> read(const sqlite::Statement& row, int start);
};

// A joined part: absent when one of its non-null columns (its key among them) reads NULL; any other
// failure fails the row.
template <class Record>
sqlite::SqlResult<std::optional<Record>> read_optional(const sqlite::Statement& row, int start) {
  auto record = RowFormat<Record>::read(row, start);
  if (record) {
    return std::optional<Record>(std::move(*record));
  }
  if (is_unexpected_null(record.error())) {
    return std::optional<Record>();
  }
  return std::unexpected(std::move(record.error()));
}

}  // namespace korvel::persistence::statement
