#pragma once
// What set-up wires where the real part is not in this program yet. Each one refuses, or says
// loudly what is missing; none of them lets anything through that the real part would check.
//
//   IdlePluginService          no plugin process runs; stopping all succeeds (there is none),
//                              starting or unlinking is refused
//   NoPluginProcesses          a plugin connection matches no live process and is refused

#include <memory>
#include <string>

#include "domain/ports/plugin_connection_events.hpp"
#include "domain/ports/plugin_service.hpp"

namespace korvel::desktop::stand_ins {

class IdlePluginService final : public domain::PluginService {
 public:
  boost::asio::awaitable<domain::Result<domain::PluginStatusRecord>> start_plugin(std::string plugin_id) override;
  boost::asio::awaitable<domain::Result<domain::PluginStatusRecord>> stop_plugin(std::string plugin_id) override;
  boost::asio::awaitable<domain::Result<domain::PluginStatusRecord>> restart_plugin(std::string plugin_id) override;
  domain::Result<domain::PluginStatusRecord> plugin_status(std::string_view plugin_id) override;
  boost::asio::awaitable<domain::Result<domain::DevelopmentLinkView>> unlink_development_link(
      std::string package_id) override;
  boost::asio::awaitable<domain::Result<void>> stop_all_plugins() override;
};

class NoPluginProcesses final : public domain::PluginConnectionEvents {
 public:
  boost::asio::awaitable<domain::Result<void>> plugin_connected(std::string plugin_id, std::uint64_t) override;
  boost::asio::awaitable<domain::Result<void>> plugin_disconnected(std::string plugin_id, std::uint64_t) override;
  std::optional<std::string> plugin_version(std::string_view) const override { return std::nullopt; }
};

}  // namespace korvel::desktop::stand_ins
