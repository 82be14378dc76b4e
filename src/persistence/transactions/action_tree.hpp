#pragma once
// The shared store of action trees: an owner (trigger, event, routine) holds one action list; an action
// may hold further lists, one per role. These routines run inside the caller's write transaction and
// open none of their own; the first failing repository call is returned unchanged.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "domain/action.hpp"
#include "domain/ports/repositories/action_repository.hpp"
#include "domain/result.hpp"

namespace korvel::persistence::transactions {

using domain::EditedAction;

struct ActionRepositories {
  const domain::ActionRepository& actions;
  const domain::ActionListRepository& lists;
  const domain::ActionChildListRepository& child_lists;
};

// The id of a new, empty action list.
domain::Result<std::int32_t> create_action_list(const ActionRepositories& repos, domain::DbConnection& db);

// What a save knows of the stored action trees below some lists: the actions each list holds and the
// child lists each action holds, read once up front (one read of actions and one of child lists per
// depth) so that writing the trees back needs no read per action. A list or action it was not read
// with (an action moved in from elsewhere, say) is read the first time the save reaches it. The save
// records here what it inserts, links, unlinks and deletes, so that what this holds stays what a read
// would give, except for actions moved between lists (the save names those, and never deletes them).
// Valid for one save, inside its transaction.
class StoredActionTrees {
 public:
  static domain::Result<StoredActionTrees> read(const ActionRepositories& repos, domain::DbConnection& db,
                                                std::span<const std::int32_t> root_lists);

  // The ids of the actions in the list.
  domain::Result<std::vector<std::int32_t>> actions_of(const ActionRepositories& repos, domain::DbConnection& db,
                                                       std::int32_t list_id);
  // The action's child lists, in the order the database returns them.
  domain::Result<std::vector<domain::ActionChildList>*> links_of(const ActionRepositories& repos,
                                                                 domain::DbConnection& db, std::int32_t action_id);
  // Every list it knows, ascending: the roots it was read from, every list found below them, and those
  // added or read since.
  std::vector<std::int32_t> lists() const;

  // A list the save has just created: it holds no actions.
  void add_list(std::int32_t list_id);
  // An action the save has just inserted into the list: it holds no child lists.
  void add_action(std::int32_t list_id, std::int32_t action_id);
  // Actions the save has deleted from the list, their child-list links with them.
  void remove_actions(std::int32_t list_id, std::span<const std::int32_t> action_ids);
  // Child lists that lost their owner (a deleted action or a dropped branch). They are deleted with
  // everything nested below them once the whole save has placed its actions, so an action moving
  // out of such a list is never taken with it.
  void release_list(std::int32_t list_id) { released_.push_back(list_id); }
  std::vector<std::int32_t> take_released() { return std::exchange(released_, {}); }

 private:
  std::vector<std::int32_t> released_;
  std::unordered_map<std::int32_t, std::vector<std::int32_t>> actions_by_list_;
  std::unordered_map<std::int32_t, std::vector<domain::ActionChildList>> links_by_action_;
};

// Writes `edited` over the stored list `list_id` (which must exist): actions named by id are updated
// and placed here, the others inserted; stored actions that no element names are deleted. Returns the
// stored actions in input order with their children. `also_named` are the ids that the other trees of
// the same save name (an item's triggers and events): actions moving there are not deleted here.
domain::Result<std::vector<domain::Action>> save_action_tree(const ActionRepositories& repos, domain::DbConnection& db,
                                                             std::vector<EditedAction> edited, std::int32_t list_id,
                                                             std::span<const std::int32_t> also_named = {});
// As above, reading the stored trees through `stored`: a save of several trees reads them together once.
// The lists it releases stay in `stored` for the caller to delete when the whole save is done.
domain::Result<std::vector<domain::Action>> save_action_tree(const ActionRepositories& repos, domain::DbConnection& db,
                                                             std::vector<EditedAction> edited, std::int32_t list_id,
                                                             std::span<const std::int32_t> also_named,
                                                             StoredActionTrees& stored);

// The list's actions by position, with their child lists to any depth. A list nested below itself
// fails the read as Infrastructure ("action list <id> is nested inside itself").
domain::Result<std::vector<domain::Action>> load_action_tree(const ActionRepositories& repos, domain::DbConnection& db,
                                                             std::int32_t list_id);

// load_action_tree over repositories it keeps alive.
class RepositoryActionTreeLoader final : public domain::ActionTreeLoader {
 public:
  RepositoryActionTreeLoader(std::shared_ptr<const domain::ActionRepository> actions,
                             std::shared_ptr<const domain::ActionListRepository> lists,
                             std::shared_ptr<const domain::ActionChildListRepository> child_lists);

  domain::Result<std::vector<domain::Action>> load_action_tree(domain::DbConnection& db,
                                                               std::int32_t action_list_id) const override;

 private:
  std::shared_ptr<const domain::ActionRepository> actions_;
  std::shared_ptr<const domain::ActionListRepository> lists_;
  std::shared_ptr<const domain::ActionChildListRepository> child_lists_;
};

// Appends the ids of the actions the edited tree names, at any depth.
void collect_named(const std::vector<EditedAction>& edited, std::vector<std::int32_t>& named);

// Deletes owners' action lists together with every list nested below their actions, so that no action
// of a deleted owner stays findable (the schema's cascades stop at the child-list links).
domain::Result<void> delete_action_lists(const ActionRepositories& repos, domain::DbConnection& db,
                                         std::span<const std::int32_t> list_ids);

// A copy of a stored tree to be written as new rows: no ids, fresh uuids at every depth.
std::vector<EditedAction> copy_as_new(const std::vector<domain::Action>& actions);
// The stored tree as the editor would send it back unchanged (ids and uuids kept).
std::vector<EditedAction> as_edited(const std::vector<domain::Action>& actions);

}  // namespace korvel::persistence::transactions
