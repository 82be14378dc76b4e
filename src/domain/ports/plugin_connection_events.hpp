#pragma once
// What the connection code tells the plugin side about a plugin process's connection, and the one
// question it asks it (the version shown to the plugin's editor page).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "domain/result.hpp"

namespace korvel::domain {

class PluginConnectionEvents {
 public:
  virtual ~PluginConnectionEvents() = default;

  // The process of this spawn generation connected: its earlier reported connection list is
  // dropped, then it is marked connected. Fails when no live process of the plugin has that
  // generation.
  virtual boost::asio::awaitable<Result<void>> plugin_connected(std::string plugin_id,
                                                                std::uint64_t spawn_generation) = 0;
  // Its connection ended; fails when the generation does not match a live process.
  virtual boost::asio::awaitable<Result<void>> plugin_disconnected(std::string plugin_id,
                                                                   std::uint64_t spawn_generation) = 0;
  // The version of the plugin's catalog entry; none when the catalog has no such plugin or cannot
  // list its plugins.
  virtual std::optional<std::string> plugin_version(std::string_view plugin_id) const = 0;
};

}  // namespace korvel::domain
