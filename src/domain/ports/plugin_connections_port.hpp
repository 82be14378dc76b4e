#pragma once
// The outside connections each plugin reports (devices or services it is connected to), kept for the
// desktop window, which hears "plugin:connections-updated" whenever a plugin's list changes.

#include <string_view>
#include <vector>

#include "domain/external_connection_store.hpp"

namespace korvel::domain {

class PluginConnectionsPort {
 public:
  virtual ~PluginConnectionsPort() = default;

  // A copy of the plugin's list in the order it was reported; empty when it has none.
  virtual std::vector<ConnectionEntry> get(std::string_view plugin_id) const = 0;
  // Replaces the plugin's list (an empty one removes it); whether the stored list changed.
  virtual bool set(std::string_view plugin_id, std::vector<ConnectionEntry> entries) = 0;
  // Removes the plugin's list; whether there was one.
  virtual bool remove(std::string_view plugin_id) = 0;
};

}  // namespace korvel::domain
