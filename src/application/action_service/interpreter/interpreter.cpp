/*
 * Runs the steps of an action list one after another against the ports held in the run's context.
 * A step that fails is logged and told to the window, and the next step still runs. Conditions and
 * step values come either from the run store, which lives beside the run, or from the resolver
 * registered for their group. Values that plugins send are checked against the plugin's
 * declarations before they enter the run store, where later steps can read them. State changes of
 * an item are stamped when committed, so that an older change is not announced after a newer one.
 */
#include "application/action_service/interpreter/interpreter.hpp"

#include <chrono>
#include <exception>
#include <set>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "application/action_service/interpreter/log_target.hpp"
#include "application/action_service/interpreter/placeholders.hpp"
#include "domain/debug_text.hpp"
#include "support/json/nlohmann.hpp"
#include "support/json/tree.hpp"
#include "support/json/write.hpp"
#include "support/log/log.hpp"

namespace korvel::application::action_service::interpreter {

namespace {

// What the window is told of a failed or warned step. The ids and the action are for the window's
// own use; the names of where it ran (null where not known) and the message are what the user reads.
struct StepNoticeDto {
  std::optional<std::int32_t> item_id;
  std::string action;
  std::string error;
  std::optional<std::string> item;
  std::optional<std::string> board;
  std::optional<std::string> variable;
  std::string message;
};

}  // namespace

}  // namespace korvel::application::action_service::interpreter

namespace korvel::support::json {

// Has to stand in the JSON namespace and ahead of `tell_window`, which turns the notice into a
// tree; that is why the namespaces around it are closed and opened again.
template <>
struct RecordTraits<application::action_service::interpreter::StepNoticeDto> {
  using R = application::action_service::interpreter::StepNoticeDto;
  static constexpr std::string_view name = "StepNoticeDto";
  // The quoted names are the member names the window receives, so a change to one of them has to
  // be matched by whatever listens to the two step events.
  static constexpr auto fields() {
    return std::make_tuple(field("itemId", &R::item_id), field("action", &R::action), field("error", &R::error),
                           field("item", &R::item), field("board", &R::board), field("variable", &R::variable),
                           field("message", &R::message));
  }
};

}  // namespace korvel::support::json

namespace korvel::application::action_service::interpreter {

namespace {

using boost::asio::awaitable;
using domain::DomainError;
using domain::JsonValue;
using domain::Result;
using domain::ScalarValue;
using domain::SourceRef;
using domain::Step;

// How long a tap keeps its keys down between the press and the release in `hotkey_step`.
constexpr auto tap_hold = std::chrono::milliseconds(50);
// The window's event for a failed step, a StepNoticeDto.
constexpr std::string_view step_failed_event = "action:step-failed";
// A step that succeeded but did not do what it was set up for (a set-variable whose value does not
// fit): the same members as a failed step, "error" saying what happened.
constexpr std::string_view step_warning_event = "action:step-warning";

// Gives the uuid for a set-variable step alone. `run_steps` uses it twice: to look up the
// variable's name, and to choose the wording for a variable that does not exist.
std::optional<std::string> variable_set_by(const Step& step) {
  if (const auto* set = std::get_if<Step::SetVariable>(&step.value)) return set->uuid;
  return std::nullopt;
}

// The title wins over the cell; an untitled item in cell (2, 3) is labelled "row 2, column 3".
std::optional<std::string> item_label(const StepPlace& place) {
  if (place.item_title) return place.item_title;
  if (place.item_cell) return fmt::format("row {}, column {}", place.item_cell->first, place.item_cell->second);
  return std::nullopt;
}

// Where a step ran, as its message says it: " on the item \"Mute\" of board \"Home\", setting the
// variable \"Live\"", each part only where it is known.
std::string step_place_text(const StepPlace& place) {
  std::string where;
  if (place.item_title) {
    where = fmt::format(" on the item \"{}\"", *place.item_title);
  } else if (place.item_cell) {
    where = fmt::format(" on the item at row {}, column {}", place.item_cell->first, place.item_cell->second);
  }
  // "of" joins the board to an item already named; with no item known, the text starts with the
  // board itself: " on board \"Home\"".
  if (place.board) where += fmt::format(" {} board \"{}\"", where.empty() ? "on" : "of", *place.board);
  if (place.variable) where += fmt::format(", setting the variable \"{}\"", *place.variable);
  return where;
}

// Tells the window of a step, by the names of where it ran; the window being there is the caller's check.
void tell_window(const RunContext& context, std::string_view event, std::string_view action, const std::string& error,
                 const StepPlace& place, std::string message) {
  auto told = support::json::tree_of(StepNoticeDto{context.item_id, std::string(action), error, item_label(place),
                                                   place.board, place.variable, std::move(message)});
  // A notice that cannot be turned into a tree takes the same way as a failed emit: one warning in
  // the log and nothing returned, so a lost notice does not change how the step ended.
  Result<void> sent = told ? context.deps->window->emit(event, *told)
                           : std::unexpected(DomainError::infrastructure(std::move(told.error())));
  if (!sent) {
    KLOG(warn, log_target, "The window was not told of a step", {{"event", std::string(event)}, {"error", sent.error().to_string()}});
  }
}

// Item ids are positive, so the unsigned form the plugin and resolver ports take holds them.
std::optional<std::uint32_t> unsigned_item_id(std::optional<std::int32_t> item_id) {
  if (!item_id) return std::nullopt;
  return static_cast<std::uint32_t>(*item_id);
}

// ---- conditions ----

using ResolutionCache = std::unordered_map<std::string, std::optional<ScalarValue>>;

// The identity of a source within one evaluation: group, key, arguments as sorted compact JSON and
// action; the kind plays no part.
std::string resolution_key(const SourceRef& source) {
  std::string args;
  try {
    args = support::json::to_text(support::json::from_nlohmann(source.args));
  } catch (const std::exception&) {
    // Arguments that cannot be written count as empty text, so the key is still built from the
    // other parts.
    args.clear();
  }
  std::string key;
  for (const std::string_view part : {std::string_view(source.group), std::string_view(source.key),
                                      std::string_view(args)}) {
    // Each part carries its length, so parts cannot run into each other: group "ab" with key "c"
    // begins "2:ab1:c", group "a" with key "bc" begins "1:a2:bc".
    key += std::to_string(part.size());
    key += ':';
    key += part;
  }
  // The sign keeps an empty action apart from none. The action comes last, so it needs no length.
  if (source.action) {
    key += '+';
    key += *source.action;
  } else {
    key += '-';
  }
  return key;
}

// Looks a source up by its `resolution_key` and asks for it only the first time. An absent value
// is remembered as well, so a source that gave nothing is not asked again within the same
// condition.
awaitable<std::optional<ScalarValue>> resolve_cached(std::optional<std::int32_t> item_id, const SourceRef& source,
                                                     const services::ValueResolverRegistry& resolvers,
                                                     const domain::RunStore& run_store, ResolutionCache& cache) {
  std::string key = resolution_key(source);
  if (const auto it = cache.find(key); it != cache.end()) co_return it->second;
  std::optional<ScalarValue> value = co_await Interpreter::resolve_value_source(item_id, source, resolvers, run_store);
  cache.emplace(std::move(key), value);
  co_return value;
}

// Walks the condition depth first, with one cache shared by all levels. An And stops at its first
// member that does not hold, so the sources of later members are not asked; an And without members
// holds.
awaitable<bool> evaluate_with_cache(std::optional<std::int32_t> item_id, const domain::Condition& condition,
                                    const services::ValueResolverRegistry& resolvers, const domain::RunStore& run_store,
                                    ResolutionCache& cache) {
  if (const auto* all = std::get_if<domain::Condition::And>(&condition.node)) {
    for (const auto& member : all->conditions) {
      const bool holds = co_await evaluate_with_cache(item_id, member, resolvers, run_store, cache);
      if (!holds) co_return false;
    }
    co_return true;
  }
  const auto& predicate = std::get<domain::Condition::Predicate>(condition.node);
  const std::optional<ScalarValue> left = co_await resolve_cached(item_id, predicate.source, resolvers, run_store, cache);
  // An absent left side settles the predicate as false, so the right side is not even resolved.
  if (!left) co_return false;
  std::optional<ScalarValue> right;
  if (const auto* source = std::get_if<SourceRef>(&predicate.operand.value)) {
    right = co_await resolve_cached(item_id, *source, resolvers, run_store, cache);
  } else {
    right = std::visit(
        [](const auto& literal) -> std::optional<ScalarValue> {
          // `std::visit` needs an answer for each alternative; a source was handled above, so this
          // branch only satisfies the compiler.
          if constexpr (std::is_same_v<std::decay_t<decltype(literal)>, SourceRef>) {
            return std::nullopt;
          } else {
            return ScalarValue(literal);
          }
        },
        predicate.operand.value);
  }
  // An absent value makes the predicate false whatever the operator is, "not equal" kinds
  // included, because the comparison is not reached.
  if (!right) co_return false;
  co_return compare_values(*left, predicate.op, *right);
}

// ---- produced values and event payloads ----

std::optional<ScalarValue> scalar_of(const JsonValue& value) {
  // Integers become doubles too, so whole numbers beyond 2^53 may be rounded: 9007199254740993
  // turns into 9007199254740992. Null, lists and objects have no scalar.
  if (value.is_string()) return ScalarValue(value.get<std::string>());
  if (value.is_boolean()) return ScalarValue(value.get<bool>());
  if (value.is_number()) return ScalarValue(value.get<double>());
  return std::nullopt;
}

// The declared type is compared by its exact name, so a declaration with any other spelling, such
// as "bool", fits no value.
bool type_fits(const ScalarValue& value, std::string_view declared) {
  switch (value.kind()) {
    case domain::VariableType::String: return declared == "string";
    case domain::VariableType::Number: return declared == "number";
    case domain::VariableType::Boolean: return declared == "boolean";
  }
  return false;
}

// A declared value's key and type: a value an action produces or a field an event carries.
struct DeclaredValue {
  std::string key;
  std::string type;
};

// When a key is declared twice, the first declaration counts. The pointer leads into the given
// list and is valid only while that list stays unchanged.
const DeclaredValue* first_declaration(const std::vector<DeclaredValue>& declarations, std::string_view key) {
  for (const auto& declaration : declarations) {
    if (declaration.key == key) return &declaration;
  }
  return nullptr;
}

// How the checks of plugin-sent values name what they check: produced values of an action, or the
// payload of an event.
struct DeclaredValueTexts {
  // Does two jobs: it is the name of the log field that holds the scope, and the word "event" in
  // it makes `store_declared_values` look among the plugin's events instead of its actions.
  std::string_view scope_field;
  std::string_view catalog_failed;
  std::string_view no_declarations;
  std::string_view undeclared;
  std::string_view non_scalar;
  std::string_view wrong_type;
};

// The declarations of the plugin's action (or event) `scope`, from the catalog.
template <class Declarations>
std::vector<DeclaredValue> key_and_type(const Declarations& declarations) {
  // Brings action and event declarations, which are different types in the catalog, into one shape
  // with copied strings.
  std::vector<DeclaredValue> out;
  out.reserve(declarations.size());
  for (const auto& declared : declarations) out.push_back({declared.key, declared.type});
  return out;
}

// Only the first plugin of that name is searched, and in it the first action or event of that
// type. An unknown plugin, an unknown scope and a scope that declares nothing all give the same
// empty list.
std::vector<DeclaredValue> declarations_of(const std::vector<domain::CatalogPlugin>& plugins,
                                           const std::string& plugin_id, const std::string& scope, bool event) {
  for (const auto& plugin : plugins) {
    if (plugin.name != plugin_id) continue;
    if (event) {
      for (const auto& declared : plugin.events) {
        if (declared.type == scope) return key_and_type(declared.fields);
      }
    } else {
      for (const auto& declared : plugin.actions) {
        if (declared.type == scope) return key_and_type(declared.produces);
      }
    }
    break;
  }
  return {};
}

// Stores under (plugin, scope, key) each value whose key the plugin declares with the value's type;
// every other value is dropped with a warning.
void store_declared_values(const DeclaredValueTexts& texts, const std::string& plugin_id, const std::string& scope,
                           const std::vector<std::pair<std::string, const JsonValue*>>& members,
                           const PluginDeclarations& catalog, domain::RunStore& run_store) {
  auto plugins = catalog.plugins();
  if (!plugins) {
    KLOG(warn, log_target, texts.catalog_failed, {{"error", plugins.error().to_string()}});
    return;
  }
  // The catalog may succeed and still hold no plugin list; that counts as having no declarations.
  const std::vector<DeclaredValue> declarations =
      *plugins ? declarations_of(**plugins, plugin_id, scope, texts.scope_field == "event")
               : std::vector<DeclaredValue>{};
  // With nothing declared no value can pass, so a single warning stands for all of them.
  if (declarations.empty()) {
    KLOG(warn, log_target, texts.no_declarations, {{"plugin", plugin_id}, {texts.scope_field, scope}});
    return;
  }
  // Each value is judged alone, so one that is dropped does not hold back the others. The checks
  // go from declared key to scalar to type: for a key declared "number", 5 is stored, the text "5"
  // fails on its type, and [5] fails as no scalar.
  for (const auto& [key, json] : members) {
    const DeclaredValue* declaration = first_declaration(declarations, key);
    if (!declaration) {
      KLOG(warn, log_target, texts.undeclared, {{"plugin", plugin_id}, {texts.scope_field, scope}, {"key", key}});
      continue;
    }
    auto value = scalar_of(*json);
    if (!value) {
      KLOG(warn, log_target, texts.non_scalar,
           {{"plugin", plugin_id}, {texts.scope_field, scope}, {"key", key}, {"expected", declaration->type}});
      continue;
    }
    if (!type_fits(*value, declaration->type)) {
      KLOG(warn, log_target, texts.wrong_type,
           {{"plugin", plugin_id},
            {texts.scope_field, scope},
            {"key", key},
            {"expected", declaration->type},
            {"actual", domain::debug_text(*value)}});
      continue;
    }
    run_store.set(plugin_id, scope, key, std::move(*value));
  }
}

// ---- steps ----

// Runs `transition` on the run's item and announces the change it made, in commit order.
template <class Transition>
awaitable<Result<void>> item_state_step(const RunContext& context, Transition transition, std::string_view skipped) {
  // A run without an item has no state to change; the step is skipped and counts as succeeded, so
  // the window is told nothing.
  if (!context.item_id) {
    KLOG(debug, log_target, skipped);
    co_return Result<void>{};
  }
  const RunDeps& deps = *context.deps;
  const std::int32_t item_id = *context.item_id;
  // The transition runs inside the commit, which ties the change to a stamp; `announce` later
  // compares that stamp with what has already gone out for the item.
  auto committed = deps.state_order->commit([&] { return transition(*deps.states, item_id); });
  if (!committed) co_return std::unexpected(std::move(committed.error()));
  // A transition may succeed without a change to report, and then nothing is announced.
  if (*committed) co_await deps.state_order->announce(*deps.notifier, std::move(**committed));
  co_return Result<void>{};
}

// Down and Up do one half each, so a Down leaves its keys held until something releases them; Tap
// presses, waits and releases. After a failed press the wait is left out but the release is still
// made.
awaitable<Result<void>> hotkey_step(const RunDeps& deps, const Step::Hotkey& step) {
  switch (step.mode) {
    case domain::HotkeyMode::Down:
      co_return co_await deps.hotkeys->press_key(step.combination);
    case domain::HotkeyMode::Up:
      co_return co_await deps.hotkeys->release_held_key(step.combination);
    case domain::HotkeyMode::Tap:
      break;
  }
  Result<void> pressed = co_await deps.hotkeys->press_key(step.combination);
  if (pressed) co_await deps.timer->wait(tap_hold);
  // Let up whatever went down, also after a failed press.
  Result<void> released = co_await deps.hotkeys->release_held_key(step.combination);
  // When both halves fail, the press error is the one reported, being the first cause.
  if (!pressed) co_return pressed;
  co_return released;
}

awaitable<Result<void>> play_sound_step(const RunDeps& deps, const Step::PlaySound& step) {
  auto started = co_await deps.audio->play(step.sound);
  if (!started) co_return std::unexpected(std::move(started.error()));
  // Playing may succeed without a sound to wait for, hence the second check. Without
  // `await_completion` the next step starts while the sound still plays.
  if (step.await_completion && *started) co_await (*started)->finished();
  co_return Result<void>{};
}

// A step that names a client sends the navigation to that client; otherwise the run's own
// navigator carries it out. Both kinds of navigation share this path, and `kind` says what `id`
// refers to.
awaitable<Result<void>> navigate_step(const RunContext& context, const std::optional<std::string>& client_uuid,
                                      NavigationKind kind, std::int32_t id) {
  if (client_uuid) co_return co_await context.deps->clients->navigate(*client_uuid, kind, id, true);
  if (kind == NavigationKind::OpenBoard) co_return co_await context.navigator->open_board(id);
  co_return co_await context.navigator->switch_profile(id);
}

// Wording for the warning in `warn_of_misfit`, which uses it both for the value it got and for the
// type the variable wants.
const char* type_text(domain::VariableType type) {
  switch (type) {
    case domain::VariableType::String:
      return "text";
    case domain::VariableType::Number:
      return "a number";
    case domain::VariableType::Boolean:
      return "yes/no";
  }
  return "a value";
}

// The window is told of a value source whose value did not fit the variable, as of a failed step but
// as a warning: the step itself succeeded, the variable keeping its value.
awaitable<void> warn_of_misfit(const RunContext& context, const std::string& uuid, const ScalarValue& value,
                               domain::VariableType wanted) {
  // Without a window there is nobody to tell, so the names are not looked up either.
  if (!context.deps->window) co_return;
  StepPlace place;
  // The lookup of names is optional too; without it the place stays empty and the message simply
  // leaves out where the step ran.
  if (context.deps->names) place = co_await context.deps->names->place_of(context.item_id, uuid);
  // Text is quoted so that its bounds can be seen: the text loud sent to a number variable reads:
  // its value "loud" is text.
  const std::string shown = value.as_string() ? fmt::format("\"{}\"", *value.as_string()) : scalar_to_text(value);
  const std::string why = fmt::format("its value {} is {}, which does not fit a variable of {}", shown,
                                      type_text(value.kind()), type_text(wanted));
  tell_window(context, step_warning_event, "system.set-variable", why, place,
              fmt::format("A step left its variable unchanged (set-variable){}: {}", step_place_text(place), why));
}

// A literal is written straight away. A source is resolved first and then written through a
// decision that sees the variable's current value, so the fit is judged against the type found at
// the write and not one read earlier.
awaitable<Result<void>> set_variable_step(const RunContext& context, const Step::SetVariable& step) {
  const RunDeps& deps = *context.deps;
  if (const auto* literal = std::get_if<ScalarValue>(&step.value.value)) {
    co_return co_await deps.variables->set_value(step.uuid, *literal);
  }
  const auto& source = std::get<SourceRef>(step.value.value);
  const std::optional<ScalarValue> resolved =
      co_await Interpreter::resolve_value_source(context.item_id, source, *deps.resolvers, *context.run_store);
  // An absent value is no failure: the step succeeds and the variable keeps what it had.
  if (!resolved) {
    KLOG(info, log_target, "Set Variable source resolved absent; Variable left unchanged",
         {{"variable_uuid", step.uuid}, {"group", source.group}, {"key", source.key}});
    co_return Result<void>{};
  }
  // The decision below is handed over to the variables port, so it captures copies of the uuid and
  // the value and does not refer back to the step.
  const std::string uuid = step.uuid;
  const ScalarValue value = *resolved;
  // Set once the decision is taken, which the write's completion follows.
  auto misfit = std::make_shared<std::optional<domain::VariableType>>();
  // Returning none means that nothing is written. `misfit` is shared because the decision is moved
  // away, while this coroutine still has to learn why it declined.
  VariableDecision decide = [uuid, value, misfit](const std::optional<ScalarValue>& current) -> std::optional<ScalarValue> {
    // A variable that is gone is only logged: `misfit` stays empty, so no warning reaches the
    // window.
    if (!current) {
      KLOG(info, log_target, "Set Variable names a deleted Variable; nothing written", {{"variable_uuid", uuid}});
      return std::nullopt;
    }
    auto fitted = fit_scalar_to_type(value, current->kind());
    if (!fitted) {
      KLOG(warn, log_target, "Set Variable source does not fit the Variable's type; Variable left unchanged",
           {{"variable_uuid", uuid}, {"expected", current->kind_name()}, {"value", domain::debug_text(value)}});
      *misfit = current->kind();
    }
    return fitted;
  };
  Result<void> written = co_await deps.variables->set_value_with(step.uuid, std::move(decide));
  // Warned of only when the write succeeded; a failed write is returned as the step's error, and
  // `run_steps` tells the window of that instead.
  if (written && *misfit) co_await warn_of_misfit(context, uuid, value, **misfit);
  co_return written;
}

// Stores each argument under "params", the routine's uuid and the parameter's key. A source of
// kind Run with that group, action and key finds it again in `resolve_value_source`. The arguments
// are resolved in turn, before any step that follows.
awaitable<void> seed_routine_params(const RunContext& context, const Step::SeedRoutineParams& step) {
  for (const auto& [key, operand] : step.args) {
    std::optional<ScalarValue> value;
    if (const auto* source = std::get_if<SourceRef>(&operand.value)) {
      value = co_await Interpreter::resolve_value_source(context.item_id, *source, *context.deps->resolvers,
                                                         *context.run_store);
    } else if (const auto* text = std::get_if<std::string>(&operand.value)) {
      value = ScalarValue(*text);
    } else if (const auto* number = std::get_if<double>(&operand.value)) {
      value = ScalarValue(*number);
    } else {
      // The one alternative left is a bool; a new kind of operand would need its own branch above,
      // or `std::get` throws here.
      value = ScalarValue(std::get<bool>(operand.value));
    }
    // An absent argument is skipped without touching the store, and the remaining arguments are
    // still seeded.
    if (!value) {
      KLOG(info, log_target, "Routine argument resolved absent; parameter left unset",
           {{"routine_uuid", step.routine_uuid}, {"param", key}});
      continue;
    }
    context.run_store->set("params", step.routine_uuid, key, std::move(*value));
  }
}

// Only the chosen branch runs, through `run_steps`, which deals with the failures of its steps. A
// failure inside a branch therefore does not fail the if-else step, and the steps after it go on.
awaitable<void> if_else_step(const RunContext& context, const Step::IfElse& step) {
  const bool holds = co_await Interpreter::evaluate_condition(context.item_id, step.condition,
                                                              *context.deps->resolvers, *context.run_store);
  if (holds) {
    co_await Interpreter::run_steps(context, step.then_branch);
  } else {
    co_await Interpreter::run_steps(context, step.else_branch);
  }
}

// One `run_step` per step type; `Interpreter::execute_step` visits the step's value onto them.

awaitable<Result<void>> run_step(const RunContext& context, const Step::AdvanceState& /*step*/) {
  co_return co_await item_state_step(
      context, [](domain::ItemStateTransitions& states, std::int32_t item) { return states.advance_state_blocking(item); },
      "AdvanceState step skipped: no item context (item-less run)");
}

awaitable<Result<void>> run_step(const RunContext& context, const Step::RandomState& /*step*/) {
  co_return co_await item_state_step(
      context, [](domain::ItemStateTransitions& states, std::int32_t item) { return states.random_state_blocking(item); },
      "RandomState step skipped: no item context (item-less run)");
}

awaitable<Result<void>> run_step(const RunContext& context, const Step::SetState& step) {
  // Copied so that the transition holds the id by value and does not refer to the step.
  const std::int32_t state_id = step.state_id;
  co_return co_await item_state_step(
      context,
      [state_id](domain::ItemStateTransitions& states, std::int32_t item) { return states.set_state_blocking(item, state_id); },
      "SetState step skipped: no item context (item-less run)");
}

awaitable<Result<void>> run_step(const RunContext& context, const Step::OpenBoard& step) {
  co_return co_await navigate_step(context, step.client_uuid, NavigationKind::OpenBoard, step.board_id);
}

awaitable<Result<void>> run_step(const RunContext& context, const Step::GoBack& /*step*/) {
  // Takes no client: going back concerns the run's own navigator alone.
  co_return co_await context.navigator->go_back();
}

awaitable<Result<void>> run_step(const RunContext& context, const Step::SwitchProfile& step) {
  co_return co_await navigate_step(context, step.client_uuid, NavigationKind::SwitchProfile, step.profile_id);
}

awaitable<Result<void>> run_step(const RunContext& context, const Step::Delay& step) {
  // Steps run in sequence, so this wait holds back all the steps that follow in the run.
  co_await context.deps->timer->wait(step.duration.to_chrono());
  co_return Result<void>{};
}

awaitable<Result<void>> run_step(const RunContext& context, const Step::PlaySound& step) {
  co_return co_await play_sound_step(*context.deps, step);
}

awaitable<Result<void>> run_step(const RunContext& context, const Step::StopSound& step) {
  // Stopping reports no error, so the step succeeds also when nothing was playing.
  co_await context.deps->audio->stop(step.scope);
  co_return Result<void>{};
}

awaitable<Result<void>> run_step(const RunContext& context, const Step::SetVariable& step) {
  co_return co_await set_variable_step(context, step);
}

awaitable<Result<void>> run_step(const RunContext& context, const Step::Hotkey& step) {
  co_return co_await hotkey_step(*context.deps, step);
}

awaitable<Result<void>> run_step(const RunContext& context, const Step::PluginAction& step) {
  // The plugin call hands back no error, so the step counts as succeeded even when the plugin
  // produced nothing; only an exception would fail it, in `run_steps`.
  co_await Interpreter::run_plugin_action(step.action, step.context, context);
  co_return Result<void>{};
}

awaitable<Result<void>> run_step(const RunContext& context, const Step::SeedRoutineParams& step) {
  co_await seed_routine_params(context, step);
  co_return Result<void>{};
}

awaitable<Result<void>> run_step(const RunContext& context, const Step::IfElse& step) {
  co_await if_else_step(context, step);
  co_return Result<void>{};
}

// Told as a failed step is, by the names of where it ran; the step itself tells it, as no error of
// the domain names a board by its uuid.
awaitable<Result<void>> run_step(const RunContext& context, const Step::MissingBoard& step) {
  KLOG(warn, log_target, "An open-board step opened nothing: its board does not exist",
       {{"item_id", item_id_text(context.item_id)}, {"board_uuid", step.board_uuid}});
  // Nothing more can be done without a window; the log entry above remains as the trace.
  if (!context.deps->window) co_return Result<void>{};
  StepPlace place;
  if (context.deps->names) place = co_await context.deps->names->place_of(context.item_id, std::nullopt);
  const std::string why =
      "the board it opens was deleted, so it opened nothing: pick another board in its Open board action";
  // `action_id` takes a whole Step, so the alternative is wrapped in a temporary one.
  tell_window(context, step_failed_event, domain::action_id(Step(step)), why, place,
              fmt::format("A step failed (open-board){}: {}", step_place_text(place), why));
  // Ends as a success on purpose: an error here would make `run_steps` tell the window a second
  // time.
  co_return Result<void>{};
}

}  // namespace

// ---- ItemStateOrder ----

std::shared_ptr<ItemStateOrder::Entry> ItemStateOrder::entry(std::int32_t item_id) {
  // Gives all who deal with an item at the same moment the same entry. The table holds it only
  // weakly, so the entry lives as long as someone holds it and the table does not grow with every
  // item ever used.
  std::lock_guard lock(table_->mutex);
  // A missing item gets an empty slot here, whose `lock` gives null just as an expired one does,
  // so both cases go on to make a new entry.
  auto& slot = table_->entries[item_id];
  if (auto held = slot.lock()) return held;
  // The last holder takes the slot out, unless a new entry has taken its place meanwhile.
  auto release = [table = table_, item_id](Entry* gone) {
    // Runs when the last holder lets go, and takes the table's mutex, so nobody may drop the last
    // hold while having that mutex locked. If another caller makes a new entry before the lock is
    // gained, the slot is no longer expired and stays.
    delete gone;
    std::lock_guard lock(table->mutex);
    const auto it = table->entries.find(item_id);
    if (it != table->entries.end() && it->second.expired()) table->entries.erase(it);
  };
  std::shared_ptr<Entry> made(new Entry, std::move(release));
  slot = made;
  return made;
}

// Counts slots, so an entry whose last holder is just letting go may still be included until its
// slot is erased.
std::size_t ItemStateOrder::kept_items() const {
  std::lock_guard lock(table_->mutex);
  return table_->entries.size();
}

awaitable<void> ItemStateOrder::announce(const Notifier& notifier, Stamped change) {
  // The hold moves into a local declared before the lock, so on leaving, the lock is released
  // first and only then may the entry, with its mutex, go away.
  const std::shared_ptr<Entry> slot = std::move(change.hold);
  // Kept until the notifier is done, so announcements of one item go out one at a time; other
  // items have their own mutex and do not wait.
  const auto lock = co_await slot->mutex.lock();
  // Of stamps 1 and 2, if 2 gets the lock first it sets `announced` to 2; then 1 <= 2 holds and
  // the older change is dropped.
  if (change.stamp <= slot->announced) co_return;  // a later state of the item went out already
  // Recorded before the notifier is awaited, so the stamp counts as announced even if the notifier
  // throws.
  slot->announced = change.stamp;
  co_await notifier.item_state_changed(change.item);
}

// ---- Interpreter ----

std::string item_id_text(std::optional<std::int32_t> item_id) {
  return item_id ? fmt::format("Some({})", *item_id) : std::string("None");
}

std::string step_failure_message(std::string_view action, const StepPlace& place, const DomainError& error,
                                 bool sets_variable) {
  constexpr std::string_view system_prefix = "system.";
  // Built-in actions lose their prefix for the reader: "system.set-variable" is shown as
  // "set-variable", while any other id is shown whole.
  const std::string_view kind = action.starts_with(system_prefix) ? action.substr(system_prefix.size()) : action;
  const std::string where = step_place_text(place);
  // The error's own text names the variable by its uuid, which tells the user nothing.
  const std::string why = sets_variable && error.kind() == domain::DomainErrorKind::VariableNotFound
                              ? std::string("the variable it sets does not exist (it was deleted, or came in an "
                                            "imported profile, which names a variable by its id alone, so one made "
                                            "here under its name is another): pick one of this computer's variables "
                                            "in the action")
                              : error.to_string();
  return fmt::format("A step failed ({}){}: {}", kind, where, why);
}

// Runs the steps strictly in order and returns no error: whatever goes wrong in a step is logged
// and told here, and the loop goes on. Branches of an if-else come back through this method, so
// the same holds at any depth.
awaitable<void> Interpreter::run_steps(const RunContext& context, std::span<const Step> steps) {
  for (const Step& step : steps) {
    // Recorded before the step runs, so failed steps count as used too. An if-else is recorded
    // itself, and then each step of the branch it takes.
    context.deps->usage->record(domain::UsageEvent{domain::UsageEventKind::ActionRun, domain::action_id(step)});
    Result<void> result;
    // The handler only turns the exception into a result. Looking up the names has to be awaited,
    // which C++ does not allow inside a handler, so the telling is done after it.
    try {
      result = co_await execute_step(context, step);
    } catch (const std::exception& error) {
      // A port that throws fails its step like one that reports an error.
      result = std::unexpected(DomainError::infrastructure(error));
    }
    if (!result) {
      const std::string error = result.error().to_string();
      KLOG(warn, log_target, "Trigger step failed, continuing with remaining steps",
           {{"item_id", item_id_text(context.item_id)}, {"step", domain::debug_text(step)}, {"error", error}});
      if (context.deps->window) {
        const std::optional<std::string> variable_uuid = variable_set_by(step);
        StepPlace place;
        // The variable's uuid goes along so that its name can be given too; for other steps it is
        // empty.
        if (context.deps->names) place = co_await context.deps->names->place_of(context.item_id, variable_uuid);
        const std::string action = domain::action_id(step);
        tell_window(context, step_failed_event, action, error, place,
                    step_failure_message(action, place, result.error(), variable_uuid.has_value()));
      }
    }
  }
}

// Overload resolution picks the `run_step` for the step's type, so a new alternative of Step
// without its own overload does not compile.
awaitable<Result<void>> Interpreter::execute_step(const RunContext& context, const Step& step) {
  // The visitor is a plain lambda, not a coroutine: it only picks the step's `run_step`, whose
  // awaitable is bound to a named local before it is awaited.
  awaitable<Result<void>> run =
      std::visit([&context](const auto& named) { return run_step(context, named); }, step.value);
  co_return co_await std::move(run);
}

awaitable<bool> Interpreter::evaluate_condition(std::optional<std::int32_t> item_id, const domain::Condition& condition,
                                                const services::ValueResolverRegistry& resolvers, const domain::RunStore& run_store) {
  // Lives for one evaluation only: a source named twice in the condition has one value throughout,
  // and the next evaluation asks afresh.
  ResolutionCache cache;
  co_return co_await evaluate_with_cache(item_id, condition, resolvers, run_store, cache);
}

awaitable<std::optional<ScalarValue>> Interpreter::resolve_value_source(std::optional<std::int32_t> item_id,
                                                                        const SourceRef& source,
                                                                        const services::ValueResolverRegistry& resolvers,
                                                                        const domain::RunStore& run_store) {
  // Values of kind Run come from the store alone and no resolver is asked. A source without an
  // action looks under an empty scope, so whoever stored the value must have used the same scope.
  if (source.kind == domain::SourceKind::Run) {
    const std::string_view scope = source.action ? std::string_view(*source.action) : std::string_view();
    auto value = run_store.get(source.group, scope, source.key);
    if (!value) {
      KLOG(info, log_target, "Run variable absent from Run Store, condition is false",
           {{"item_id", item_id_text(item_id)},
            {"group", source.group},
            {"key", source.key},
            {"action", source.action ? fmt::format("Some({})", domain::debug_quoted(*source.action))
                                     : std::string("None")}});
    }
    co_return value;
  }
  // The shared pointer is held across the await, so the resolver stays alive until it has
  // answered.
  const std::shared_ptr<services::ValueResolver> resolver = resolvers.get(source.group);
  if (!resolver) {
    KLOG(warn, log_target, "No resolver registered for value source group", {{"group", source.group}, {"key", source.key}});
    co_return std::nullopt;
  }
  const std::optional<std::uint32_t> resolver_item = unsigned_item_id(item_id);
  std::optional<ScalarValue> value = co_await resolver->resolve(resolver_item, source);
  if (!value) {
    KLOG(info, log_target, "Value source resolved to None, condition is false",
         {{"item_id", item_id_text(item_id)}, {"group", source.group}, {"key", source.key}});
  }
  co_return value;
}

// Prepares the settings, sends them to the plugin and keeps what comes back. Placeholders are
// filled in from the run store and from the global variables, and the produced values are stored
// for later steps of the run.
awaitable<void> Interpreter::run_plugin_action(const domain::Action& action, domain::PluginActionContext action_context,
                                               const RunContext& context) {
  const RunDeps& deps = *context.deps;
  // The item is passed on only when the action runs in the context of an item; in any other
  // context the plugin gets none, even if the run has one.
  const std::optional<std::int32_t> item_id =
      action_context == domain::PluginActionContext::Item ? context.item_id : std::nullopt;
  const JsonValue args = parse_action_settings(action.settings);

  RunVariableIndex index;
  // A catalog that fails or holds no plugin list leaves the index empty, and the action is sent
  // all the same.
  if (auto plugins = deps.catalog->plugins(); plugins && *plugins) index = index_run_variables(**plugins);

  GlobalValues globals;
  // A set, so a variable that the settings mention several times is resolved once. With no mention
  // at all, the resolver is not looked up and its absence is not logged.
  const std::set<std::string> refs = collect_variable_refs(args);
  if (!refs.empty()) {
    const std::shared_ptr<services::ValueResolver> resolver = deps.resolvers->get("variables");
    if (!resolver) {
      KLOG(warn, log_target, "No resolver registered for Global Variables");
    } else {
      for (const std::string& uuid : refs) {
        const SourceRef source{"variables", uuid, JsonValue::object(), domain::SourceKind::Variable, std::nullopt};
        // Asked without an item, since a global variable does not depend on the one that started
        // the run. An absent value is left out of `globals`.
        std::optional<ScalarValue> value = co_await resolver->resolve(std::nullopt, source);
        if (value) globals.insert_or_assign(uuid, std::move(*value));
      }
    }
  }

  // Filling in is a plain call that cannot await, which is why the global values are all gathered
  // beforehand.
  JsonValue filled = interpolate_run_variables(args, index, *context.run_store, globals);
  const std::optional<std::uint32_t> sent_item = unsigned_item_id(item_id);
  std::optional<domain::ProducedValues> produced = co_await deps.plugin_actions->trigger_plugin_action(
      action.group, action.kind, action.uuid, sent_item, std::move(filled));
  // Neither no answer nor an empty one leaves anything to check, so the catalog is not read again
  // and no warning is logged.
  if (!produced || produced->empty()) co_return;
  // Stored under the action's group and kind, which is where a Run source with that group and
  // action looks.
  validate_produced_values(action.group, action.kind, *produced, *deps.catalog, *context.run_store);
}

void Interpreter::validate_produced_values(const std::string& plugin_id, const std::string& action_id,
                                           const domain::ProducedValues& produced, const PluginDeclarations& catalog,
                                           domain::RunStore& run_store) {
  // The texts stand in the order of the members of DeclaredValueTexts. The first must not be
  // "event", or the declarations would be sought among the plugin's events.
  static constexpr DeclaredValueTexts texts{
      "action",
      "Failed to read plugin catalog; dropping all produced values",
      "Action has no produces[] declarations; dropping all produced values",
      "Produced key not declared in produces[]; dropping",
      "Produced value is non-scalar; dropping",
      "Produced value type disagrees with declaration; dropping",
  };
  std::vector<std::pair<std::string, const JsonValue*>> members;
  // Only addresses are taken; they stay valid because `produced` outlives the call below, which
  // does not suspend.
  for (const auto& [key, value] : produced) members.emplace_back(key, &value);
  store_declared_values(texts, plugin_id, action_id, members, catalog, run_store);
}

// Does for the fields of an event what `validate_produced_values` does for an action: passing
// values are stored under the plugin, the event type and the key.
void Interpreter::validate_event_payload(const std::string& plugin_id, const std::string& event_type,
                                         const JsonValue& payload, const PluginDeclarations& catalog,
                                         domain::RunStore& run_store) {
  // The word "event" also steers the lookup to the plugin's events, so it is more than a label for
  // the log.
  static constexpr DeclaredValueTexts texts{
      "event",
      "Failed to read plugin catalog; dropping all event payload values",
      "Event has no field declarations; dropping all payload values",
      "Payload key not declared in event fields[]; dropping",
      "Payload value is non-scalar; dropping",
      "Payload value type disagrees with declaration; dropping",
  };
  // A payload that is no object has no keys to match against declarations, so it is passed over
  // without a warning.
  if (!payload.is_object()) return;
  // Ascending key order; of a repeated key the last value counts.
  std::map<std::string, const JsonValue*> sorted;
  for (auto it = payload.begin(); it != payload.end(); ++it) sorted.insert_or_assign(it.key(), &it.value());
  // The pointers lead into `payload`, which the caller keeps alive for the length of this call.
  const std::vector<std::pair<std::string, const JsonValue*>> members(sorted.begin(), sorted.end());
  store_declared_values(texts, plugin_id, event_type, members, catalog, run_store);
}

}  // namespace korvel::application::action_service::interpreter
