/*
 * Stores routines, each made of a row with a uuid, its parameters and one action list that holds
 * its action tree. Steps on an existing routine load it first, so an unknown id ends in an error
 * before anything is written. The row refers to its list, so creating makes the list before the
 * row, and deleting removes the row before the list. All calls work on the caller's connection and
 * leave beginning and ending the transaction to the caller.
 */
#include "persistence/transactions/routine_transactions.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "domain/routine_names.hpp"
#include "support/try.hpp"
#include "support/uuid.hpp"

namespace korvel::persistence::transactions {

using domain::DbConnection;
using domain::DomainError;
using domain::Result;
using domain::Routine;

namespace {

// The search goes on behind the inserted text, so the loop ends even when `to` contains `from`:
// replacing "a" by "aa" in "aba" gives "aabaa". `from` must not be empty, as an empty text is
// found at every position and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Goes down through the children of every role, also below an action that has no settings of its
// own.
void rewrite_routine_uuid(std::vector<EditedAction>& actions, std::string_view from, std::string_view to) {
  for (auto& action : actions) {
    if (action.settings) {
      replace_all(*action.settings, from, to);
    }
    for (auto& [role, children] : action.children) {
      rewrite_routine_uuid(children, from, to);
    }
  }
}

}  // namespace

Result<Routine> RoutineTransactions::load(DbConnection& db, std::int32_t id) const {
  KORVEL_TRY(routine, repos_.routines.find(db, id));
  if (!*routine) {
    return std::unexpected(DomainError::routine_not_found(id));
  }
  return std::move(**routine);
}

// Two queries serve all routines, and the parameters are matched to them in memory. The action
// trees are not loaded here.
Result<std::vector<Routine>> RoutineTransactions::get_routines_tx(DbConnection& db) const {
  KORVEL_TRY(routines, repos_.routines.list(db));
  KORVEL_TRY(params, repos_.params.list_all(db));
  for (auto& routine : *routines) {
    for (const auto& param : *params) {
      if (param.routine_id == routine.id) routine.params.push_back(param);
    }
  }
  return std::move(*routines);
}

// A new routine starts without settings or parameters. The saved tree is not put into the result;
// get_routine_actions_tx reads it.
Result<Routine> RoutineTransactions::create_routine_tx(DbConnection& db, std::string name,
                                                       std::vector<EditedAction> actions) const {
  KORVEL_TRY(list, create_action_list(repos_.actions, db));
  KORVEL_TRY(routine, repos_.routines.insert(
                          db, domain::NewRoutine{support::new_uuid_v4(), *list, std::move(name), std::nullopt}));
  KORVEL_CHECK(save_action_tree(repos_.actions, db, std::move(actions), *list));
  return std::move(*routine);
}

Result<Routine> RoutineTransactions::rename_routine_tx(DbConnection& db, std::int32_t id, std::string name) const {
  KORVEL_TRY(routine, load(db, id));
  // The update takes the settings along with the name, so the stored ones are passed back to keep
  // them.
  KORVEL_TRY(renamed, repos_.routines.update(db, domain::RoutineChanges{id, std::move(name), routine->settings}));
  // The editor shows the renamed routine with its parameters.
  KORVEL_TRY(params, repos_.params.list_by_routine(db, id));
  renamed->params = std::move(*params);
  return std::move(*renamed);
}

Result<Routine> RoutineTransactions::get_routine_actions_tx(DbConnection& db, std::int32_t id) const {
  KORVEL_TRY(routine, load(db, id));
  KORVEL_TRY(tree, load_action_tree(repos_.actions, db, routine->action_list_id));
  KORVEL_TRY(params, repos_.params.list_by_routine(db, id));
  routine->actions = std::move(*tree);
  routine->params = std::move(*params);
  return std::move(*routine);
}

// Makes the stored parameters equal to the input, in its order. With 1 (key "a") and 2 (key "b")
// stored, sending 2 and a new "c" deletes 1, puts 2 at position 0 and inserts "c" at 1; a new "a"
// would be refused. An id that is not among this routine's parameters is treated as a new
// parameter.
Result<std::vector<domain::RoutineParam>> RoutineTransactions::sync_routine_params(
    DbConnection& db, std::int32_t routine_id, std::vector<RoutineParamInput> params) const {
  KORVEL_TRY(stored, repos_.params.list_by_routine(db, routine_id));
  auto owned = [&](const RoutineParamInput& input) {
    return input.id && std::any_of(stored->begin(), stored->end(), [&](const auto& p) { return p.id == *input.id; });
  };
  // Every check before the first write. A kept parameter keeps its key, so no new key may repeat a
  // kept one. Nor may it take the key of a parameter deleted in the same save: a reference stored
  // elsewhere to the old parameter would silently start meaning the new one, perhaps of another type.
  std::vector<std::int32_t> dropped;
  std::vector<std::string> reserved;
  for (const auto& param : *stored) {
    if (std::none_of(params.begin(), params.end(), [&](const auto& in) { return in.id == param.id; })) {
      dropped.push_back(param.id);
    }
    reserved.push_back(param.key);
  }
  std::vector<std::string> names;
  std::vector<std::string> keys;
  std::vector<std::string> seen;
  for (const auto& input : params) {
    KORVEL_TRY(name, domain::validate_param_name(input.name));
    names.push_back(std::move(*name));
    if (owned(input)) {
      // An empty entry keeps `keys` in step with `params` and `names`, which the write loop reads
      // by the same index.
      keys.emplace_back();
      continue;
    }
    KORVEL_TRY(key, domain::validate_param_key(input.key));
    if (std::find(seen.begin(), seen.end(), *key) != seen.end() ||
        std::find(reserved.begin(), reserved.end(), *key) != reserved.end()) {
      return std::unexpected(DomainError::invalid_routine_param(fmt::format("duplicate parameter key '{}'", *key)));
    }
    seen.push_back(*key);
    keys.push_back(std::move(*key));
  }
  if (!dropped.empty()) {
    KORVEL_CHECK(repos_.params.delete_many(db, dropped));
  }
  std::vector<domain::RoutineParam> saved;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const auto position = static_cast<std::int32_t>(i);
    if (owned(params[i])) {
      // Only the name and position of a kept parameter are written; a key or type sent with it is
      // ignored.
      KORVEL_TRY(updated, repos_.params.update(db, domain::RoutineParamChanges{*params[i].id, names[i], position}));
      saved.push_back(std::move(*updated));
    } else {
      KORVEL_TRY(inserted, repos_.params.insert(
                               db, domain::NewRoutineParam{routine_id, keys[i], names[i], params[i].type, position}));
      saved.push_back(std::move(*inserted));
    }
  }
  return saved;
}

Result<Routine> RoutineTransactions::set_routine_actions_tx(DbConnection& db, std::int32_t id,
                                                            std::optional<std::string> settings,
                                                            std::vector<RoutineParamInput> params,
                                                            std::vector<EditedAction> actions) const {
  KORVEL_TRY(stored, load(db, id));
  // The check is optional. It runs before the first write and gets the routine as stored together
  // with the actions about to replace its tree.
  if (check_call_cycle_) {
    KORVEL_CHECK(check_call_cycle_(db, *stored, actions));
  }
  // The name is not part of this save, so the stored one is written back. Settings that were not
  // sent are passed on as empty, not filled in from the stored row.
  KORVEL_TRY(routine, repos_.routines.update(db, domain::RoutineChanges{id, stored->name, std::move(settings)}));
  KORVEL_TRY(saved_params, sync_routine_params(db, id, std::move(params)));
  KORVEL_TRY(tree, save_action_tree(repos_.actions, db, std::move(actions), stored->action_list_id));
  routine->params = std::move(*saved_params);
  routine->actions = std::move(*tree);
  return std::move(*routine);
}

// The copy gets a new uuid and its own list, but keeps the name, the settings and the parameters'
// keys and positions.
Result<Routine> RoutineTransactions::duplicate_routine_tx(DbConnection& db, std::int32_t id) const {
  KORVEL_TRY(original, get_routine_actions_tx(db, id));
  KORVEL_TRY(list, create_action_list(repos_.actions, db));
  KORVEL_TRY(copy, repos_.routines.insert(
                       db, domain::NewRoutine{support::new_uuid_v4(), *list, original->name, original->settings}));
  for (const auto& param : original->params) {
    KORVEL_TRY(inserted, repos_.params.insert(
                             db, domain::NewRoutineParam{copy->id, param.key, param.name, param.type, param.position}));
    copy->params.push_back(std::move(*inserted));
  }
  auto actions = copy_as_new(original->actions);
  // Copied settings may still contain the original's uuid. Replacing it before the save makes an
  // action that referred to the original routine refer to the copy.
  rewrite_routine_uuid(actions, original->uuid, copy->uuid);
  KORVEL_TRY(tree, save_action_tree(repos_.actions, db, std::move(actions), *list));
  copy->actions = std::move(*tree);
  return std::move(*copy);
}

// Runs no action itself: it only confirms that the routine exists and gives the id of its list.
Result<std::int32_t> RoutineTransactions::test_routine_tx(DbConnection& db, std::int32_t id) const {
  KORVEL_TRY(routine, load(db, id));
  return routine->action_list_id;
}

Result<void> RoutineTransactions::delete_routine_tx(DbConnection& db, std::int32_t id) const {
  KORVEL_TRY(routine, load(db, id));
  KORVEL_CHECK(repos_.routines.delete_routine(db, id));
  // The id comes from the routine loaded before the delete; afterwards no row would lead to the
  // list.
  const std::int32_t lists[] = {routine->action_list_id};
  return delete_action_lists(repos_.actions, db, lists);
}

}  // namespace korvel::persistence::transactions
