#pragma once
// The plugin page's list: every catalog entry with its run-time status and, while it runs, the
// outside connections it reported.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/catalog.hpp"
#include "domain/external_connection_store.hpp"
#include "domain/json_value.hpp"
#include "domain/plugin_status.hpp"
#include "domain/ports/plugin_connections_port.hpp"

namespace korvel::application::services {

struct PluginDto {
  std::string name{};
  std::string title{};
  std::string version{};
  std::string description{};
  std::vector<domain::CatalogAction> actions{};
  std::vector<domain::CatalogSource> sources{};
  std::vector<domain::CatalogEvent> events{};
  std::optional<std::string> icon{};
  std::optional<std::string> editor{};
  // The editor page sits in the navigation rather than in the settings.
  bool navigation = false;
  domain::PackageOrigin origin = domain::PackageOrigin::BuiltIn;
  domain::PluginStatus status = domain::PluginStatus::Available;
  std::vector<domain::ConnectionEntry> connections{};
  std::optional<std::string> error_message{};
  std::optional<std::string> error_code{};

  // The entry's folder, entry point and API version are not carried.
  static PluginDto from_catalog_plugin(domain::CatalogPlugin entry, domain::PluginStatusRecord report,
                                       std::vector<domain::ConnectionEntry> connections);

  // Keys in the front-end's order; errorMessage and errorCode only when present.
  domain::JsonValue to_json() const;

  friend bool operator==(const PluginDto&, const PluginDto&) = default;
};

// The runtime's last status of a plugin id (available with no code or message when none is known).
using PluginStatusLookup = std::function<domain::PluginStatusRecord(std::string_view plugin_id)>;

// One element per entry in catalog order: the status is asked first, the connections only for a
// running plugin.
std::vector<PluginDto> build_plugin_list(std::vector<domain::CatalogPlugin> entries, const PluginStatusLookup& status,
                                         const domain::PluginConnectionsPort& connections);

}  // namespace korvel::application::services
