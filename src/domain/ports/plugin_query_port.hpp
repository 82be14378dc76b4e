#pragma once
// Asks a plugin for the current value of one of its query sources.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "domain/json_value.hpp"

namespace korvel::domain {

class PluginQueryPort {
 public:
  virtual ~PluginQueryPort() = default;

  // The plugin's answer, or nothing when the plugin is not connected, does not declare the key as a
  // query source, or does not answer in time. Never fails.
  virtual boost::asio::awaitable<std::optional<JsonValue>> resolve_query_source(
      std::string plugin_id, std::string source_key, std::optional<std::uint32_t> item_id,
      JsonValue args) = 0;
};

}  // namespace korvel::domain
