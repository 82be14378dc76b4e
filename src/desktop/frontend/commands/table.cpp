// The one table of the front-end's commands, gathered from the category files, in the order of
// their names.

#include <algorithm>
#include <iterator>

#include "desktop/frontend/commands/dispatch.hpp"

namespace korvel::desktop::frontend::commands {

namespace {

// Each category returns its rows by value, so they are moved, not copied, into the one list. The
// final sort makes the order of the categories above irrelevant.
std::vector<CommandRow> build_table() {
  std::vector<CommandRow> rows;
  for (auto category : {&board_commands, &item_commands, &profile_commands, &event_commands, &event_group_commands,
                        &queue_commands, &routine_commands, &variable_commands, &client_commands, &settings_commands,
                        &analytics_commands, &hotkey_commands, &file_commands, &iconset_commands,
                        &transfer_commands, &plugin_commands, &marketplace_commands}) {
    std::vector<CommandRow> more = category();
    rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  std::sort(rows.begin(), rows.end(), [](const CommandRow& a, const CommandRow& b) { return a.name < b.name; });
  return rows;
}

// The rows by name length: a name outside [shortest, longest] is unknown without a comparison.
struct Index {
  // Declared first so that it is filled before the constructor body reads it. It must not grow or
  // be reordered afterwards, because by_length holds pointers into it.
  std::vector<CommandRow> rows = build_table();
  std::size_t shortest = 0;
  std::size_t longest = 0;
  std::vector<std::vector<const CommandRow*>> by_length;

  Index() {
    // Starts from a real length, since the initial 0 would win every min. front() needs at least
    // one row.
    shortest = rows.front().name.size();
    for (const CommandRow& row : rows) {
      shortest = std::min(shortest, row.name.size());
      longest = std::max(longest, row.name.size());
    }
    // One slot more than the longest length, so that the length itself is the index; lengths that
    // no row has keep an empty bucket.
    by_length.resize(longest + 1);
    for (const CommandRow& row : rows) by_length[row.name.size()].push_back(&row);
  }
};

const Index& index() {
  // Built once, on the first call, even when several threads arrive together; row pointers handed
  // out stay valid while the program runs.
  static const Index built;
  return built;
}

}  // namespace

const std::vector<CommandRow>& command_table() { return index().rows; }

const CommandRow* find_command(std::string_view name) {
  const Index& table = index();
  // Also keeps the index below in range. "export_profile" and "import_profile", both 14 characters
  // long, share by_length[14], so looking up either compares only the names in that bucket.
  if (name.size() < table.shortest || name.size() > table.longest) return nullptr;
  for (const CommandRow* row : table.by_length[name.size()]) {
    if (row->name == name) return row;
  }
  return nullptr;
}

}  // namespace korvel::desktop::frontend::commands
