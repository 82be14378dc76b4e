#include "persistence/statement/assembly.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "persistence/statement/catalogue/action.hpp"
#include "persistence/statement/catalogue/action_child_list.hpp"
#include "persistence/statement/catalogue/event_source.hpp"
#include "persistence/statement/run.hpp"
#include "support/log/log.hpp"

namespace korvel::persistence::statement {

namespace {

constexpr const char* repositories_log = "persistence::repositories";

domain::DomainError nested_in_itself(std::int32_t list_id) {
  return domain::DomainError::infrastructure(fmt::format("action list {} is nested inside itself", list_id));
}

// How often each list is used in the trees being built: as a root or as an action's child list.
using ListUses = std::unordered_map<std::int32_t, std::size_t>;

// The actions of `list_id` with their children. A list that is reached only once gives its actions
// up to the tree: it is used once (by `uses`) and so is every list above it, since a list copied into
// two places is walked twice, and its child lists with it. Any other list is copied, so that a list
// two actions share fills both; with no uses counted, every list is.
domain::Result<std::vector<domain::Action>> assemble_list(std::int32_t list_id, std::vector<domain::Action>& actions,
                                                          ActionsByList& actions_by_list,
                                                          const ChildListsByAction& child_lists,
                                                          std::unordered_set<std::int32_t>& on_path,
                                                          const ListUses& uses, bool above_given_up) {
  const auto used = uses.find(list_id);
  const bool give_up = above_given_up && used != uses.end() && used->second == 1;
  std::vector<domain::Action> out;
  out.reserve(actions.size());
  for (domain::Action& action : actions) {
    domain::Action taken = give_up ? std::move(action) : action;
    auto entries = child_lists.find(taken.id);
    if (entries != child_lists.end()) {
      for (const ChildListEntry& entry : entries->second) {
        if (!on_path.insert(entry.action_list_id).second) {
          return std::unexpected(nested_in_itself(entry.action_list_id));
        }
        std::vector<domain::Action> children;
        auto list = actions_by_list.find(entry.action_list_id);
        if (list != actions_by_list.end()) {
          auto assembled =
              assemble_list(entry.action_list_id, list->second, actions_by_list, child_lists, on_path, uses, give_up);
          if (!assembled) {
            return std::unexpected(std::move(assembled.error()));
          }
          children = std::move(*assembled);
        }
        on_path.erase(entry.action_list_id);
        taken.children.insert_or_assign(entry.role, std::move(children));
      }
    }
    out.push_back(std::move(taken));
  }
  return out;
}

domain::Result<std::vector<domain::Action>> assemble_tree(std::int32_t list_id, std::vector<domain::Action>& actions,
                                                          ActionsByList& actions_by_list,
                                                          const ChildListsByAction& child_lists,
                                                          const ListUses& uses) {
  std::unordered_set<std::int32_t> on_path;
  on_path.insert(list_id);
  return assemble_list(list_id, actions, actions_by_list, child_lists, on_path, uses, true);
}

}  // namespace

domain::Result<std::vector<domain::Action>> assemble_action_tree(const std::vector<domain::Action>& actions,
                                                                 const ActionsByList& actions_by_list,
                                                                 const ChildListsByAction& child_lists) {
  if (actions.empty()) return std::vector<domain::Action>();
  // Copies, which the tree is then built from; the caller's lists stay as they are.
  std::vector<domain::Action> roots = actions;
  ActionsByList lists = actions_by_list;
  return assemble_tree(actions.front().action_list_id, roots, lists, child_lists, ListUses());
}

std::vector<domain::Event> attach_sources_to_events(std::vector<domain::Event> events,
                                                    std::vector<std::vector<domain::EventSource>> sources) {
  const std::size_t count = std::min(events.size(), sources.size());
  events.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    events[i].sources = std::move(sources[i]);
    events[i].actions.clear();
  }
  return events;
}

std::optional<domain::Trigger> trigger_from_row(TriggerRow row) {
  auto kind = domain::trigger_type_from_str(row.type);
  if (!kind) {
    KLOG(warn, repositories_log, "Skipping a trigger of unknown kind",
         {{"trigger_id", row.id}, {"item_id", row.item_id}, {"kind", row.type}});
    return std::nullopt;
  }
  domain::Trigger trigger;
  trigger.id = row.id;
  trigger.action_list_id = row.action_list_id;
  trigger.item_id = row.item_id;
  trigger.kind = *kind;
  return trigger;
}

std::vector<domain::Trigger> triggers_from_rows(std::vector<TriggerRow> rows) {
  std::vector<domain::Trigger> triggers;
  triggers.reserve(rows.size());
  for (TriggerRow& row : rows) {
    if (auto trigger = trigger_from_row(std::move(row))) {
      triggers.push_back(std::move(*trigger));
    }
  }
  return triggers;
}

domain::Result<domain::RoutineParam> routine_param_from_row(RoutineParamRow row) {
  auto type = domain::variable_type_from_str(row.type);
  if (!type) {
    return std::unexpected(std::move(type.error()));
  }
  return domain::RoutineParam{row.id, row.routine_id, std::move(row.key), std::move(row.name), *type, row.position};
}

domain::Result<std::vector<std::vector<domain::EventSource>>> attach_event_sources(
    sqlite::Connection& connection, const std::vector<std::int32_t>& event_ids) {
  if (event_ids.empty()) {
    return std::vector<std::vector<domain::EventSource>>();
  }
  auto sources = fetch_all<RowFormat<domain::EventSource>>(connection, event_source::list_by_events(event_ids));
  if (!sources) {
    return std::unexpected(std::move(sources.error()));
  }
  std::unordered_map<std::int32_t, std::vector<domain::EventSource>> groups;
  for (domain::EventSource& source : *sources) {
    const std::int32_t event_id = source.event_id;
    groups[event_id].push_back(std::move(source));
  }
  return take_groups_in_order(event_ids, groups);
}

domain::Result<std::vector<std::vector<domain::Action>>> load_action_trees(
    const std::vector<std::int32_t>& root_list_ids, const FetchActions& fetch_actions,
    const FetchChildLists& fetch_child_lists) {
  ActionsByList actions_by_list;
  ChildListsByAction child_lists;
  std::unordered_set<std::int32_t> seen_lists;
  std::vector<std::int32_t> level;
  for (std::int32_t id : root_list_ids) {
    if (seen_lists.insert(id).second) {
      level.push_back(id);
    }
  }
  while (!level.empty()) {
    auto actions = fetch_actions(level);
    if (!actions) {
      return std::unexpected(std::move(actions.error()));
    }
    std::vector<std::int32_t> action_ids;
    action_ids.reserve(actions->size());
    for (domain::Action& loaded : *actions) {
      action_ids.push_back(loaded.id);
      const std::int32_t list_id = loaded.action_list_id;
      actions_by_list[list_id].push_back(std::move(loaded));
    }
    level.clear();
    if (action_ids.empty()) {
      break;
    }
    auto children = fetch_child_lists(action_ids);
    if (!children) {
      return std::unexpected(std::move(children.error()));
    }
    for (domain::ActionChildList& child : *children) {
      child_lists[child.action_id].push_back(ChildListEntry{std::move(child.role), child.action_list_id});
      // A list already loaded is not fetched again, which also ends the descent on stored cycles.
      if (seen_lists.insert(child.action_list_id).second) {
        level.push_back(child.action_list_id);
      }
    }
  }
  // A list used once, as almost every list is, moves into its tree instead of being copied.
  ListUses uses;
  for (std::int32_t id : root_list_ids) ++uses[id];
  for (const auto& [action_id, entries] : child_lists) {
    for (const ChildListEntry& entry : entries) ++uses[entry.action_list_id];
  }
  std::vector<std::vector<domain::Action>> trees;
  trees.reserve(root_list_ids.size());
  for (std::int32_t id : root_list_ids) {
    auto list = actions_by_list.find(id);
    if (list == actions_by_list.end()) {
      trees.emplace_back();
      continue;
    }
    auto tree = assemble_tree(id, list->second, actions_by_list, child_lists, uses);
    if (!tree) {
      return std::unexpected(std::move(tree.error()));
    }
    trees.push_back(std::move(*tree));
  }
  return trees;
}

namespace {

// Ids bound in one IN list at most: a whole profile's lists would pass SQLite's limit on the
// variables of one statement.
constexpr std::size_t max_ids_per_statement = 4096;

// The rows of `statement` for all of `ids`, from one statement per slice of them, slice after slice:
// rows of one id come from one statement, in that statement's order.
template <class Record, class Statement>
domain::Result<std::vector<Record>> fetch_in_slices(sqlite::Connection& connection, std::span<const std::int32_t> ids,
                                                    Statement statement) {
  if (ids.size() <= max_ids_per_statement) {
    return fetch_all<RowFormat<Record>>(connection, statement(ids));
  }
  std::vector<Record> rows;
  for (std::size_t at = 0; at < ids.size(); at += max_ids_per_statement) {
    auto slice = fetch_all<RowFormat<Record>>(connection, statement(ids.subspan(at, std::min(max_ids_per_statement, ids.size() - at))));
    if (!slice) {
      return std::unexpected(std::move(slice.error()));
    }
    rows.insert(rows.end(), std::make_move_iterator(slice->begin()), std::make_move_iterator(slice->end()));
  }
  return rows;
}

}  // namespace

domain::Result<std::vector<std::vector<domain::Action>>> load_action_trees(
    sqlite::Connection& connection, const std::vector<std::int32_t>& root_list_ids) {
  return load_action_trees(
      root_list_ids,
      [&](std::span<const std::int32_t> lists) {
        return fetch_in_slices<domain::Action>(connection, lists, action::list_by_lists);
      },
      [&](std::span<const std::int32_t> actions) {
        return fetch_in_slices<domain::ActionChildList>(connection, actions, action_child_list::list_by_actions);
      });
}

}  // namespace korvel::persistence::statement
