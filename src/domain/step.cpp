#include "domain/step.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

namespace korvel::domain {
namespace {

// Built-in kinds in the order of Step's variants; PluginAction has none of its own.
constexpr std::array<std::string_view, std::variant_size_v<Step::Variant>> step_kinds{
    "next-state", "random-state", "change-state", "open-board", "go-back",
    "switch-profile", "delay", "play-sound", "stop-sound", "set-variable",
    "hotkey", "", "call-routine", "if-else", "open-board",
};

}  // namespace

std::string action_id(const Step& step) {
  if (const auto* plugin = std::get_if<Step::PluginAction>(&step.value)) {
    return fmt::format("{}.{}", plugin->action.group, plugin->action.kind);
  }
  // Built by hand: it runs for every step.
  constexpr std::string_view prefix = "system.";
  const std::string_view kind = step_kinds[step.value.index()];
  std::string id;
  id.reserve(prefix.size() + kind.size());
  id.append(prefix).append(kind);
  return id;
}

}  // namespace korvel::domain
