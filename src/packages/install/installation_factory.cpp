/*
 * Assembles the installation service from the parts it is given: a lifecycle for each package type
 * is built first, then handed to that type's handler, and both handlers go into the service. The
 * plugin lifecycle and the plugin handler share one catalog.
 */
#include "packages/install/installation_factory.hpp"

#include <utility>
#include <vector>

#include "application/services/package_handlers.hpp"
#include "packages/install/lifecycle.hpp"

namespace korvel::packages {

std::shared_ptr<application::services::InstallationService> make_installation_service(InstallationParts parts) {
  using namespace application::services;
  auto plugin_lifecycle = std::make_shared<install::PluginPackageLifecycle>(parts.plugin_catalog);
  auto iconset_lifecycle = std::make_shared<install::IconsetLifecycle>(parts.iconset_catalog->user_folder());
  std::vector<std::shared_ptr<domain::PackageHandler>> handlers{
      std::make_shared<PluginPackageHandler>(parts.plugin_service, parts.plugin_catalog, plugin_lifecycle, parts.blocking),
      std::make_shared<IconsetPackageHandler>(parts.iconset_catalog, iconset_lifecycle, parts.blocking)};
  // The moves come last because the handlers above were built from `parts.blocking`, which would
  // already be moved from otherwise.
  return InstallationService::create(domain::BuildEnvironment::for_this_build(std::move(parts.app_version)),
                                     std::move(parts.registry), std::move(parts.notifier), std::move(handlers),
                                     std::move(parts.usage), std::move(parts.runtime), std::move(parts.blocking));
}

}  // namespace korvel::packages
