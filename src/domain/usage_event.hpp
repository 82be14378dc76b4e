#pragma once
// A happening counted for the usage report. The kinds that carry a text (an action, event source,
// plugin or iconset id, a device type) keep it in `subject`; only ClientAdded uses the two optional
// device fields.

#include <cstdint>
#include <optional>
#include <string>

namespace korvel::domain {

enum class UsageEventKind : std::uint8_t {
  BoardCreated,
  ItemCreated,
  ActionAdded,
  EventCreated,
  EventSourceAdded,
  RoutineCreated,
  ProfileImported,
  ProfileExported,
  PluginInstalled,
  PluginRemoved,
  IconsetInstalled,
  ClientAdded,
  Press,
  ActionRun,
  EventFired,
  ClientConnected,
};

struct UsageEvent {
  UsageEventKind kind = UsageEventKind::Press;
  std::string subject{};
  std::optional<std::string> device_os{};
  std::optional<std::string> browser{};

  friend bool operator==(const UsageEvent&, const UsageEvent&) = default;
};

}  // namespace korvel::domain
