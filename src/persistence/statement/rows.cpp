/*
 * Turns the current row of a stepped statement into typed records, purely by column position. A
 * record's reader lists its column types, read_columns fetches them through the read_column
 * specialisations, and these check bounds and NULL before converting the value. Failures travel
 * back as SqlError values, and the plain NULL error doubles as the signal by which the join
 * readers recognise an absent part. Column order and record widths therefore have to agree with
 * the select lists that produce the rows.
 */
#include "persistence/statement/rows.hpp"

#include <sqlite3.h>

#include <limits>
#include <type_traits>

#include <fmt/format.h>

namespace korvel::persistence::statement {

using sqlite::SqlError;
using sqlite::SqlResult;
using sqlite::Statement;

SqlError end_of_row_error() { return SqlError::decode("Unexpected end of row"); }

SqlError unexpected_null_error() { return SqlError::decode("Unexpected null for non-null column"); }

// Compares the whole error with a freshly built one, so the match holds only while the NULL error
// is passed up unwrapped. An error that went through field_error has another message and does not
// match.
bool is_unexpected_null(const SqlError& error) { return error == unexpected_null_error(); }

namespace {

SqlError field_error(const Statement& row, int position, const SqlError& error) {
  const std::string_view name = row.column_name(position);
  // A column without a name still gets a usable message, just without the quoted part.
  if (name.empty()) {
    return SqlError::decode(fmt::format("Error deserializing field: {}", error.message()));
  }
  return SqlError::decode(fmt::format("Error deserializing field '{}': {}", name, error.message()));
}

// A column in the row that is not NULL, of storage class `type`. SQLite converts a value of another
// class by its own rules, so only an integer outside 32 bits fails here. The common classes are
// taken straight from SQLite: rows are read a column at a time by the thousand.
template <class T>
SqlResult<T> read_present(const Statement& row, int position, [[maybe_unused]] sqlite::ColumnType type) {
  sqlite3_stmt* stmt = row.handle();
  if constexpr (std::is_same_v<T, std::int32_t>) {
    if (type == sqlite::ColumnType::integer) {
      // Read at full width first, because sqlite3_column_int would silently drop the upper bits.
      // 2147483648, one above the maximum, fails the test below and goes on to the checked reader
      // instead of turning into -2147483648.
      const sqlite3_int64 wide = sqlite3_column_int64(stmt, position);
      if (wide >= std::numeric_limits<std::int32_t>::min() && wide <= std::numeric_limits<std::int32_t>::max()) {
        return static_cast<std::int32_t>(wide);
      }
    }
    // Converted, or out of range: the checked reader converts and words the range error.
    auto value = row.column<T>(position);
    if (!value) {
      return std::unexpected(field_error(row, position, value.error()));
    }
    return value;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt, position));
  } else if constexpr (std::is_same_v<T, bool>) {
    // Any non-zero integer counts as true, so a stored 2 reads the same as 1.
    return sqlite3_column_int64(stmt, position) != 0;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    // The text of a converted number lives in the statement until the next step, as a text's does.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, position));
    // The size is asked for after the text: sqlite3_column_text may convert the value, and the
    // byte count has to describe the converted UTF-8. Using it rather than the terminator also
    // keeps text with embedded zero bytes whole.
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, position));
    // A null pointer gives an empty text, since building a string from null is undefined. T
    // decides ownership: std::string copies the bytes, std::string_view keeps pointing into the
    // statement.
    return text != nullptr ? T(text, size) : T();
  } else {
    // The condition depends on T, so it fires only when an unsupported type is instantiated.
    static_assert(sqlite::detail::always_false_v<T>, "read_present reads no column of this type");
  }
}

template <class T>
SqlResult<T> read_value(const Statement& row, int position) {
  // Checked before SQLite is asked anything, as its column functions are undefined for an index
  // out of range.
  if (position < 0 || position >= row.column_count()) {
    return std::unexpected(end_of_row_error());
  }
  // The type is taken before any conversion, because SQLite leaves the reported type undefined
  // once a value has been converted.
  const sqlite::ColumnType type = row.column_type(position);
  if (type == sqlite::ColumnType::null) {
    // Returned without the column name on purpose: read_optional recognises exactly this error.
    return std::unexpected(unexpected_null_error());
  }
  return read_present<T>(row, position, type);
}

// Same order of checks as read_value, but NULL is a successful empty result. A position past the
// end is still an error, so a select list that is too short is not mistaken for NULLs.
template <class T>
SqlResult<std::optional<T>> read_nullable(const Statement& row, int position) {
  if (position < 0 || position >= row.column_count()) {
    return std::unexpected(end_of_row_error());
  }
  const sqlite::ColumnType type = row.column_type(position);
  if (type == sqlite::ColumnType::null) {
    return std::optional<T>();
  }
  auto value = read_present<T>(row, position, type);
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  return std::optional<T>(std::move(*value));
}

// Brace-initialises Record from the columns, so Ts must follow the member order of Record as well
// as the column order. The compiler catches a text in an integer's place, but not two swapped
// columns of the same type.
template <class Record, class... Ts>
SqlResult<Record> read_aggregate(const Statement& row, int start) {
  auto values = read_columns<Ts...>(row, start);
  if (!values) {
    return std::unexpected(std::move(values.error()));
  }
  return std::apply([](auto&&... v) { return Record{std::move(v)...}; }, std::move(*values));
}

using I32 = std::int32_t;
using Text = std::string;
using OptI32 = std::optional<std::int32_t>;
using OptText = std::optional<std::string>;

}  // namespace

// The primary template has no definition, so a further column kind needs a declaration in the
// header and a specialisation here.
template <>
SqlResult<std::int32_t> read_column<std::int32_t>(const Statement& row, int position) {
  return read_value<std::int32_t>(row, position);
}
template <>
SqlResult<std::int64_t> read_column<std::int64_t>(const Statement& row, int position) {
  return read_value<std::int64_t>(row, position);
}
template <>
SqlResult<std::string> read_column<std::string>(const Statement& row, int position) {
  return read_value<std::string>(row, position);
}
template <>
SqlResult<bool> read_column<bool>(const Statement& row, int position) {
  return read_value<bool>(row, position);
}
// Optional kinds pass the inner type on and let read_nullable add the optional.
template <>
SqlResult<OptI32> read_column<OptI32>(const Statement& row, int position) {
  return read_nullable<std::int32_t>(row, position);
}
template <>
SqlResult<OptText> read_column<OptText>(const Statement& row, int position) {
  return read_nullable<std::string>(row, position);
}
template <>
SqlResult<std::optional<std::string_view>> read_column<std::optional<std::string_view>>(const Statement& row,
                                                                                        int position) {
  return read_nullable<std::string_view>(row, position);
}

// Assigns by name, so the order of the members in Action does not matter here; only the order of
// the columns does.
SqlResult<domain::Action> RowFormat<domain::Action>::read(const Statement& row, int start) {
  auto v = read_columns<I32, Text, I32, Text, Text, I32, OptText, bool>(row, start);
  if (!v) {
    return std::unexpected(std::move(v.error()));
  }
  // The names refer into the tuple, so the moves below empty its strings; v must not be read
  // afterwards.
  auto& [id, uuid, list, kind, group, position, settings, enabled] = *v;
  domain::Action action;
  action.id = id;
  action.uuid = std::move(uuid);
  action.action_list_id = list;
  action.kind = std::move(kind);
  action.group = std::move(group);
  action.position = position;
  action.settings = std::move(settings);
  action.enabled = enabled;
  return action;
}

SqlResult<domain::ActionChildList> RowFormat<domain::ActionChildList>::read(const Statement& row, int start) {
  return read_aggregate<domain::ActionChildList, I32, I32, I32, Text>(row, start);
}

SqlResult<domain::ActionPlace> RowFormat<domain::ActionPlace>::read(const Statement& row, int start) {
  return read_aggregate<domain::ActionPlace, I32, I32>(row, start);
}

SqlResult<domain::Page> RowFormat<domain::Page>::read(const Statement& row, int start) {
  return read_aggregate<domain::Page, I32, I32>(row, start);
}

SqlResult<domain::Client> RowFormat<domain::Client>::read(const Statement& row, int start) {
  return read_aggregate<domain::Client, I32, Text, Text, I32, I32>(row, start);
}

// Item, group and queue may each be NULL. They are neighbours of one type, so their order here has
// to be checked by eye against the columns.
SqlResult<domain::Event> RowFormat<domain::Event>::read(const Statement& row, int start) {
  auto v = read_columns<I32, I32, OptI32, OptI32, OptI32, Text, bool, OptText>(row, start);
  if (!v) {
    return std::unexpected(std::move(v.error()));
  }
  auto& [id, list, item, group, queue, name, enabled, settings] = *v;
  domain::Event event;
  event.id = id;
  event.action_list_id = list;
  event.item_id = item;
  event.event_group_id = group;
  event.queue_id = queue;
  event.name = std::move(name);
  event.enabled = enabled;
  event.settings = std::move(settings);
  return event;
}

SqlResult<domain::EventGroup> RowFormat<domain::EventGroup>::read(const Statement& row, int start) {
  return read_aggregate<domain::EventGroup, I32, Text, bool>(row, start);
}

SqlResult<domain::EventSource> RowFormat<domain::EventSource>::read(const Statement& row, int start) {
  return read_aggregate<domain::EventSource, I32, I32, Text, Text, OptText>(row, start);
}

// Only the id is required, so in the profile join a NULL id alone makes the layout absent.
SqlResult<domain::Layout> RowFormat<domain::Layout>::read(const Statement& row, int start) {
  return read_aggregate<domain::Layout, I32, OptI32, OptI32>(row, start);
}

SqlResult<domain::PluginSettings> RowFormat<domain::PluginSettings>::read(const Statement& row, int start) {
  return read_aggregate<domain::PluginSettings, I32, Text, OptText>(row, start);
}

SqlResult<domain::Queue> RowFormat<domain::Queue>::read(const Statement& row, int start) {
  return read_aggregate<domain::Queue, I32, Text>(row, start);
}

SqlResult<domain::Routine> RowFormat<domain::Routine>::read(const Statement& row, int start) {
  auto v = read_columns<I32, Text, I32, Text, OptText>(row, start);
  if (!v) {
    return std::unexpected(std::move(v.error()));
  }
  auto& [id, uuid, list, name, settings] = *v;
  domain::Routine routine;
  routine.id = id;
  routine.uuid = std::move(uuid);
  routine.action_list_id = list;
  routine.name = std::move(name);
  routine.settings = std::move(settings);
  return routine;
}

// Here too the first column alone decides presence; a style whose other eight columns are NULL is
// still a style.
SqlResult<domain::Style> RowFormat<domain::Style>::read(const Statement& row, int start) {
  return read_aggregate<domain::Style, I32, OptI32, OptI32, OptText, OptI32, OptText, OptText, OptText, OptText>(row,
                                                                                                                 start);
}

SqlResult<ItemRow> RowFormat<ItemRow>::read(const Statement& row, int start) {
  return read_aggregate<ItemRow, I32, I32, I32, I32, OptText>(row, start);
}

// The action list comes before the item, the reverse of the parameter order of trigger::insert.
SqlResult<TriggerRow> RowFormat<TriggerRow>::read(const Statement& row, int start) {
  return read_aggregate<TriggerRow, I32, I32, I32, Text>(row, start);
}

SqlResult<RoutineParamRow> RowFormat<RoutineParamRow>::read(const Statement& row, int start) {
  return read_aggregate<RoutineParamRow, I32, I32, Text, Text, Text, I32>(row, start);
}

SqlResult<VariableRow> RowFormat<VariableRow>::read(const Statement& row, int start) {
  return read_aggregate<VariableRow, I32, Text, Text, Text, bool, Text>(row, start);
}

SqlResult<StateRow> RowFormat<StateRow>::read(const Statement& row, int start) {
  return read_aggregate<StateRow, I32, Text, I32, OptText>(row, start);
}

// A title with only its state_id set is present with empty fields, not absent.
SqlResult<TitleRow> RowFormat<TitleRow>::read(const Statement& row, int start) {
  return read_aggregate<TitleRow, I32, OptText, OptText, OptText, OptText, OptI32>(row, start);
}

// Five columns are required, so in the state join a NULL in any of them, not just the id, makes
// the icon absent.
SqlResult<IconRow> RowFormat<IconRow>::read(const Statement& row, int start) {
  return read_aggregate<IconRow, I32, I32, I32, Text, I32, OptText, OptI32, OptText>(row, start);
}

SqlResult<ColorRow> RowFormat<ColorRow>::read(const Statement& row, int start) {
  return read_aggregate<ColorRow, I32, OptText>(row, start);
}

// A NULL queue id is kept as an empty optional, so that group's count is not lost.
SqlResult<QueueCountRow> RowFormat<QueueCountRow>::read(const Statement& row, int start) {
  return read_aggregate<QueueCountRow, OptI32, std::int64_t>(row, start);
}

SqlResult<IdRow> RowFormat<IdRow>::read(const Statement& row, int start) {
  return read_aggregate<IdRow, I32>(row, start);
}

// Leaves the page at its default; BoardJoin fills it in.
SqlResult<domain::Board> RowFormat<domain::Board>::read(const Statement& row, int start) {
  auto v = read_columns<I32, I32, Text, OptText, OptText, bool>(row, start);
  if (!v) {
    return std::unexpected(std::move(v.error()));
  }
  auto& [id, profile, uuid, name, icon, auto_return] = *v;
  domain::Board board;
  board.id = id;
  board.profile_id = profile;
  board.uuid = std::move(uuid);
  board.name = std::move(name);
  board.icon = std::move(icon);
  board.auto_return = auto_return;
  return board;
}

SqlResult<domain::Profile> RowFormat<domain::Profile>::read(const Statement& row, int start) {
  auto v = read_columns<I32, Text>(row, start);
  if (!v) {
    return std::unexpected(std::move(v.error()));
  }
  domain::Profile profile;
  profile.id = std::get<0>(*v);
  profile.name = std::move(std::get<1>(*v));
  return profile;
}

// The parts lie end to end: state at 0 to 3, title at 4 to 9, icon at 10 to 17, colour at 18 and
// 19, which makes the width of 20. Changing the width of one part shifts every offset after it.
SqlResult<StateJoinRow> RowFormat<StateJoinRow>::read(const Statement& row, int start) {
  // The state is read directly, not through read_optional, so a NULL in its required columns fails
  // the row.
  auto state = RowFormat<StateRow>::read(row, start);
  if (!state) {
    return std::unexpected(std::move(state.error()));
  }
  auto title = read_optional<TitleRow>(row, start + 4);
  if (!title) {
    return std::unexpected(std::move(title.error()));
  }
  // For a state without an icon, column 10 reads NULL first, the remaining icon columns are
  // skipped, and the result is an empty optional rather than an error.
  auto icon = read_optional<IconRow>(row, start + 10);
  if (!icon) {
    return std::unexpected(std::move(icon.error()));
  }
  auto color = read_optional<ColorRow>(row, start + 18);
  if (!color) {
    return std::unexpected(std::move(color.error()));
  }
  return StateJoinRow{std::move(*state), std::move(*title), std::move(*icon), std::move(*color)};
}

// Six board columns and then two page columns, eight in all.
SqlResult<domain::Board> BoardJoin::read(const Statement& row, int start) {
  auto board = RowFormat<domain::Board>::read(row, start);
  if (!board) {
    // Both results have the same type, so the error is passed on as it is.
    return board;
  }
  auto page = read_optional<domain::Page>(row, start + 6);
  if (!page) {
    return std::unexpected(std::move(page.error()));
  }
  board->page = std::move(*page);
  return board;
}

// Profile at 0 and 1, layout at 2 to 4, style at 5 to 13, fourteen columns in all.
SqlResult<domain::Profile> ProfileJoin::read(const Statement& row, int start) {
  auto profile = RowFormat<domain::Profile>::read(row, start);
  if (!profile) {
    return profile;
  }
  auto layout = read_optional<domain::Layout>(row, start + 2);
  if (!layout) {
    return std::unexpected(std::move(layout.error()));
  }
  auto style = read_optional<domain::Style>(row, start + 5);
  if (!style) {
    return std::unexpected(std::move(style.error()));
  }
  // Attached only after both parts have been read, so a failure never yields a half-filled
  // profile.
  profile->layout = std::move(*layout);
  profile->style = std::move(*style);
  return profile;
}

}  // namespace korvel::persistence::statement
