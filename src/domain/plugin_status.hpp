#pragma once
// The status of a plugin process as the plugin runtime records it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::domain {

enum class PluginStatus : std::uint8_t { Available, Starting, Running, Disconnected, Stopped, Error };

// "available", "starting", "running", "disconnected", "stopped", "error"
std::string_view as_str(PluginStatus status);

struct PluginStatusRecord {
  PluginStatus status = PluginStatus::Available;
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;

  friend bool operator==(const PluginStatusRecord&, const PluginStatusRecord&) = default;
};

}  // namespace korvel::domain
