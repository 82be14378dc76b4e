/*
 * Answers the compiler's reads from the domain repositories, all on the one connection given at
 * construction. Each method calls one repository and cuts the found records down to the fields the
 * compiler uses, while actions pass through whole. Single lookups go through map_found, which
 * keeps a missing record apart from a failed read; lists are copied or moved over element by
 * element in the order the repository gave. Nothing is remembered between calls.
 */
#include "application/action_service/compiler/repository_source.hpp"

#include <utility>

namespace korvel::application::action_service::compiler {

using domain::Result;

namespace {

// The found record seen through `view`, or nothing; a failed read passes its error on.
template <class T, class View>
auto map_found(Result<std::optional<T>> found, View view) -> Result<std::optional<decltype(view(**found))>> {
  using Out = std::optional<decltype(view(**found))>;
  // There are two layers to open: the outer one holds the repository's error, the inner one says
  // whether a record was found. An absent record is a success with an empty optional, so callers
  // must check both.
  if (!found) {
    return std::unexpected(std::move(found.error()));
  }
  if (!*found) {
    return Out{};
  }
  return Out{view(**found)};
}

CompilerBoard board_view(const domain::Board& board) { return CompilerBoard{board.id, board.profile_id}; }

}  // namespace

// The lease is of type void because its content does not matter here: holding the shared pointer
// keeps the leased object alive at least as long as this source.
RepositorySource::RepositorySource(CompilerRepositories repositories, domain::DbConnection& db,
                                   std::shared_ptr<void> lease)
    : repositories_(repositories), db_(db), lease_(std::move(lease)) {}

Result<std::vector<CompilerTrigger>> RepositorySource::list_triggers(std::int32_t item_id) {
  auto triggers = repositories_.triggers.list_by_item(db_, item_id);
  if (!triggers) {
    return std::unexpected(std::move(triggers.error()));
  }
  std::vector<CompilerTrigger> out;
  out.reserve(triggers->size());
  for (const domain::Trigger& trigger : *triggers) {
    out.push_back(CompilerTrigger{trigger.kind, trigger.action_list_id});
  }
  return out;
}

Result<std::vector<domain::Action>> RepositorySource::list_actions(std::int32_t action_list_id) {
  return repositories_.actions.list_by_list(db_, action_list_id);
}

Result<std::optional<std::int32_t>> RepositorySource::find_child_list(std::int32_t action_id, std::string_view role) {
  return map_found(repositories_.child_lists.find_by_role(db_, action_id, role),
                   [](const domain::ActionChildList& child) { return child.action_list_id; });
}

Result<std::optional<CompilerItem>> RepositorySource::find_item(std::int32_t item_id) {
  return map_found(repositories_.items.find(db_, item_id),
                   [](const domain::Item& item) { return CompilerItem{item.id, item.board_id}; });
}

Result<std::vector<CompilerState>> RepositorySource::list_states(std::int32_t item_id) {
  auto states = repositories_.states.list_by_item(db_, item_id);
  if (!states) {
    return std::unexpected(std::move(states.error()));
  }
  // The listing repeats a state once per icon row it has; the rows of one state are adjacent.
  std::vector<CompilerState> out;
  // The row count is an upper bound, as repeated rows are skipped below.
  out.reserve(states->size());
  for (domain::State& state : *states) {
    // Comparing with the last kept state is enough while a state's rows are adjacent: ids 4, 4, 7
    // give the states 4 and 7. A listing ordered 4, 7, 4 would give state 4 twice.
    if (!out.empty() && out.back().id == state.id) {
      continue;
    }
    // The listing is local to this call, so its text can be moved out; the id is a plain number
    // and remains usable.
    out.push_back(CompilerState{state.id, std::move(state.uuid)});
  }
  return out;
}

Result<std::optional<CompilerBoard>> RepositorySource::find_board(std::int32_t board_id) {
  return map_found(repositories_.boards.find(db_, board_id), board_view);
}

Result<std::optional<CompilerBoard>> RepositorySource::find_board_by_uuid(std::int32_t profile_id,
                                                                          std::string_view uuid) {
  return map_found(repositories_.boards.find_by_uuid(db_, profile_id, uuid), board_view);
}

Result<std::optional<std::int32_t>> RepositorySource::find_profile(std::int32_t profile_id) {
  // Only the id is taken from the loaded profile, so a found profile gives its own id back and an
  // unknown one gives an empty optional.
  return map_found(repositories_.profiles.find_with_settings(db_, profile_id),
                   [](const domain::Profile& profile) { return profile.id; });
}

Result<std::optional<CompilerRoutine>> RepositorySource::find_routine_by_uuid(std::string_view uuid) {
  return map_found(repositories_.routines.find_by_uuid(db_, uuid), [](const domain::Routine& routine) {
    return CompilerRoutine{routine.id, routine.uuid, routine.action_list_id};
  });
}

// The order of the keys is the order of the repository's listing; nothing is sorted here. A
// routine without parameters gives an empty list, not an error.
Result<std::vector<std::string>> RepositorySource::list_routine_param_keys(std::int32_t routine_id) {
  auto params = repositories_.routine_params.list_by_routine(db_, routine_id);
  if (!params) {
    return std::unexpected(std::move(params.error()));
  }
  std::vector<std::string> keys;
  keys.reserve(params->size());
  for (domain::RoutineParam& param : *params) {
    keys.push_back(std::move(param.key));
  }
  return keys;
}

}  // namespace korvel::application::action_service::compiler
