/*
 * Renders compiled steps and the values inside them as one-line debug text. Printing a step visits
 * its variant with StepText, whose overloads format their own fields and hand nested values to the
 * debug_text overloads. Conditions and if-else branches come back through list_text, so the output
 * nests as deeply as the program does. Nothing here keeps state: each call builds and returns a
 * new string.
 */
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "domain/debug_text.hpp"
#include "domain/step.hpp"
#include "support/json/write.hpp"

namespace korvel::domain {
namespace {

// The wrapper keeps an absent text apart from a present one that is empty or spells None: the
// latter reads Some("None").
std::string optional_text(const std::optional<std::string>& text) {
  return text ? fmt::format("Some({})", debug_quoted(*text)) : std::string("None");
}

std::string_view name_of(SourceKind kind) {
  switch (kind) {
    case SourceKind::Variable:
      return "Variable";
    case SourceKind::Query:
      return "Query";
    case SourceKind::Run:
      return "Run";
  }
  // Reached only by a value outside the enumerators; without it such a value would run off the end
  // of the function.
  return "Variable";
}

std::string_view name_of(ComparisonOp op) {
  // Indexed by the enumerator's value, so the names must stay in the order ComparisonOp declares
  // them. An enumerator added there without a name here would read past the array.
  constexpr std::string_view names[] = {"Eq", "NotEq", "Gt", "Gte", "Lt", "Lte"};
  return names[static_cast<std::size_t>(op)];
}

std::string_view name_of(HotkeyMode mode) {
  constexpr std::string_view names[] = {"Tap", "Down", "Up"};
  return names[static_cast<std::size_t>(mode)];
}

std::string_view name_of(PluginActionContext context) {
  return context == PluginActionContext::Item ? "Item" : "Standalone";
}

std::string_view name_of(Modifier modifier) {
  // The position is the modifier's numeric value, so reordering Modifier without this array would
  // print wrong names.
  constexpr std::string_view names[] = {"Ctrl", "Shift", "Alt", "Meta"};
  return names[static_cast<std::size_t>(modifier)];
}

std::string optional_tag(const std::optional<SoundTag>& tag) {
  return tag ? fmt::format("Some(SoundTag({}))", debug_quoted(tag->name)) : std::string("None");
}

// Serves steps, conditions and the lists in an action's children alike: the element type picks the
// debug_text overload, which may call back here for nested lists. An empty list gives "[]".
template <class T>
std::string list_text(const std::vector<T>& items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    text += i == 0 ? "" : ", ";
    text += debug_text(items[i]);
  }
  return text + "]";
}

// The nanoseconds below `unit` written as a fraction of it, without trailing zeros: ".5" for half.
std::string fraction(std::uint64_t remainder, std::uint64_t unit) {
  // No point is written for a whole number, so two seconds read "2s" and not "2.s".
  if (remainder == 0) return "";
  std::string digits;
  // Takes one decimal digit per round, from the tenths down, and stops once nothing remains, which
  // is what drops trailing zeros. For 50,000,000 of 1,000,000,000 the first place, 100,000,000,
  // gives 0 and the next, 10,000,000, gives 5: ".05". The unit must be a power of ten and the
  // remainder below it, or a digit would pass 9.
  for (std::uint64_t place = unit / 10; place > 0 && remainder > 0; place /= 10) {
    digits += static_cast<char>('0' + remainder / place);
    remainder %= place;
  }
  return "." + digits;
}

// The visitor for Step's variant, with one overload per alternative. An alternative added to Step
// without an overload here stops the build, as std::visit must accept them all. Doubled braces in
// the format strings print as single ones.
struct StepText {
  std::string operator()(const Step::AdvanceState&) const { return "AdvanceState"; }
  std::string operator()(const Step::RandomState&) const { return "RandomState"; }
  std::string operator()(const Step::SetState& s) const { return fmt::format("SetState({})", s.state_id); }
  std::string operator()(const Step::OpenBoard& s) const {
    return fmt::format("OpenBoard {{ board_id: {}, client_uuid: {} }}", s.board_id, optional_text(s.client_uuid));
  }
  std::string operator()(const Step::GoBack&) const { return "GoBack"; }
  std::string operator()(const Step::SwitchProfile& s) const {
    return fmt::format("SwitchProfile {{ profile_id: {}, client_uuid: {} }}", s.profile_id,
                       optional_text(s.client_uuid));
  }
  std::string operator()(const Step::Delay& s) const { return fmt::format("Delay({})", debug_text(s.duration)); }
  std::string operator()(const Step::PlaySound& s) const {
    const auto& sound = s.sound;
    const std::string device =
        sound.device.name ? fmt::format("Named({})", debug_quoted(*sound.device.name)) : std::string("Default");
    return fmt::format(
        "PlaySound {{ sound: SoundSpec {{ path: {}, tag: {}, volume: Volume({}), device: {} }}, "
        "await_completion: {} }}",
        debug_quoted(sound.path), optional_tag(sound.tag), support::json::format_f64(sound.volume.value), device,
        s.await_completion);
  }
  std::string operator()(const Step::StopSound& s) const {
    // A scope without a tag covers all sounds, so an empty optional is printed as All rather than
    // None.
    if (!s.scope.tag) return "StopSound { scope: All }";
    return fmt::format("StopSound {{ scope: Tagged(SoundTag({})) }}", debug_quoted(s.scope.tag->name));
  }
  std::string operator()(const Step::SetVariable& s) const {
    // Both alternatives go through debug_text; the type test only picks the label, so a literal
    // and a value read from a source stay distinguishable.
    const std::string value = std::visit(
        [](const auto& v) {
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v)>, ScalarValue>) {
            return fmt::format("Literal({})", debug_text(v));
          } else {
            return fmt::format("Source({})", debug_text(v));
          }
        },
        s.value.value);
    return fmt::format("SetVariable {{ uuid: {}, value: {} }}", debug_quoted(s.uuid), value);
  }
  std::string operator()(const Step::Hotkey& s) const {
    std::string modifiers;
    for (auto modifier : s.combination.modifiers) {
      modifiers += modifiers.empty() ? "" : ", ";
      modifiers += name_of(modifier);
    }
    // Of the three braces on each side, two print one literal brace and the inner pair takes the
    // list: "{Ctrl, Shift}", or "{}" with no modifiers.
    return fmt::format("Hotkey {{ combination: KeyCombination {{ modifiers: {{{}}}, key: {} }}, mode: {} }}",
                       modifiers, as_str(s.combination.key), name_of(s.mode));
  }
  std::string operator()(const Step::PluginAction& s) const {
    return fmt::format("PluginAction {{ action: {}, context: {} }}", debug_text(s.action), name_of(s.context));
  }
  std::string operator()(const Step::SeedRoutineParams& s) const {
    std::string args;
    for (const auto& [key, operand] : s.args) {
      args += args.empty() ? "" : ", ";
      args += fmt::format("({}, {})", debug_quoted(key), debug_text(operand));
    }
    return fmt::format("SeedRoutineParams {{ routine_uuid: {}, args: [{}] }}", debug_quoted(s.routine_uuid), args);
  }
  std::string operator()(const Step::IfElse& s) const {
    return fmt::format("IfElse {{ condition: {}, then_branch: {}, else_branch: {} }}", debug_text(s.condition),
                       list_text(s.then_branch), list_text(s.else_branch));
  }
  std::string operator()(const Step::MissingBoard& s) const {
    return fmt::format("MissingBoard {{ board_uuid: {} }}", debug_quoted(s.board_uuid));
  }
};

}  // namespace

std::string debug_text(const Step& step) { return std::visit(StepText{}, step.value); }

std::string debug_text(const Condition& condition) {
  // The node holds either a group or a predicate, so once the group is ruled out the std::get
  // below finds its type.
  if (const auto* group = std::get_if<Condition::And>(&condition.node)) {
    return fmt::format("And({})", list_text(group->conditions));
  }
  const auto& predicate = std::get<Condition::Predicate>(condition.node);
  return fmt::format("Predicate {{ source: {}, op: {}, operand: {} }}", debug_text(predicate.source),
                     name_of(predicate.op), debug_text(predicate.operand));
}

std::string debug_text(const SourceRef& source) {
  return fmt::format("SourceRef {{ group: {}, key: {}, args: {}, kind: {}, action: {} }}", debug_quoted(source.group),
                     debug_quoted(source.key), source.args.dump(), name_of(source.kind), optional_text(source.action));
}

std::string debug_text(const Operand& operand) {
  // The case numbers follow the order of Operand's variant: string, double, bool, SourceRef.
  // Reordering that variant means changing the cases and their labels with it.
  switch (operand.value.index()) {
    case 0:
      return fmt::format("String({})", debug_quoted(std::get<0>(operand.value)));
    case 1:
      return fmt::format("Number({})", support::json::format_f64(std::get<1>(operand.value)));
    case 2:
      return fmt::format("Bool({})", std::get<2>(operand.value));
    default:
      return fmt::format("Source({})", debug_text(std::get<3>(operand.value)));
  }
}

std::string debug_text(const ScalarValue& value) {
  if (const auto* text = value.as_string()) return fmt::format("String({})", debug_quoted(*text));
  if (const auto* number = value.as_number()) return fmt::format("Number({})", support::json::format_f64(*number));
  // Dereferenced without a test: this relies on a value that is neither text nor number being a
  // boolean.
  return fmt::format("Bool({})", *value.as_boolean());
}

std::string debug_text(const Action& action) {
  std::string children;
  // Each role is followed by its whole list, as in "role": [...], and the pairs are joined by
  // commas inside one set of braces.
  for (const auto& [role, list] : action.children) {
    children += children.empty() ? "" : ", ";
    children += fmt::format("{}: {}", debug_quoted(role), list_text(list));
  }
  return fmt::format(
      "Action {{ id: {}, uuid: {}, action_list_id: {}, kind: {}, group: {}, position: {}, settings: {}, "
      "enabled: {}, children: {{{}}} }}",
      action.id, debug_quoted(action.uuid), action.action_list_id, debug_quoted(action.kind),
      debug_quoted(action.group), action.position, optional_text(action.settings), action.enabled, children);
}

std::string debug_text(const Duration& duration) {
  constexpr std::uint64_t second = 1'000'000'000;
  // The largest unit that gives a nonzero whole part is chosen. One second and 500,000,000 ns
  // print "1.5s"; 1,500,000 ns alone skip this branch and print "1.5ms". A zero duration falls
  // through to the last line as "0ns".
  if (duration.seconds > 0) {
    return fmt::format("{}{}s", duration.seconds, fraction(duration.nanos, second));
  }
  const std::uint64_t nanos = duration.nanos;
  if (nanos >= 1'000'000) return fmt::format("{}{}ms", nanos / 1'000'000, fraction(nanos % 1'000'000, 1'000'000));
  if (nanos >= 1'000) return fmt::format("{}{}µs", nanos / 1'000, fraction(nanos % 1'000, 1'000));
  return fmt::format("{}ns", nanos);
}

}  // namespace korvel::domain
