#pragma once
// The plugin service: the catalog's plugins with their live status for the front-end, the problems
// met while the catalog was built, one plugin's lookup, and starting, stopping and restarting one
// plugin through the runtime. Plain records; the commands write them as JSON with the members in
// the order declared here.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "domain/catalog.hpp"
#include "domain/external_connection_store.hpp"
#include "domain/plugin_status.hpp"
#include "domain/ports/plugin_catalog.hpp"
#include "domain/ports/plugin_connection_events.hpp"
#include "domain/ports/plugin_connections_port.hpp"
#include "domain/ports/plugin_service.hpp"
#include "packages/plugin/runtime.hpp"

namespace korvel::packages::plugin {

struct PluginActionDto {
  std::string name{};  // the action id
  std::string type{};
  std::optional<std::string> editor{};
  std::optional<std::string> icon{};
  std::vector<domain::RawProduce> produces{};
  std::string context{};  // "item" or "standalone"

  friend bool operator==(const PluginActionDto&, const PluginActionDto&) = default;
};

struct PluginDto {
  std::string name{};
  std::string title{};
  std::string version{};
  std::string description{};
  std::vector<PluginActionDto> actions{};
  std::vector<domain::CatalogSource> sources{};
  std::vector<domain::CatalogEvent> events{};
  std::optional<std::string> icon{};
  std::optional<std::string> editor{};
  std::string editor_placement{};  // "navigation" or "settings"
  std::string origin{};            // "built-in", "installed" or "linked"
  domain::PluginStatus status = domain::PluginStatus::Available;
  // Only while the plugin runs; empty otherwise.
  std::vector<domain::ConnectionEntry> connections{};
  std::optional<std::string> error_message{};
  std::optional<std::string> error_code{};

  friend bool operator==(const PluginDto&, const PluginDto&) = default;
};

struct PluginErrorDto {
  std::string name{};
  std::string error_code{};  // "INVALID_JSON", "MISSING_FIELD", ...
  std::string message{};

  friend bool operator==(const PluginErrorDto&, const PluginErrorDto&) = default;
};

class PluginService final : public domain::PluginService {
 public:
  // `blocking` runs the catalog's changes (a development link's removal rebuilds it from disk).
  PluginService(std::shared_ptr<domain::PluginCatalog> catalog, std::shared_ptr<PluginRuntime> runtime,
                std::shared_ptr<const domain::PluginConnectionsPort> connections,
                boost::asio::any_io_executor blocking);

  // PluginNotFound for an id the catalog does not list (compared exactly).
  domain::Result<domain::CatalogPlugin> get_plugin(std::string_view plugin_id) const;
  // The plugin's version; nothing when it is not listed or the catalog cannot be read.
  std::optional<std::string> find_plugin(std::string_view plugin_id) const;
  domain::Result<std::vector<PluginDto>> list_plugins() const;
  std::vector<PluginErrorDto> plugin_errors() const;

  boost::asio::awaitable<domain::Result<domain::PluginStatusRecord>> start_plugin(std::string plugin_id) override;
  boost::asio::awaitable<domain::Result<domain::PluginStatusRecord>> stop_plugin(std::string plugin_id) override;
  boost::asio::awaitable<domain::Result<domain::PluginStatusRecord>> restart_plugin(std::string plugin_id) override;
  boost::asio::awaitable<domain::Result<void>> stop_process(std::string plugin_id) override;
  domain::Result<domain::PluginStatusRecord> plugin_status(std::string_view plugin_id) override;
  boost::asio::awaitable<domain::Result<domain::DevelopmentLinkView>> unlink_development_link(
      std::string package_id) override;
  boost::asio::awaitable<domain::Result<void>> stop_all_plugins() override;
  boost::asio::awaitable<domain::Result<void>> stop_all_plugins_for_exit() override;

  const std::shared_ptr<PluginRuntime>& runtime() const { return runtime_; }

 private:
  // Starts the plugin's process; a restart stops the one it has first.
  boost::asio::awaitable<domain::Result<domain::PluginStatusRecord>> start(std::string plugin_id, bool restart);

  std::shared_ptr<domain::PluginCatalog> catalog_;
  std::shared_ptr<PluginRuntime> runtime_;
  std::shared_ptr<const domain::PluginConnectionsPort> connections_;
  boost::asio::any_io_executor blocking_;
};

// What the connection code tells the runtime: a connected process's earlier reported connections
// are dropped before it is marked connected; the version comes from the catalog.
class RuntimeConnectionEvents final : public domain::PluginConnectionEvents {
 public:
  RuntimeConnectionEvents(std::shared_ptr<PluginRuntime> runtime, std::shared_ptr<const domain::PluginCatalog> catalog,
                          std::shared_ptr<domain::PluginConnectionsPort> connections)
      : runtime_(std::move(runtime)), catalog_(std::move(catalog)), connections_(std::move(connections)) {}

  boost::asio::awaitable<domain::Result<void>> plugin_connected(std::string plugin_id,
                                                                std::uint64_t spawn_generation) override;
  boost::asio::awaitable<domain::Result<void>> plugin_disconnected(std::string plugin_id,
                                                                   std::uint64_t spawn_generation) override;
  std::optional<std::string> plugin_version(std::string_view plugin_id) const override;

 private:
  std::shared_ptr<PluginRuntime> runtime_;
  std::shared_ptr<const domain::PluginCatalog> catalog_;
  std::shared_ptr<domain::PluginConnectionsPort> connections_;
};

}  // namespace korvel::packages::plugin
