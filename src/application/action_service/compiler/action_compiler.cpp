/*
 * Walks a stored action list recursively and flattens it into the steps of a run. Compiling a list
 * or an action makes a fresh Compilation, whose list() and action() call each other through
 * branches, drawn children and routine bodies while sharing one path of open lists and one set of
 * counters. An action that yields nothing leaves its siblings untouched, but a failed read travels
 * up as an error and ends the whole compilation. An event's filter and an if-else condition are
 * lowered by the same functions, which take the kind of a source reference from the plugin
 * catalog.
 */
#include "application/action_service/compiler/action_compiler.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <utility>

#include "application/action_service/compiler/settings.hpp"
#include "domain/sound.hpp"
#include "support/log/log.hpp"

namespace korvel::application::action_service::compiler {

using domain::Action;
using domain::Result;
using domain::Step;
using Steps = std::vector<Step>;

// The generator is seeded once per thread and shared with no other, so drawing needs no lock. The
// bounds are inclusive: n = 3 draws 0, 1 or 2. The caller must rule out n = 0, for which n - 1
// would wrap round.
std::size_t thread_random_draw(std::size_t n) {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>{0, n - 1}(generator);
}

// The state of one compilation: the lists being compiled on the way down, and how many routine
// bodies have been expanded so far.
class ActionCompiler::Compilation {
 public:
  // Both references are only borrowed, so a Compilation must not outlive the call that made it.
  // Making a new one is also what sets the limits back to zero.
  Compilation(const ActionCompiler& compiler, CompilerSource& source) : compiler_(compiler), source_(source) {}

  // `depth` counts routine calls, not nested lists: a branch or drawn child keeps its parent's
  // depth and a routine body gets one more.
  Result<Steps> list(ItemContext item, std::int32_t list_id, unsigned depth) {
    auto actions = source_.list_actions(list_id);
    if (!actions) {
      return std::unexpected(actions.error());
    }
    // The list must be on the path before its actions compile, since child_list looks there for
    // cycles and for the nesting. Every exit below this line pops it again.
    path_.emplace_back(list_id, depth);
    Steps steps;
    for (auto& action : *actions) {
      // One action may give no step, one step or many (a routine call gives its whole body), so
      // results are spliced in and keep the stored order. `this->` is needed because the loop
      // variable hides the method's name.
      auto compiled = this->action(item, std::move(action), depth);
      if (!compiled) {
        path_.pop_back();
        return std::unexpected(compiled.error());
      }
      std::move(compiled->begin(), compiled->end(), std::back_inserter(steps));
    }
    path_.pop_back();
    return steps;
  }

  Result<Steps> action(ItemContext item, Action action, unsigned depth) {
    // Checked before the counter, so disabled actions use up nothing of the limit.
    if (!action.enabled) {
      return Steps{};
    }
    // Reaching the limit is not an error: steps compiled so far stay and the remaining actions
    // give none. With a limit of 100'000, the enabled action after the 100'000th is the first to
    // be dropped. The flag keeps this to one warning per compilation.
    if (compiled_ >= compiler_.limits_.max_compiled_actions) {
      if (!action_limit_logged_) {
        action_limit_logged_ = true;
        KLOG(warn, log_target, "Action compiled away: the compilation reached its limit of compiled actions",
             {{"action_uuid", action.uuid}, {"max_actions", compiler_.limits_.max_compiled_actions}});
      }
      return Steps{};
    }
    // Counted before the kind is looked at, so plugin actions and unknown kinds take their share
    // too.
    ++compiled_;
    if (action.group != "system") {
      return plugin_action(item, std::move(action));
    }
    const std::string_view kind = action.kind;
    // These three act on the state of the run's item, so they are dropped here when there is none.
    // That check is also what lets change_state take a plain item id.
    if (kind == "next-state" || kind == "random-state" || kind == "change-state") {
      if (!item.has_item()) {
        KLOG(debug, log_target, fmt::format("{} action compiled away: no item context (item-less run)", kind));
        return Steps{};
      }
      if (kind == "next-state") return one(Step::AdvanceState{});
      if (kind == "random-state") return one(Step::RandomState{});
      return change_state(*item.item_id, action);
    }
    if (kind == "go-back") return one(Step::GoBack{});
    if (kind == "delay") return delay(action);
    if (kind == "hotkey") return hotkey(action);
    if (kind == "play-sound") return play_sound(action);
    if (kind == "stop-sound") return stop_sound(action);
    if (kind == "open-board") return open_board(item, action);
    if (kind == "switch-profile") return switch_profile(action);
    if (kind == "set-variable") return set_variable(action);
    if (kind == "if-else") return if_else(item, action, depth);
    if (kind == "random-action") return random_action(item, action, depth);
    // The item is not passed on, because a routine body is compiled without one.
    if (kind == "call-routine") return call_routine(action, depth);
    // A system kind not listed above gives no step and leaves no log line.
    return Steps{};
  }

 private:
  static Result<Steps> one(Step step) {
    Steps steps;
    steps.push_back(std::move(step));
    return steps;
  }

  // Drops an action only when the catalog positively declares it as an Item action and the run has
  // no item. If the catalog cannot be read, or does not list the plugin or the action kind, the
  // step is kept with the Item context.
  Result<Steps> plugin_action(ItemContext item, Action action) {
    auto context = domain::PluginActionContext::Item;
    auto plugins = compiler_.catalog_->plugins();
    if (!plugins) {
      KLOG(warn, log_target, "Failed to read plugin catalog; not gating plugin action",
           {{"error", plugins.error().to_string()}});
    } else {
      const auto& list = **plugins;
      auto plugin = std::ranges::find(list, action.group, &CatalogPlugin::name);
      if (plugin != list.end()) {
        auto declared = std::ranges::find(plugin->actions, action.kind, &CatalogAction::type);
        if (declared != plugin->actions.end()) {
          context = declared->standalone ? domain::PluginActionContext::Standalone : domain::PluginActionContext::Item;
          if (context == domain::PluginActionContext::Item && !item.has_item()) {
            KLOG(warn, log_target, "Plugin Item Action compiled away: no item context (item-less run)",
                 {{"plugin", action.group}, {"action_kind", action.kind}});
            return Steps{};
          }
        }
      }
    }
    return one(Step::PluginAction{std::move(action), context});
  }

  // The uuid is looked up among this item's states only, so a state since deleted, or one of
  // another item, gives no step. The step carries the database id, not the uuid.
  Result<Steps> change_state(std::int32_t item_id, const Action& action) {
    auto settings = ChangeStateSettings::deserialize(action.settings);
    if (!settings) return Steps{};
    auto states = source_.list_states(item_id);
    if (!states) return std::unexpected(states.error());
    auto state = std::ranges::find(*states, settings->value, &CompilerState::uuid);
    if (state == states->end()) return Steps{};
    return one(Step::SetState{state->id});
  }

  static Result<Steps> delay(const Action& action) {
    auto settings = DelaySettings::deserialize(action.settings);
    if (!settings) return Steps{};
    return one(Step::Delay{domain::Duration::from_millis(settings->ms)});
  }

  static Result<Steps> hotkey(const Action& action) {
    auto settings = HotkeySettings::deserialize(action.settings);
    if (!settings) {
      KLOG(warn, log_target, "Hotkey compiled away: its settings name no key it knows",
           {{"action_uuid", action.uuid}, {"error", settings.error().to_string()}});
      return Steps{};
    }
    // The set keeps a modifier once even if the settings list it twice.
    domain::KeyCombination combination{
        std::set<domain::Modifier>(settings->modifiers.begin(), settings->modifiers.end()), settings->key};
    return one(Step::Hotkey{std::move(combination), settings->mode});
  }

  static Result<Steps> play_sound(const Action& action) {
    auto settings = PlaySoundSettings::deserialize(action.settings);
    if (!settings || settings->path.empty()) return Steps{};
    // An empty name means an untagged sound, not one tagged with an empty text. The volume is
    // clamped here, so the step carries only what clamp_volume lets through.
    domain::SoundSpec sound{
        std::move(settings->path),
        settings->name.empty() ? std::nullopt : std::optional<domain::SoundTag>{{std::move(settings->name)}},
        domain::Volume{domain::clamp_volume(settings->volume)},
        domain::AudioDevice{domain::output_device_from_name(settings->device)},
    };
    return one(Step::PlaySound{std::move(sound), settings->await});
  }

  // Unlike the other kinds, this one still gives a step when its settings cannot be read: the
  // scope then simply has no tag, just as with an empty name.
  static Result<Steps> stop_sound(const Action& action) {
    auto settings = StopSoundSettings::deserialize(action.settings);
    domain::SoundScope scope;
    if (settings && !settings->name.empty()) {
      scope.tag = domain::SoundTag{std::move(settings->name)};
    }
    return one(Step::StopSound{std::move(scope)});
  }

  // Folds an empty client text and a missing one into nullopt, so the steps have a single form for
  // "no client picked".
  static std::optional<std::string> client_of(std::optional<std::string> client) {
    if (client && client->empty()) return std::nullopt;
    return client;
  }

  // A board uuid is looked up within one profile. The settings may name that profile; otherwise it
  // is the profile the pressed item's own board belongs to, found by going from item to board to
  // profile, which an item-less run cannot do.
  Result<Steps> open_board(ItemContext item, const Action& action) {
    auto settings = OpenBoardSettings::deserialize(action.settings);
    if (!settings) return Steps{};
    std::int32_t profile_id = 0;
    if (settings->profile_id) {
      profile_id = *settings->profile_id;
    } else {
      if (!item.has_item()) return Steps{};
      auto found = source_.find_item(*item.item_id);
      // The two checks differ: a failed read ends the compilation, while a row that does not exist
      // only drops this action. The lookups below follow the same pattern.
      if (!found) return std::unexpected(found.error());
      if (!*found) return Steps{};
      auto board = source_.find_board((*found)->board_id);
      if (!board) return std::unexpected(board.error());
      if (!*board) return Steps{};
      profile_id = (*board)->profile_id;
    }
    auto target = source_.find_board_by_uuid(profile_id, settings->board_uuid);
    if (!target) return std::unexpected(target.error());
    // A board picked once and deleted since: the run says that the press opens nothing. An action
    // that never had a board picked is compiled away.
    if (!*target) return settings->board_uuid.empty() ? Steps{} : one(Step::MissingBoard{settings->board_uuid});
    return one(Step::OpenBoard{(*target)->id, client_of(std::move(settings->client_uuid))});
  }

  Result<Steps> switch_profile(const Action& action) {
    auto settings = SwitchProfileSettings::deserialize(action.settings);
    if (!settings) return Steps{};
    // Looked up at compile time so that a profile deleted since the action was set up gives no
    // step.
    auto profile = source_.find_profile(settings->profile_id);
    if (!profile) return std::unexpected(profile.error());
    if (!*profile) return Steps{};
    return one(Step::SwitchProfile{**profile, client_of(std::move(settings->client_uuid))});
  }

  Result<Steps> set_variable(const Action& action) {
    auto settings = SetVariableSettings::deserialize(action.settings);
    if (!settings || settings->variable_uuid.empty()) return Steps{};
    std::optional<domain::SetVariableValue> value;
    // The value is either a literal, stored as it is, or a reference that the run resolves. An
    // infinite or NaN literal is refused, and the variable then keeps its old value.
    if (std::optional<domain::ScalarValue> scalar = set_variable_literal(settings->value)) {
      if (const double* number = scalar->as_number(); number != nullptr && !std::isfinite(*number)) {
        return Steps{};
      }
      value = domain::SetVariableValue{std::move(*scalar)};
    } else {
      // std::get throws on any other alternative, so this relies on set_variable_literal giving a
      // value for everything except a source reference.
      auto& reference = std::get<RawSourceRef>(std::get<RawOperand>(settings->value.value).value);
      if (reference.group.empty() || reference.key.empty()) {
        KLOG(debug, log_target, "set-variable compiled away: no source picked", {{"action_uuid", action.uuid}});
        return Steps{};
      }
      value = domain::SetVariableValue{compiler_.compile_source_ref(std::move(reference))};
    }
    return one(Step::SetVariable{std::move(settings->variable_uuid), std::move(*value)});
  }

  // The action list of the action's child list of that role, unless none exists, it is already
  // being compiled at this depth further up (a stored cycle, which would never end), or lists are
  // nested as deep as they may be.
  Result<std::optional<std::int32_t>> child_list(const Action& action, std::string_view role, unsigned depth) {
    // A read error and a missing list both go back unchanged; callers check for the error first
    // and then for the empty optional.
    auto list = source_.find_child_list(action.id, role);
    if (!list || !*list) return list;
    // The path already holds the list this action stands in. With a limit of 256, a child is
    // refused once 256 lists are open.
    if (path_.size() >= compiler_.limits_.max_list_nesting) {
      KLOG(warn, log_target, "Child action list compiled away: action lists nest deeper than the limit",
           {{"action_uuid", action.uuid}, {"role", role}, {"max_nesting", compiler_.limits_.max_list_nesting}});
      return std::optional<std::int32_t>{};
    }
    // List id and depth are compared together. If list 7 at depth 0 has an if-else whose "then"
    // list is 7 again, {7, 0} is on the path and the branch is cut. The same list inside a routine
    // called from there is {7, 1}, which is no match; such recursion ends at max_routine_depth.
    if (std::ranges::find(path_, std::pair{**list, depth}) != path_.end()) {
      KLOG(warn, log_target, "Child action list compiled away: it is already being compiled (a cycle of child lists)",
           {{"action_uuid", action.uuid}, {"role", role}, {"action_list_id", **list}});
      return std::optional<std::int32_t>{};
    }
    return list;
  }

  Result<Steps> branch(ItemContext item, const Action& action, std::string_view role, unsigned depth) {
    auto list = child_list(action, role, depth);
    if (!list) return std::unexpected(list.error());
    if (!*list) return Steps{};
    return this->list(item, **list, depth);
  }

  // The condition is only decided during the run, so both branches are compiled now, "then" first.
  // Both therefore draw on the compilation's limits, and an error in either one fails the
  // compilation even if that branch would not have been taken. A missing branch becomes an empty
  // list of steps.
  Result<Steps> if_else(ItemContext item, const Action& action, unsigned depth) {
    auto settings = IfElseSettings::deserialize(action.settings);
    if (!settings) return Steps{};
    auto condition = compiler_.compile_condition(std::move(settings->condition));
    auto then_branch = branch(item, action, "then", depth);
    if (!then_branch) return std::unexpected(then_branch.error());
    auto else_branch = branch(item, action, "else", depth);
    if (!else_branch) return std::unexpected(else_branch.error());
    return one(Step::IfElse{std::move(condition), std::move(*then_branch), std::move(*else_branch)});
  }

  // The draw happens while compiling, not during the run: the program holds only the drawn child's
  // steps, and each new compilation draws again. Disabled children take part in the draw, and
  // drawing one gives no steps.
  Result<Steps> random_action(ItemContext item, const Action& action, unsigned depth) {
    auto list = child_list(action, "actions", depth);
    if (!list) return std::unexpected(list.error());
    if (!*list) return Steps{};
    auto children = source_.list_actions(**list);
    if (!children) return std::unexpected(children.error());
    if (children->empty()) return Steps{};
    const std::size_t drawn = compiler_.draw_(children->size());
    // The child is compiled by action() directly, not through list(), so the path entry has to be
    // made and removed here. Without it, a child list leading back to this one would not be
    // recognised at this level.
    path_.emplace_back(**list, depth);
    // The index is capped in case the supplied draw goes too far: with 3 children, a draw of 5
    // takes index 2.
    auto result = this->action(item, std::move((*children)[std::min(drawn, children->size() - 1)]), depth);
    path_.pop_back();
    return result;
  }

  Result<Steps> call_routine(const Action& action, unsigned depth) {
    // Calls from the top list are at depth 0 and their bodies at depth 1. A call at depth 15 still
    // gets its body, at depth 16, and a call inside that body is dropped.
    if (depth >= max_routine_depth) {
      KLOG(warn, log_target,
           "call-routine compiled away: Routine nesting exceeded the depth limit (a call cycle reached the compiler)",
           {{"depth", depth}, {"max_depth", max_routine_depth}});
      return Steps{};
    }
    // Depth alone does not bound the work. A routine that calls itself twice would double at each
    // level, 1 + 2 + 4 and so on up to 65535 bodies over 16 levels; this counter stops it at
    // max_expanded_calls.
    if (expanded_ >= compiler_.limits_.max_expanded_calls) {
      if (!budget_logged_) {
        budget_logged_ = true;
        KLOG(warn, log_target,
             "call-routine compiled away: the compilation expanded as many Routine calls as it may",
             {{"max_expanded", compiler_.limits_.max_expanded_calls}});
      }
      return Steps{};
    }
    auto settings = CallRoutineSettings::deserialize(action.settings);
    if (!settings) return Steps{};
    auto routine = source_.find_routine_by_uuid(settings->routine_uuid);
    if (!routine) return std::unexpected(routine.error());
    if (!*routine) {
      KLOG(debug, log_target, "call-routine compiled away: no Routine with that uuid",
           {{"routine_uuid", settings->routine_uuid}});
      return Steps{};
    }
    auto keys = source_.list_routine_param_keys((*routine)->id);
    if (!keys) return std::unexpected(keys.error());
    Step::SeedRoutineParams seed{(*routine)->uuid, {}};
    // The routine's declared keys decide what is seeded, in their order. An argument for a key the
    // routine no longer declares is ignored, and a key whose argument is missing or unreadable is
    // left out of the seed.
    for (const auto& key : *keys) {
      auto argument = settings->args.find(key);
      if (argument == settings->args.end()) continue;
      auto operand = read_operand(argument->second);
      if (!operand) continue;
      seed.args.emplace_back(key, compiler_.compile_operand(std::move(*operand)));
    }
    // Counted once the routine is found, so calls to missing routines cost nothing, and before the
    // body is compiled, so calls inside it see the new count.
    ++expanded_;
    // The body gets no item even when the caller has one, so a "next-state" inside a routine gives
    // no step.
    auto body = list(ItemContext::none(), (*routine)->action_list_id, depth + 1);
    if (!body) return std::unexpected(body.error());
    Steps steps;
    steps.reserve(body->size() + 1);
    // The seed has to come before the body, whose steps may read the parameters. With no arguments
    // to pass, it is left out.
    if (!seed.args.empty()) steps.push_back(std::move(seed));
    std::move(body->begin(), body->end(), std::back_inserter(steps));
    return steps;
  }

  const ActionCompiler& compiler_;
  CompilerSource& source_;
  // The lists open right now, outermost first, each with its routine depth. It shrinks again on
  // the way up, unlike the two counters below, which only grow during a compilation.
  std::vector<std::pair<std::int32_t, unsigned>> path_;
  std::size_t expanded_ = 0;
  bool budget_logged_ = false;
  std::size_t compiled_ = 0;
  bool action_limit_logged_ = false;
};

ActionCompiler::ActionCompiler(std::shared_ptr<const PluginDeclarations> catalog, RandomDraw draw,
                               CompilerLimits limits)
    : catalog_(std::move(catalog)), draw_(std::move(draw)), limits_(limits) {}

// A text that names no trigger type fails before anything is read. If an item has several triggers
// of one type, the first one in the source's order is used.
Result<Steps> ActionCompiler::compile_item_trigger(CompilerSource& source, std::string_view trigger_type,
                                                   std::int32_t item_id) const {
  auto type = domain::trigger_type_from_str(trigger_type);
  if (!type) return std::unexpected(domain::DomainError::invalid_item_state(type.error()));
  auto triggers = source.list_triggers(item_id);
  if (!triggers) return std::unexpected(triggers.error());
  auto trigger = std::ranges::find(*triggers, *type, &CompilerTrigger::type);
  if (trigger == triggers->end()) return Steps{};
  return compile_list(source, ItemContext::of(item_id), trigger->action_list_id, 0);
}

Result<CompiledEvent> ActionCompiler::compile_event(CompilerSource& source, ItemContext item,
                                                    std::int32_t action_list_id,
                                                    std::optional<std::string_view> filter) const {
  // The list is compiled before the filter is parsed, so when both would fail, the list's error is
  // the one returned.
  auto steps = compile_list(source, item, action_list_id, 0);
  if (!steps) return std::unexpected(steps.error());
  // No filter leaves the condition empty, which is different from a filter text that cannot be
  // parsed: that fails the whole event.
  if (!filter) return CompiledEvent{std::move(*steps), std::nullopt};
  auto condition = parse_condition(*filter);
  if (!condition) return std::unexpected(domain::DomainError::infrastructure(condition.error().to_string()));
  return CompiledEvent{std::move(*steps), compile_condition(std::move(*condition))};
}

Result<Steps> ActionCompiler::compile_list(CompilerSource& source, ItemContext item, std::int32_t action_list_id,
                                           unsigned depth) const {
  // The temporary lives until this call returns, so limits, path and log flags are shared by
  // everything below this list and by nothing else.
  return Compilation(*this, source).list(item, action_list_id, depth);
}

Result<Steps> ActionCompiler::compile_action(CompilerSource& source, ItemContext item, Action action,
                                             unsigned depth) const {
  return Compilation(*this, source).action(item, std::move(action), depth);
}

// Lowers the tree recursively and keeps its shape: a group inside a group stays nested, and an
// empty group stays an empty And.
domain::Condition ActionCompiler::compile_condition(RawCondition condition) const {
  if (auto* group = std::get_if<RawAnd>(&condition.node)) {
    domain::Condition::And lowered;
    lowered.conditions.reserve(group->conditions.size());
    for (auto& member : group->conditions) {
      lowered.conditions.push_back(compile_condition(std::move(member)));
    }
    return domain::Condition{std::move(lowered)};
  }
  auto& predicate = std::get<RawPredicate>(condition.node);
  return domain::Condition{domain::Condition::Predicate{compile_source_ref(std::move(predicate.source)), predicate.op,
                                                        compile_operand(std::move(predicate.operand))}};
}

domain::Operand ActionCompiler::compile_operand(RawOperand operand) const {
  if (auto* reference = std::get_if<RawSourceRef>(&operand.value)) {
    return domain::Operand{compile_source_ref(std::move(*reference))};
  }
  // References have returned above, so only literals get here, and they are moved over unchanged.
  // std::visit still needs the lambda to compile for every alternative, which is why it has a
  // branch for RawSourceRef.
  return std::visit(
      [](auto&& literal) -> domain::Operand {
        using T = std::remove_cvref_t<decltype(literal)>;
        if constexpr (std::is_same_v<T, RawSourceRef>) {
          return {};
        } else {
          return domain::Operand{std::move(literal)};
        }
      },
      std::move(operand.value));
}

namespace {

// The first match wins: a value produced by the named action, then a field of the named event,
// both of kind Run, then a source declared as a query. Everything else, including a group that is
// no plugin, counts as a Variable.
domain::SourceKind source_kind(const std::vector<CatalogPlugin>& plugins, const RawSourceRef& reference) {
  auto plugin = std::ranges::find(plugins, reference.group, &CatalogPlugin::name);
  if (plugin == plugins.end()) return domain::SourceKind::Variable;
  // Despite its name, this member may hold an event type as well, so both lists are searched. If
  // neither has the key, the search goes on among the plugin's sources.
  if (reference.action) {
    const auto& name = *reference.action;
    for (const auto& action : plugin->actions) {
      if (action.type == name && std::ranges::find(action.produces, reference.key, &domain::RawProduce::key) !=
                                       action.produces.end()) {
        return domain::SourceKind::Run;
      }
    }
    for (const auto& event : plugin->events) {
      if (event.type == name && std::ranges::find(event.fields, reference.key, &domain::RawEventField::key) !=
                                      event.fields.end()) {
        return domain::SourceKind::Run;
      }
    }
  }
  auto source = std::ranges::find(plugin->sources, reference.key, &CatalogSource::key);
  if (source != plugin->sources.end() && source->query) return domain::SourceKind::Query;
  return domain::SourceKind::Variable;
}

}  // namespace

domain::SourceRef ActionCompiler::compile_source_ref(RawSourceRef reference) const {
  auto kind = domain::SourceKind::Variable;
  // "params" is decided before the catalog is asked, so references to routine parameters get their
  // kind even when the catalog cannot be read. For other groups a failed read falls back to
  // Variable and the compilation goes on.
  if (reference.group == "params") {
    kind = domain::SourceKind::Run;
  } else if (auto plugins = catalog_->plugins(); !plugins) {
    KLOG(warn, log_target, "Failed to read plugin catalog; defaulting source kind to Variable",
         {{"error", plugins.error().to_string()}});
  } else {
    kind = source_kind(**plugins, reference);
  }
  // The kind must be settled before this line, because source_kind reads the group, key and action
  // that are moved out here.
  return domain::SourceRef{std::move(reference.group), std::move(reference.key), std::move(reference.args), kind,
                           std::move(reference.action)};
}

}  // namespace korvel::application::action_service::compiler
