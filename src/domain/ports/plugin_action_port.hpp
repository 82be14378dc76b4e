#pragma once
// Has a plugin carry out one of its actions.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "domain/json_value.hpp"

namespace korvel::domain {

// The values an action reports as produced, by key.
using ProducedValues = std::map<std::string, JsonValue>;

class PluginActionPort {
 public:
  virtual ~PluginActionPort() = default;

  // `args` are the action's settings with the run's variables already put in; `item_id` is absent for
  // a run without an item. An action the plugin does not declare is never sent to it. Nothing when
  // the plugin did not answer (undeclared, not connected, no reply in time); a present map, even an
  // empty one, means that it answered. Never fails.
  virtual boost::asio::awaitable<std::optional<ProducedValues>> trigger_plugin_action(
      std::string plugin_id, std::string action_id, std::string action_uuid,
      std::optional<std::uint32_t> item_id, JsonValue args) = 0;
};

}  // namespace korvel::domain
