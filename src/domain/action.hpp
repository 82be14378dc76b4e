#pragma once
// A stored action, as read from the action table: the input of the action compiler, and carried
// whole by a plugin-action step; and an action as the editor hands it in to be written.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvel::domain {

struct Action {
  std::int32_t id = 0;
  std::string uuid{};
  std::int32_t action_list_id = 0;
  // A built-in kind such as "next-state", or the plugin's action id.
  std::string kind{};
  // "system" for a built-in action, else the plugin id.
  std::string group{};
  std::int32_t position = 0;
  // The stored JSON settings, unparsed.
  std::optional<std::string> settings{};
  bool enabled = true;
  // Child lists by role.
  std::map<std::string, std::vector<Action>> children{};

  friend bool operator==(const Action&, const Action&) = default;
};

// One action as the editor sends it back to be stored. With an `id` it stands for that stored
// action, which is moved into the list being saved wherever it was (the editor moves actions between
// branches); without one it is a new action.
struct EditedAction {
  std::optional<std::int32_t> id{};
  std::string uuid{};
  std::string kind{};
  std::string group{};
  std::optional<std::string> settings{};
  bool enabled = true;
  std::map<std::string, std::vector<EditedAction>> children{};

  friend bool operator==(const EditedAction&, const EditedAction&) = default;
};

}  // namespace korvel::domain
