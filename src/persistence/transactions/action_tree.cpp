/*
 * Saves, loads, copies and deletes trees of actions, in which a list holds actions and an action
 * holds child lists by role. A save first gathers every id the edited trees name, then save_list
 * and save_one call each other down the tree, writing rows and keeping StoredActionTrees, the
 * picture of what is stored, in step. Lists that fall away are only released during the walk and
 * deleted after it, because an action being moved may still sit in one until its own row is
 * rewritten.
 */
#include "persistence/transactions/action_tree.hpp"

#include <algorithm>
#include <utility>

#include "persistence/statement/assembly.hpp"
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

// Appends ids in the order met, neither sorted nor freed of duplicates, so the caller sorts before
// searching. An action without an id is skipped, but its children are still visited: a new action
// may have taken in a stored one.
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

// Costs at most two queries per level, however many actions a level has. If list 1 holds action
// 10, whose child list 2 holds action 11, the first pass reads list 1 and the links of 10, the
// second reads list 2 and the links of 11, and then no list is left.
Result<StoredActionTrees> StoredActionTrees::read(const ActionRepositories& repos, DbConnection& db,
                                                  std::span<const std::int32_t> root_lists) {
  StoredActionTrees trees;
  std::vector<std::int32_t> level;
  for (std::int32_t id : root_lists) {
    // The entry is made even if the list turns out empty, so it counts as known later. A root
    // given twice is queued once.
    if (trees.actions_by_list_.try_emplace(id).second) {
      level.push_back(id);
    }
  }
  // Level by level; a list reached twice (a malformed tree) is read once, so a cycle ends.
  while (!level.empty()) {
    auto places = repos.actions.list_places_by_lists(db, level);
    if (!places) {
      return std::unexpected(std::move(places.error()));
    }
    level.clear();
    if (places->empty()) {
      break;
    }
    std::vector<std::int32_t> action_ids;
    action_ids.reserve(places->size());
    for (const domain::ActionPlace& place : *places) {
      trees.actions_by_list_[place.action_list_id].push_back(place.id);
      // Leaves an empty entry for an action without links, so links_of can answer from the map
      // instead of asking the database again.
      trees.links_by_action_.try_emplace(place.id);
      action_ids.push_back(place.id);
    }
    auto links = repos.child_lists.list_by_actions(db, action_ids);
    if (!links) {
      return std::unexpected(std::move(links.error()));
    }
    for (auto& link : *links) {
      if (trees.actions_by_list_.try_emplace(link.action_list_id).second) {
        level.push_back(link.action_list_id);
      }
      trees.links_by_action_[link.action_id].push_back(std::move(link));
    }
  }
  return trees;
}

// Returns a copy, which save_list relies on: it removes entries from its copy while inserts change
// the kept one. A list not yet known is queried once and remembered.
Result<std::vector<std::int32_t>> StoredActionTrees::actions_of(const ActionRepositories& repos, DbConnection& db,
                                                                std::int32_t list_id) {
  if (auto known = actions_by_list_.find(list_id); known != actions_by_list_.end()) {
    return known->second;
  }
  const std::int32_t lists[] = {list_id};
  auto places = repos.actions.list_places_by_lists(db, lists);
  if (!places) {
    return std::unexpected(std::move(places.error()));
  }
  std::vector<std::int32_t> ids;
  ids.reserve(places->size());
  for (const domain::ActionPlace& place : *places) {
    ids.push_back(place.id);
  }
  actions_by_list_.emplace(list_id, ids);
  return ids;
}

// Returns a pointer into the map so that save_one can edit the kept links in place. It must not be
// used after remove_actions has erased that action's entry.
Result<std::vector<domain::ActionChildList>*> StoredActionTrees::links_of(const ActionRepositories& repos,
                                                                          DbConnection& db, std::int32_t action_id) {
  if (auto known = links_by_action_.find(action_id); known != links_by_action_.end()) {
    return &known->second;
  }
  const std::int32_t ids[] = {action_id};
  auto links = repos.child_lists.list_by_actions(db, ids);
  if (!links) {
    return std::unexpected(std::move(links.error()));
  }
  return &links_by_action_.emplace(action_id, std::move(*links)).first->second;
}

// Includes the roots asked for, even those without actions. Sorting makes the result independent
// of the map's own order.
std::vector<std::int32_t> StoredActionTrees::lists() const {
  std::vector<std::int32_t> ids;
  ids.reserve(actions_by_list_.size());
  for (const auto& [id, actions] : actions_by_list_) {
    ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Replaces whatever was kept under this id. The empty entry tells actions_of that the new list has
// no stored actions, which saves a query.
void StoredActionTrees::add_list(std::int32_t list_id) {
  actions_by_list_.insert_or_assign(list_id, std::vector<std::int32_t>());
}

void StoredActionTrees::add_action(std::int32_t list_id, std::int32_t action_id) {
  // A new row may take the id of one deleted earlier in the save; its links went with it.
  links_by_action_.insert_or_assign(action_id, std::vector<domain::ActionChildList>());
  // An unknown list stays unknown. An entry holding just this action would later be taken by
  // actions_of for the complete list.
  if (auto list = actions_by_list_.find(list_id); list != actions_by_list_.end()) {
    list->second.push_back(action_id);
  }
}

// Changes only the picture in memory; save_list deletes the rows first. Links are forgotten even
// when the list itself is not known.
void StoredActionTrees::remove_actions(std::int32_t list_id, std::span<const std::int32_t> action_ids) {
  auto gone = [&](std::int32_t id) { return std::find(action_ids.begin(), action_ids.end(), id) != action_ids.end(); };
  if (auto list = actions_by_list_.find(list_id); list != actions_by_list_.end()) {
    std::erase_if(list->second, gone);
  }
  for (std::int32_t id : action_ids) {
    links_by_action_.erase(id);
  }
}

namespace {

// The ids of every action the trees of one save name, at any depth, sorted.
using NamedIds = std::vector<std::int32_t>;

Result<std::vector<Action>> save_list(const ActionRepositories& repos, DbConnection& db,
                                      std::vector<EditedAction> edited, std::int32_t list_id, const NamedIds& named,
                                      StoredActionTrees& trees);

// Writes the action's own row first, because a new action's id is needed for its links. Then it
// saves the child list of each edited role and finally drops the stored roles that the edit no
// longer has.
Result<Action> save_one(const ActionRepositories& repos, DbConnection& db, EditedAction& edited, std::int32_t list_id,
                        std::int32_t position, const NamedIds& named, StoredActionTrees& trees) {
  Result<Action> stored = [&]() -> Result<Action> {
    if (edited.id) {
      // The editor sends whole actions: the row is written as given, without reading it back.
      return repos.actions.overwrite(db, *edited.id,
                                     domain::NewAction{edited.uuid, list_id, edited.kind, edited.group, position,
                                                       edited.settings, edited.enabled});
    }
    auto inserted = repos.actions.insert(db, domain::NewAction{edited.uuid, list_id, edited.kind, edited.group,
                                                               position, edited.settings, edited.enabled});
    if (inserted) {
      trees.add_action(list_id, inserted->id);
    }
    return inserted;
  }();
  if (!stored) {
    return stored;
  }
  // The children returned come only from what the loop below saves.
  stored->children.clear();
  for (auto& [role, children] : edited.children) {
    // Looked up again for every role, since saving the previous role's children may have changed
    // the map that the pointer leads into.
    auto links = trees.links_of(repos, db, stored->id);
    if (!links) {
      return std::unexpected(std::move(links.error()));
    }
    auto link = std::find_if((*links)->begin(), (*links)->end(),
                             [&](const domain::ActionChildList& row) { return row.role == role; });
    std::int32_t child_list = 0;
    if (link != (*links)->end()) {
      child_list = link->action_list_id;
    } else {
      // A role without a stored list gets one in three steps: the list row, the link to this
      // action, and the entries in the picture. Without those entries, later lookups in the same
      // save would miss the new role.
      auto created = create_action_list(repos, db);
      if (!created) {
        return std::unexpected(std::move(created.error()));
      }
      auto linked = repos.child_lists.insert(db, stored->id, *created, role);
      if (!linked) {
        return std::unexpected(std::move(linked.error()));
      }
      (*links)->push_back(std::move(*linked));
      trees.add_list(*created);
      child_list = *created;
    }
    auto saved = save_list(repos, db, std::move(children), child_list, named, trees);
    if (!saved) {
      return std::unexpected(std::move(saved.error()));
    }
    stored->children[role] = std::move(*saved);
  }
  auto links = trees.links_of(repos, db, stored->id);
  if (!links) {
    return std::unexpected(std::move(links.error()));
  }
  // Only roles missing from the edit are dropped. A role present with no actions keeps its list
  // and link, and save_list deletes the actions in it that are no longer named.
  std::vector<std::string> dropped;
  for (const auto& row : **links) {
    if (!edited.children.contains(row.role)) {
      dropped.push_back(row.role);
    }
  }
  if (!dropped.empty()) {
    // The released list ids are read from the links, so this comes before the links are erased.
    // The lists are not deleted yet, as an action named elsewhere in the edit may not have been
    // moved out of them so far.
    for (const auto& row : **links) {
      if (!edited.children.contains(row.role)) trees.release_list(row.action_list_id);
    }
    if (auto removed = repos.child_lists.delete_roles(db, stored->id, dropped); !removed) {
      return std::unexpected(std::move(removed.error()));
    }
    std::erase_if(**links, [&](const domain::ActionChildList& row) { return !edited.children.contains(row.role); });
  }
  return stored;
}

Result<std::vector<Action>> save_list(const ActionRepositories& repos, DbConnection& db,
                                      std::vector<EditedAction> edited, std::int32_t list_id, const NamedIds& named,
                                      StoredActionTrees& trees) {
  // Taken before anything is saved, so rows inserted below are not among the candidates for
  // deletion.
  auto candidates = trees.actions_of(repos, db, list_id);
  if (!candidates) {
    return std::unexpected(std::move(candidates.error()));
  }
  // An action named anywhere in the tree is kept, even when it is being moved out of this list into
  // a branch (or a branch's action up here): only actions the tree no longer names are deleted.
  std::erase_if(*candidates, [&](std::int32_t id) { return std::binary_search(named.begin(), named.end(), id); });
  std::vector<Action> result;
  result.reserve(edited.size());
  // The index becomes the stored position, so positions run from 0 without gaps. If the list held
  // 10, 11 and 12 and the edit is 12 followed by a new action, 12 gets position 0, the new one 1,
  // and 10 and 11 are deleted unless named elsewhere.
  for (std::size_t i = 0; i < edited.size(); ++i) {
    auto saved = save_one(repos, db, edited[i], list_id, static_cast<std::int32_t>(i), named, trees);
    if (!saved) {
      return std::unexpected(std::move(saved.error()));
    }
    result.push_back(std::move(*saved));
  }
  // Deletion comes after the saves, when kept actions below a deleted one have been written to
  // their new place if this list's edit names them. The child lists are released first, while the
  // links leading to them can still be read.
  if (!candidates->empty()) {
    for (const std::int32_t id : *candidates) {
      auto links = trees.links_of(repos, db, id);
      if (!links) {
        return std::unexpected(std::move(links.error()));
      }
      for (const auto& row : **links) trees.release_list(row.action_list_id);
    }
    if (auto removed = repos.actions.delete_many(db, *candidates); !removed) {
      return std::unexpected(std::move(removed.error()));
    }
    trees.remove_actions(list_id, *candidates);
  }
  return result;
}

}  // namespace

// For a save that stands alone: it reads its own picture, saves, and then deletes the released
// lists itself.
Result<std::vector<Action>> save_action_tree(const ActionRepositories& repos, DbConnection& db,
                                             std::vector<EditedAction> edited, std::int32_t list_id,
                                             std::span<const std::int32_t> also_named) {
  const std::int32_t roots[] = {list_id};
  auto stored = StoredActionTrees::read(repos, db, roots);
  if (!stored) {
    return std::unexpected(std::move(stored.error()));
  }
  auto saved = save_action_tree(repos, db, std::move(edited), list_id, also_named, *stored);
  if (!saved) {
    return saved;
  }
  // delete_action_lists reads the trees afresh, so actions that the save moved elsewhere are no
  // longer found in the released lists.
  const auto released = stored->take_released();
  if (!released.empty()) {
    if (auto removed = delete_action_lists(repos, db, released); !removed) {
      return std::unexpected(std::move(removed.error()));
    }
  }
  return saved;
}

// For a caller that holds the picture, for example across several saves. Released lists are not
// deleted here but stay with `stored` for the caller to take. Ids in `also_named` count as named,
// so an action that another tree will take over is not deleted by this one.
Result<std::vector<Action>> save_action_tree(const ActionRepositories& repos, DbConnection& db,
                                             std::vector<EditedAction> edited, std::int32_t list_id,
                                             std::span<const std::int32_t> also_named, StoredActionTrees& stored) {
  NamedIds named(also_named.begin(), also_named.end());
  collect_named(edited, named);
  // save_list looks ids up by binary search, which needs them sorted; duplicates do no harm.
  std::sort(named.begin(), named.end());
  return save_list(repos, db, std::move(edited), list_id, named, stored);
}

// Asks for a single root, so the tree wanted is the first one. The two callbacks supply the
// actions of given lists and the child links of given actions.
Result<std::vector<Action>> load_action_tree(const ActionRepositories& repos, DbConnection& db, std::int32_t list_id) {
  auto trees = statement::load_action_trees(
      {list_id}, [&](std::span<const std::int32_t> lists) { return repos.actions.list_by_lists(db, lists); },
      [&](std::span<const std::int32_t> actions) { return repos.child_lists.list_by_actions(db, actions); });
  if (!trees) {
    return std::unexpected(std::move(trees.error()));
  }
  return std::move(trees->front());
}

RepositoryActionTreeLoader::RepositoryActionTreeLoader(std::shared_ptr<const domain::ActionRepository> actions,
                                                       std::shared_ptr<const domain::ActionListRepository> lists,
                                                       std::shared_ptr<const domain::ActionChildListRepository> child_lists)
    : actions_(std::move(actions)), lists_(std::move(lists)), child_lists_(std::move(child_lists)) {}

// All three repositories are dereferenced on each call, so none may be null. The qualified name
// reaches the free function; the bare name would find this method.
Result<std::vector<Action>> RepositoryActionTreeLoader::load_action_tree(DbConnection& db,
                                                                          std::int32_t action_list_id) const {
  return transactions::load_action_tree(ActionRepositories{*actions_, *lists_, *child_lists_}, db, action_list_id);
}

// Gathers the lists nested below the given ones before deleting, because they can be reached only
// through the actions and links that are still stored. With no ids given there is nothing to
// delete, and the call succeeds.
Result<void> delete_action_lists(const ActionRepositories& repos, DbConnection& db,
                                 std::span<const std::int32_t> list_ids) {
  auto trees = StoredActionTrees::read(repos, db, list_ids);
  if (!trees) {
    return std::unexpected(std::move(trees.error()));
  }
  const std::vector<std::int32_t> all = trees->lists();
  if (all.empty()) {
    return {};
  }
  if (auto removed = repos.lists.delete_many(db, all); !removed) {
    return std::unexpected(std::move(removed.error()));
  }
  return {};
}

namespace {

// Copies the tree role by role, with `fresh` passed down so that every depth is treated alike.
// Positions are not carried over: the order in the vector stands for them, and save_list numbers
// the actions again.
std::vector<EditedAction> convert(const std::vector<Action>& actions, bool fresh) {
  std::vector<EditedAction> out;
  out.reserve(actions.size());
  for (const auto& action : actions) {
    EditedAction edited;
    if (!fresh) {
      edited.id = action.id;
    }
    // A copy gets its own uuid at every depth, so it never shares one with the action it was made
    // from.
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

// Without ids, save_one inserts each action as a new row, and the originals stay as they are.
std::vector<EditedAction> copy_as_new(const std::vector<Action>& actions) { return convert(actions, true); }

// Ids and uuids are kept, so saving the result overwrites the same rows.
std::vector<EditedAction> as_edited(const std::vector<Action>& actions) { return convert(actions, false); }

}  // namespace korvel::persistence::transactions
