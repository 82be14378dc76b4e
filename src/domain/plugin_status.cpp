/*
 * Maps each plugin status to its fixed lower-case name.
 */
#include "domain/plugin_status.hpp"

namespace korvel::domain {

std::string_view as_str(PluginStatus status) {
  switch (status) {
    case PluginStatus::Available: return "available";
    case PluginStatus::Starting: return "starting";
    case PluginStatus::Running: return "running";
    case PluginStatus::Disconnected: return "disconnected";
    case PluginStatus::Stopped: return "stopped";
    case PluginStatus::Error: return "error";
  }
  // Reached only by a value outside the enumerators, such as one cast from a number.
  return "available";
}

}  // namespace korvel::domain
