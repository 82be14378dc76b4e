/*
 * Turns routine edits into calls of the domain writer and its answers into records for the caller.
 * A save of an action list converts the incoming actions and hands the writer a check of the
 * values they set; replacing a stored list adds a check for call cycles, which reads other
 * routines on the connection it is given. Usage is recorded only after the writer has succeeded. A
 * test run first gets the action list from the writer and then starts it through the action
 * service.
 */
#include "application/services/routine_service.hpp"

#include <unordered_set>
#include <utility>

#include "application/services/action_edits.hpp"
#include "application/services/mapping.hpp"
#include "application/services/set_variable_check.hpp"
#include "application/services/test_runs.hpp"
#include "domain/routine_names.hpp"
#include "support/try.hpp"

namespace korvel::application::services {

using action_service::records::RoutineActionsDto;
using action_service::records::RoutineDto;
using domain::DomainError;
using domain::Result;

namespace {

constexpr std::string_view arrow = " \xe2\x86\x92 ";  // U+2192 RIGHTWARDS ARROW between spaces

// Joins the names in the order they were walked: the path A, B, A becomes "A → B → A".
DomainError cycle_through(const std::vector<std::string>& path) {
  std::string text;
  for (const auto& name : path) {
    if (!text.empty()) text += arrow;
    text += name;
  }
  return DomainError::routine_call_cycle(std::move(text));
}

}  // namespace

RoutineService::RoutineService(std::shared_ptr<domain::RoutineWrites> writes,
                               std::shared_ptr<const domain::RoutineRepository> routines,
                               std::shared_ptr<const domain::ActionTreeLoader> trees,
                               support::async::Locked<action_service::ActionService> action_service,
                               std::shared_ptr<domain::UsagePort> usage,
                               std::shared_ptr<const domain::VariableRepository> variables)
    : writes_(std::move(writes)),
      routines_(std::move(routines)),
      trees_(std::move(trees)),
      action_service_(std::move(action_service)),
      usage_(std::move(usage)),
      variables_(std::move(variables)) {}

Result<std::string> RoutineService::validate_routine_name(std::string_view name) {
  return domain::validate_routine_name(name);
}

Result<std::string> RoutineService::validate_param_key(std::string_view key) { return domain::validate_param_key(key); }

Result<std::string> RoutineService::validate_param_name(std::string_view name) {
  return domain::validate_param_name(name);
}

Result<std::vector<RoutineDto>> RoutineService::get_routines() {
  return map_each(writes_->get_routines(), &RoutineDto::from_routine);
}

boost::asio::awaitable<Result<RoutineDto>> RoutineService::create_routine(
    std::string name, std::vector<action_service::records::SetActionDto> actions) {
  // A refused name ends the coroutine here, before the actions are converted or the writer is
  // called.
  KORVEL_CO_TRY(cleaned, validate_routine_name(name));
  std::vector<domain::EditedAction> edited = to_new_edited_actions(std::move(actions));
  // The literals have to be collected before `edited` is moved into the writer below.
  const domain::SaveCheck values = set_variable_check(variables_, collect_set_variable_literals(edited));
  KORVEL_CO_TRY(routine, writes_->create_routine(std::move(*cleaned), std::move(edited), values));
  // Reached only when the writer has succeeded, so a refused or failed creation is not counted.
  usage_->record(domain::UsageEvent{domain::UsageEventKind::RoutineCreated});
  co_return RoutineDto::from_routine(std::move(*routine));
}

Result<RoutineDto> RoutineService::rename_routine(std::int32_t id, std::string_view name) {
  auto cleaned = validate_routine_name(name);
  if (!cleaned) return std::unexpected(std::move(cleaned.error()));
  return map_result(writes_->rename_routine(id, std::move(*cleaned)), &RoutineDto::from_routine);
}

Result<RoutineActionsDto> RoutineService::get_routine_actions(std::int32_t id) {
  return map_result(writes_->get_routine_actions(id), &RoutineActionsDto::from_routine);
}

boost::asio::awaitable<Result<RoutineActionsDto>> RoutineService::set_routine_actions(SetRoutineActionsDto routine) {
  // Has to come before the next statement, which moves the actions out of `routine`.
  const auto added = collect_added_action_types(routine.actions);
  std::vector<domain::EditedAction> edited = to_edited_actions(std::move(routine.actions));
  const domain::SaveCheck values = set_variable_check(variables_, collect_set_variable_literals(edited));
  std::vector<domain::RoutineParamInput> params;
  params.reserve(routine.params.size());
  for (auto& param : routine.params) {
    params.push_back(domain::RoutineParamInput{param.id, std::move(param.key), std::move(param.name), param.type});
  }
  // The writer supplies the connection and the stored routine, so the walk starts from the stored
  // uuid and name but follows the actions that are about to replace the stored ones.
  const domain::CallCycleCheck check = [this](domain::DbConnection& db, const domain::Routine& stored,
                                              const std::vector<domain::EditedAction>& actions) {
    return check_call_cycle(db, stored.uuid, stored.name, actions);
  };
  KORVEL_CO_TRY(saved, writes_->set_routine_actions(routine.id, std::move(routine.settings), std::move(params),
                                                    std::move(edited), check, values));
  // One event for each entry of `added`; a failed save has already returned above and records
  // none.
  for (const auto& kind : added) usage_->record(domain::UsageEvent{domain::UsageEventKind::ActionAdded, kind});
  co_return RoutineActionsDto::from_routine(std::move(*saved));
}

Result<RoutineDto> RoutineService::duplicate_routine(std::int32_t id) {
  return map_result(writes_->duplicate_routine(id), &RoutineDto::from_routine);
}

Result<void> RoutineService::delete_routine(std::int32_t id) { return writes_->delete_routine(id); }

boost::asio::awaitable<Result<void>> RoutineService::test_routine(
    std::int32_t id, std::shared_ptr<action_service::Navigator> navigator) {
  // The writer is free again before the action service is waited for.
  KORVEL_CO_TRY(list, writes_->test_routine(id));
  co_return co_await start_test_run(action_service_, *list, std::move(navigator));
}

// A depth-first walk with an explicit stack, so a long chain of calls cannot exhaust the thread's
// stack. A routine is entered at most once: one that was already walked without reaching the root
// cannot reach it along another branch either (anything it reaches was walked then, or is still on
// the path and so being walked now), so the work stays linear in the stored routines however many
// branches share a sub-routine.
Result<void> RoutineService::check_call_cycle(domain::DbConnection& db, std::string_view uuid, std::string_view name,
                                              const std::vector<domain::EditedAction>& actions) const {
  // One routine on the path being walked: the routines it calls and the index of the next call to
  // follow.
  struct Frame {
    std::vector<std::string> calls;
    std::size_t next = 0;
  };
  // `path` and `stack` grow and shrink together: path[i] names the routine whose calls stack[i]
  // holds. The root's calls come from the new actions, not from its stored list.
  std::vector<std::string> path{std::string(name)};
  std::vector<Frame> stack;
  stack.push_back(Frame{collect_called_routines(actions)});
  // The root counts as entered from the start. That is why the comparison with `uuid` below must
  // come before the insert: the other way round, a call back to the root would be skipped as
  // already walked and no cycle would be found.
  std::unordered_set<std::string> entered{std::string(uuid)};
  while (!stack.empty()) {
    // Fetched anew on each turn, because the push_back at the end of the loop may move the frames.
    Frame& top = stack.back();
    // Every call of this routine has been followed without reaching the root, so the walk returns
    // to its caller. Popping the root's own frame empties the stack and ends the loop with
    // success.
    if (top.next == top.calls.size()) {
      stack.pop_back();
      path.pop_back();
      continue;
    }
    // The index moves on before the walk descends, so that it resumes with the next call when it
    // comes back to this frame.
    const std::string callee = top.calls[top.next++];
    // If A calls B, B calls C and C calls A, the path holds A, B, C here and is reported as A, B,
    // C, A. A routine that calls itself directly gives A, A.
    if (callee == uuid) {
      path.emplace_back(name);
      return std::unexpected(cycle_through(path));
    }
    // This also ends loops that leave the root out: with A calling B, and B and C calling each
    // other, C's call of B is skipped and the check succeeds.
    if (!entered.insert(callee).second) continue;
    auto routine = routines_->find_by_uuid(db, callee);
    // A failed read fails the check, so it is never taken for the absence of a cycle.
    if (!routine) return std::unexpected(std::move(routine.error()));
    // The missing routine stays in `entered`, so further calls of it are not looked up again.
    if (!*routine) continue;
    auto tree = trees_->load_action_tree(db, (*routine)->action_list_id);
    if (!tree) return std::unexpected(std::move(tree.error()));
    // Name and frame are added only once both reads have succeeded, which keeps the two vectors
    // the same length.
    path.push_back(std::move((*routine)->name));
    stack.push_back(Frame{collect_stored_called_routines(*tree)});
  }
  return {};
}

}  // namespace korvel::application::services
