#pragma once
// The marketplace's listings: the registry's plugins and iconsets with what can be done with each
// on this computer, and the installed packages that the registry lists, with their offers. Every
// call fetches the registry afresh and reads the catalogs' current contents; nothing is kept.

#include <memory>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "application/services/marketplace_listing.hpp"
#include "domain/compatibility.hpp"
#include "domain/ports/iconset_catalog.hpp"
#include "domain/ports/plugin_catalog.hpp"
#include "domain/ports/registry_port.hpp"
#include "domain/result.hpp"

namespace korvel::application::services {

class MarketplaceService {
 public:
  MarketplaceService(domain::BuildEnvironment environment, std::shared_ptr<const domain::PluginCatalog> plugins,
                     std::shared_ptr<const domain::IconsetCatalog> iconsets,
                     std::shared_ptr<domain::RegistryPort> registry, boost::asio::any_io_executor blocking)
      : environment_(std::move(environment)),
        plugins_(std::move(plugins)),
        iconsets_(std::move(iconsets)),
        registry_(std::move(registry)),
        blocking_(std::move(blocking)) {}

  // In registry order; packages that cannot run on this platform are left out.
  boost::asio::awaitable<domain::Result<std::vector<MarketplacePluginDto>>> browse_plugins() const;
  // In registry order, every package.
  boost::asio::awaitable<domain::Result<std::vector<MarketplaceIconsetDto>>> browse_iconsets() const;
  // The installed (not built-in, not linked) plugins that the registry lists, in catalog order.
  boost::asio::awaitable<domain::Result<std::vector<PackageUpdateDto>>> check_plugin_updates() const;
  // The built-in and installed iconsets with a version that the registry lists, in catalog order.
  boost::asio::awaitable<domain::Result<std::vector<PackageUpdateDto>>> check_iconset_updates() const;

 private:
  domain::BuildEnvironment environment_;
  std::shared_ptr<const domain::PluginCatalog> plugins_;
  std::shared_ptr<const domain::IconsetCatalog> iconsets_;
  std::shared_ptr<domain::RegistryPort> registry_;
  // The catalogs scan the package folders: they are read there.
  boost::asio::any_io_executor blocking_;
};

}  // namespace korvel::application::services
