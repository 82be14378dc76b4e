// The one table of the front-end's commands: name, how it runs, and its arguments in reading order.

#include <algorithm>

#include "desktop/commands/argument_records.hpp"
#include "desktop/commands/dispatch.hpp"

namespace korvel::desktop::commands {

namespace {

// Checks only that the value is an object and keeps it whole, so the body reads it as a
// json::Value and has to check the entries itself.
std::expected<std::any, json::ParseError> read_map(const json::Value& value) {
  if (!value.is_object()) return std::unexpected(json::read_error(json::invalid_type(value, "a map")));
  return std::any(value);
}

// In these helpers the type text is only a label; the reader decides which C++ type ends up in the
// std::any. Call::arg must name exactly that type: an argument made by i32 is read as
// std::int32_t, and asking for std::int64_t throws, since any_cast does not convert.
Argument text(std::string_view key) { return {key, "text", &read_any<std::string>}; }
Argument i32(std::string_view key) { return {key, "i32", &read_any<std::int32_t>}; }
Argument u32(std::string_view key) { return {key, "u32", &read_any<std::uint32_t>}; }
Argument u16(std::string_view key) { return {key, "u16", &read_any<std::uint16_t>}; }
Argument f64(std::string_view key) { return {key, "f64", &read_any<double>}; }
Argument boolean(std::string_view key) { return {key, "bool", &read_any<bool>}; }
Argument optional_i32(std::string_view key) {
  // The final true lets the key be absent. The body asks for std::optional<std::int32_t> in either
  // case, whether a number was sent or not.
  return {key, "optional i32", &read_any<std::optional<std::int32_t>>, true};
}
// An id that the desktop's selection keeps: an i32 naming a row, so never negative.
std::expected<std::any, json::ParseError> read_row_id(const json::Value& value) {
  // The type is checked before the sign, so each fault gets its own error: a text fails in
  // read_as, while -1 reads well as an i32 and is then refused as an invalid value. 0 is accepted.
  auto id = json::read_as<std::int32_t>(value);
  if (!id) return std::unexpected(std::move(id.error()));
  if (*id < 0) return std::unexpected(json::read_error(json::invalid_value(value, "a non-negative i32")));
  return std::any(*id);
}
std::expected<std::any, json::ParseError> read_optional_row_id(const json::Value& value) {
  if (value.is_null()) return std::any(std::optional<std::int32_t>());
  auto id = read_row_id(value);
  if (!id) return std::unexpected(std::move(id.error()));
  // The plain i32 is taken out and wrapped again, because the body asks for an optional: 5 arrives
  // as an any holding std::int32_t and leaves as one holding std::optional<std::int32_t>. Passing
  // the inner any on would make the body's any_cast throw for every id except null.
  return std::any(std::optional<std::int32_t>(std::any_cast<std::int32_t>(*id)));
}
// Labelled "i32" just like the unrestricted helper, so the type text does not show that negative
// numbers are refused; only the reader differs.
Argument row_id(std::string_view key) { return {key, "i32", &read_row_id}; }
Argument optional_row_id(std::string_view key) { return {key, "optional i32", &read_optional_row_id, true}; }
Argument map(std::string_view key) { return {key, "map", &read_map}; }
Argument actions(std::string_view key) { return {key, "list of SetActionDto", &read_any<std::vector<SetActionDto>>}; }
template <class R>
Argument record(std::string_view key) {
  // The label comes from the record's own traits, so it cannot drift from the record type. R needs
  // a RecordTraits name as well as a reader that read_as can use.
  return {key, json::RecordTraits<R>::name, &read_any<R>};
}
Argument package_type(std::string_view key) { return {key, "PackageTypeDto", &read_any<domain::PackageType>}; }

constexpr Mode at_once = Mode::at_once;
constexpr Mode task = Mode::task;

// The position of an argument in its row is the index its body passes to Call::arg, so reordering
// or inserting one means changing the body too: in swap_items, row1 is index 1 and col2 is index
// 4. The mode must match the call that registers the body. A fourth value of false, as for
// get_addresses, says that the command does not read the application handle.
std::vector<CommandRow> build_table() {
  std::vector<CommandRow> rows{
      {"browse_iconsets", task, {}},
      {"browse_plugins", task, {}},
      {"check_iconset_updates", task, {}},
      {"check_plugin_updates", task, {}},
      {"copy_item", task, {i32("id"), i32("row"), i32("col")}},
      {"create_board", task, {record<CreateBoardDto>("board")}},
      {"create_event", task, {text("name"), optional_i32("eventGroupId"), optional_i32("queueId"), actions("actions")}},
      {"create_event_group", task, {text("name")}},
      {"create_profile", task, {text("name")}},
      {"create_queue", task, {text("name")}},
      {"create_routine", task, {text("name"), actions("actions")}},
      {"create_variable", task, {record<CreateVariableDto>("variable")}},
      {"delete_board", task, {i32("boardId")}},
      {"delete_client", task, {i32("id")}},
      {"delete_event", task, {i32("id")}},
      {"delete_event_group", task, {i32("id")}},
      {"delete_item_by_position", task, {i32("boardId"), i32("row"), i32("col")}},
      {"delete_profile", task, {i32("id")}},
      {"delete_queue", task, {i32("id")}},
      {"delete_routine", task, {i32("id")}},
      {"delete_variable", task, {text("uuid")}},
      {"duplicate_event", task, {i32("id")}},
      {"duplicate_routine", task, {i32("id")}},
      {"export_profile", task, {i32("profileId"), text("path")}},
      {"get_addresses", at_once, {}, false},
      {"get_analytics_id", at_once, {}},
      {"get_analytics_notice_shown", at_once, {}},
      {"get_audio_output_devices", task, {}},
      {"get_board_state", task, {i32("boardId")}},
      {"get_boards", task, {i32("profileId")}},
      {"get_client", task, {text("clientUuid")}},
      {"get_client_state", task, {}},
      {"get_clients", task, {}},
      {"get_event_actions", task, {i32("id")}},
      {"get_event_groups", task, {}},
      {"get_events", task, {}},
      {"get_hotkey_keyboard", task, {}},
      {"get_hotkey_permission", task, {}},
      {"get_iconset_svgs", task, {text("name")}},
      {"get_iconsets", task, {}},
      {"get_item_by_position", task, {i32("boardId"), i32("row"), i32("col")}},
      {"get_plugin_errors", task, {}},
      {"get_plugins", task, {}},
      {"get_profile", task, {i32("profileId")}},
      {"get_profile_layout", task, {i32("profileId")}},
      {"get_profile_style", task, {i32("profileId")}},
      {"get_profiles", task, {}},
      {"get_queues", task, {}},
      {"get_routine_actions", task, {i32("id")}},
      {"get_routines", task, {}},
      {"get_server_port", at_once, {}},
      {"get_server_start_error", task, {}},
      {"get_settings", at_once, {}},
      {"get_source_options", task, {text("group"), text("key"), map("args")}},
      {"get_variables", task, {}},
      {"go_back", task, {}},
      {"import_profile", task, {text("path")}},
      {"install_package", task, {package_type("packageType"), text("packageId")}},
      {"is_port_available", at_once, {u16("port")}},
      {"issue_editor_grant", task, {text("pluginId")}},
      {"mark_analytics_notice_shown", task, {}},
      {"move_page", task, {i32("boardId"), u32("index")}},
      {"pin_board", task, {i32("boardId")}},
      {"remove_package", task, {package_type("packageType"), text("packageId")}},
      {"rename_event_group", task, {i32("id"), text("name")}},
      {"rename_queue", task, {i32("id"), text("name")}},
      {"rename_routine", task, {i32("id"), text("name")}},
      {"report_screen", at_once, {u32("width"), u32("height"), f64("scale")}},
      {"request_hotkey_permission", task, {}},
      {"respond_to_client_connection", task, {text("uuid"), boolean("approved")}},
      {"restart_app", task, {}},
      {"reveal_main_window", at_once, {}},
      {"revoke_editor_grant", task, {text("sessionId")}},
      {"set_current_board_id", task, {row_id("id")}},
      {"set_current_client_id", task, {optional_row_id("id")}},
      {"set_current_profile_id", task, {row_id("id")}},
      {"set_event", task, {record<SetEventDto>("event")}},
      {"set_event_actions", task, {record<SetEventActionsDto>("event")}},
      {"set_event_enabled", task, {i32("id"), boolean("enabled")}},
      {"set_event_group_enabled", task, {i32("id"), boolean("enabled")}},
      {"set_item", task, {record<SetItemDto>("item")}},
      {"set_profile_layout", task, {record<GetLayoutDto>("layout")}},
      {"set_profile_style", task, {record<GetStyleDto>("style")}},
      {"set_routine_actions", task, {record<SetRoutineActionsDto>("routine")}},
      {"set_settings", at_once, {record<SettingsDto>("settings")}},
      {"stop_all_plugins", task, {}},
      {"swap_items", task, {i32("boardId"), i32("row1"), i32("col1"), i32("row2"), i32("col2")}},
      {"test_event", task, {i32("id")}},
      {"test_routine", task, {i32("id")}},
      {"track_ui_click", at_once, {text("target"), text("page")}},
      {"trigger_actions", task, {text("type"), i32("itemId")}},
      {"unpin_board", task, {i32("boardId")}},
      {"update_board", task, {record<UpdateBoardDto>("board")}},
      {"update_client", task, {record<UpdateClientDto>("values")}},
      {"update_profile", task, {i32("id"), text("name")}},
      {"update_variable", task, {record<UpdateVariableDto>("variable")}},
      {"upload_file", task, {text("path")}},
      {"upload_sound", task, {text("path")}},
  };
  return rows;
}

// The rows by name length: a name outside [shortest, longest] is unknown without a comparison.
struct Index {
  // Declared first and filled before the constructor's body runs. The lists in by_length point
  // into this vector, so it must not grow or be replaced afterwards, and a copied Index would
  // still point into the rows of the original.
  std::vector<CommandRow> rows = build_table();
  std::size_t shortest = 0;
  std::size_t longest = 0;
  std::vector<std::vector<const CommandRow*>> by_length;

  Index() {
    // Starts from a real row, since a minimum that began at 0 would stay 0. This needs a table
    // with at least one row.
    shortest = rows.front().name.size();
    for (const CommandRow& row : rows) {
      shortest = std::min(shortest, row.name.size());
      longest = std::max(longest, row.name.size());
    }
    // One slot more than the longest length, so that this length is itself a valid index. The
    // longest name, respond_to_client_connection, has 28 characters, which makes 29 slots; those
    // below 7, the length of go_back, stay empty.
    by_length.resize(longest + 1);
    for (const CommandRow& row : rows) by_length[row.name.size()].push_back(&row);
  }
};

const Index& index() {
  // Built at the first use, once even if several threads arrive together, and kept until the
  // program ends. The row pointers that find_command hands out therefore stay valid for callers to
  // keep while the program runs.
  static const Index built;
  return built;
}

}  // namespace

const std::vector<CommandRow>& command_table() { return index().rows; }

// Compares the name only with rows of the same length, and exactly, case included. A name of 6
// characters is refused at once; "set_items" has 9, so it is compared with copy_item, pin_board
// and the others of that length, then gives null.
const CommandRow* find_command(std::string_view name) {
  const Index& table = index();
  // Besides saving work, this check guards the lookup below: a name longer than the longest would
  // index past the end of by_length.
  if (name.size() < table.shortest || name.size() > table.longest) return nullptr;
  for (const CommandRow* row : table.by_length[name.size()]) {
    if (row->name == name) return row;
  }
  return nullptr;
}

}  // namespace korvel::desktop::commands
