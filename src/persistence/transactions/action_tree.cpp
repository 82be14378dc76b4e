#include "persistence/transactions/action_tree.hpp"

#include <algorithm>
#include <utility>

#include "support/uuid.hpp"

namespace korvel::persistence::transactions {

using domain::Action;
using domain::DbConnection;
using domain::Result;

domain::Result<std::int32_t> create_action_list(const ActionRepositories& repos, DbConnection& db) {
  auto list = repos.lists.insert(db);
  if (!list) {
    return std::unexpected(std::move(list.error()));
  }
  return list->id;
}

void collect_named(const std::vector<EditedAction>& edited, std::vector<std::int32_t>& named) {
  for (const auto& action : edited) {
    if (action.id) {
      named.push_back(*action.id);
    }
    for (const auto& [role, children] : action.children) {
      collect_named(children, named);
    }
  }
}

namespace {

// The ids of every action the trees of one save name, at any depth, sorted.
using NamedIds = std::vector<std::int32_t>;

Result<std::vector<Action>> save_list(const ActionRepositories& repos, DbConnection& db,
                                      std::vector<EditedAction> edited, std::int32_t list_id, const NamedIds& named);

Result<Action> save_one(const ActionRepositories& repos, DbConnection& db, EditedAction& edited, std::int32_t list_id,
                        std::int32_t position, const NamedIds& named) {
  Result<Action> stored = [&]() -> Result<Action> {
    if (edited.id) {
      domain::ActionChangeSet changes;
      changes.uuid = edited.uuid;
      changes.action_list_id = list_id;
      changes.kind = edited.kind;
      changes.group = edited.group;
      changes.position = position;
      changes.settings = edited.settings;
      changes.enabled = edited.enabled;
      return repos.actions.update(db, *edited.id, std::move(changes));
    }
    return repos.actions.insert(db, domain::NewAction{edited.uuid, list_id, edited.kind, edited.group, position,
                                                      edited.settings, edited.enabled});
  }();
  if (!stored) {
    return stored;
  }
  stored->children.clear();
  for (auto& [role, children] : edited.children) {
    auto link = repos.child_lists.find_by_role(db, stored->id, role);
    if (!link) {
      return std::unexpected(std::move(link.error()));
    }
    std::int32_t child_list = 0;
    if (*link) {
      child_list = (*link)->action_list_id;
    } else {
      auto created = create_action_list(repos, db);
      if (!created) {
        return std::unexpected(std::move(created.error()));
      }
      if (auto linked = repos.child_lists.insert(db, stored->id, *created, role); !linked) {
        return std::unexpected(std::move(linked.error()));
      }
      child_list = *created;
    }
    auto saved = save_list(repos, db, std::move(children), child_list, named);
    if (!saved) {
      return std::unexpected(std::move(saved.error()));
    }
    stored->children[role] = std::move(*saved);
  }
  const std::int32_t ids[] = {stored->id};
  auto links = repos.child_lists.list_by_actions(db, ids);
  if (!links) {
    return std::unexpected(std::move(links.error()));
  }
  std::vector<std::string> dropped;
  for (const auto& row : *links) {
    if (!edited.children.contains(row.role)) {
      dropped.push_back(row.role);
    }
  }
  if (!dropped.empty()) {
    if (auto removed = repos.child_lists.delete_roles(db, stored->id, dropped); !removed) {
      return std::unexpected(std::move(removed.error()));
    }
  }
  return stored;
}

Result<std::vector<Action>> save_list(const ActionRepositories& repos, DbConnection& db,
                                      std::vector<EditedAction> edited, std::int32_t list_id, const NamedIds& named) {
  auto stored = repos.actions.list_by_list(db, list_id);
  if (!stored) {
    return std::unexpected(std::move(stored.error()));
  }
  std::vector<std::int32_t> candidates;
  candidates.reserve(stored->size());
  for (const auto& action : *stored) {
    candidates.push_back(action.id);
  }
  // An action named anywhere in the tree is kept, even when it is being moved out of this list into
  // a branch (or a branch's action up here): only actions the tree no longer names are deleted.
  std::erase_if(candidates, [&](std::int32_t id) { return std::binary_search(named.begin(), named.end(), id); });
  std::vector<Action> result;
  result.reserve(edited.size());
  for (std::size_t i = 0; i < edited.size(); ++i) {
    auto saved = save_one(repos, db, edited[i], list_id, static_cast<std::int32_t>(i), named);
    if (!saved) {
      return std::unexpected(std::move(saved.error()));
    }
    result.push_back(std::move(*saved));
  }
  if (!candidates.empty()) {
    if (auto removed = repos.actions.delete_many(db, candidates); !removed) {
      return std::unexpected(std::move(removed.error()));
    }
  }
  return result;
}

}  // namespace

Result<std::vector<Action>> save_action_tree(const ActionRepositories& repos, DbConnection& db,
                                             std::vector<EditedAction> edited, std::int32_t list_id,
                                             std::span<const std::int32_t> also_named) {
  NamedIds named(also_named.begin(), also_named.end());
  collect_named(edited, named);
  std::sort(named.begin(), named.end());
  return save_list(repos, db, std::move(edited), list_id, named);
}

Result<std::vector<Action>> load_action_tree(const ActionRepositories& repos, DbConnection& db, std::int32_t list_id) {
  auto actions = repos.actions.list_by_list(db, list_id);
  if (!actions) {
    return actions;
  }
  for (auto& action : *actions) {
    const std::int32_t ids[] = {action.id};
    auto links = repos.child_lists.list_by_actions(db, ids);
    if (!links) {
      return std::unexpected(std::move(links.error()));
    }
    for (const auto& link : *links) {
      auto children = load_action_tree(repos, db, link.action_list_id);
      if (!children) {
        return children;
      }
      action.children[link.role] = std::move(*children);
    }
  }
  return actions;
}

RepositoryActionTreeLoader::RepositoryActionTreeLoader(std::shared_ptr<const domain::ActionRepository> actions,
                                                       std::shared_ptr<const domain::ActionListRepository> lists,
                                                       std::shared_ptr<const domain::ActionChildListRepository> child_lists)
    : actions_(std::move(actions)), lists_(std::move(lists)), child_lists_(std::move(child_lists)) {}

Result<std::vector<Action>> RepositoryActionTreeLoader::load_action_tree(DbConnection& db,
                                                                          std::int32_t action_list_id) const {
  return transactions::load_action_tree(ActionRepositories{*actions_, *lists_, *child_lists_}, db, action_list_id);
}

Result<void> delete_action_lists(const ActionRepositories& repos, DbConnection& db,
                                 std::span<const std::int32_t> list_ids) {
  // Breadth first: each round finds the lists linked below the actions of the previous round. A list
  // reached twice (a malformed tree) is taken once, so a cycle ends.
  std::vector<std::int32_t> all(list_ids.begin(), list_ids.end());
  std::vector<std::int32_t> frontier = all;
  while (!frontier.empty()) {
    auto actions = repos.actions.list_by_lists(db, frontier);
    if (!actions) {
      return std::unexpected(std::move(actions.error()));
    }
    frontier.clear();
    if (actions->empty()) {
      break;
    }
    std::vector<std::int32_t> action_ids;
    action_ids.reserve(actions->size());
    for (const auto& action : *actions) {
      action_ids.push_back(action.id);
    }
    auto links = repos.child_lists.list_by_actions(db, action_ids);
    if (!links) {
      return std::unexpected(std::move(links.error()));
    }
    for (const auto& link : *links) {
      if (std::find(all.begin(), all.end(), link.action_list_id) == all.end()) {
        all.push_back(link.action_list_id);
        frontier.push_back(link.action_list_id);
      }
    }
  }
  if (all.empty()) {
    return {};
  }
  if (auto removed = repos.lists.delete_many(db, all); !removed) {
    return std::unexpected(std::move(removed.error()));
  }
  return {};
}

namespace {

std::vector<EditedAction> convert(const std::vector<Action>& actions, bool fresh) {
  std::vector<EditedAction> out;
  out.reserve(actions.size());
  for (const auto& action : actions) {
    EditedAction edited;
    if (!fresh) {
      edited.id = action.id;
    }
    edited.uuid = fresh ? support::new_uuid_v4() : action.uuid;
    edited.kind = action.kind;
    edited.group = action.group;
    edited.settings = action.settings;
    edited.enabled = action.enabled;
    for (const auto& [role, children] : action.children) {
      edited.children.emplace(role, convert(children, fresh));
    }
    out.push_back(std::move(edited));
  }
  return out;
}

}  // namespace

std::vector<EditedAction> copy_as_new(const std::vector<Action>& actions) { return convert(actions, true); }

std::vector<EditedAction> as_edited(const std::vector<Action>& actions) { return convert(actions, false); }

}  // namespace korvel::persistence::transactions
