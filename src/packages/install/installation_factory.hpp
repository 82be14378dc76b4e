#pragma once
// The installation service as the desktop set-up builds it: the plugin handler over the plugin
// service and the plugin catalog's lifecycle, the iconset handler over the iconset catalog and the
// lifecycle of its user folder.

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "application/services/installation_service.hpp"
#include "domain/ports/installation_notifier.hpp"
#include "domain/ports/plugin_service.hpp"
#include "domain/ports/registry_port.hpp"
#include "domain/ports/usage_port.hpp"
#include "packages/iconset/catalog.hpp"
#include "packages/plugin/catalog.hpp"

namespace korvel::packages {

struct InstallationParts {
  // The program's own version, against which packages are judged.
  std::string app_version{};
  std::shared_ptr<domain::RegistryPort> registry{};
  std::shared_ptr<domain::InstallationNotifier> notifier{};
  std::shared_ptr<domain::UsagePort> usage{};
  std::shared_ptr<domain::PluginService> plugin_service{};
  std::shared_ptr<plugin::PluginCatalog> plugin_catalog{};
  std::shared_ptr<iconset::IconsetCatalog> iconset_catalog{};
  // The runtime's executor runs the installation tasks, the blocking pool's their file work.
  boost::asio::any_io_executor runtime{};
  boost::asio::any_io_executor blocking{};
};

std::shared_ptr<application::services::InstallationService> make_installation_service(InstallationParts parts);

}  // namespace korvel::packages
