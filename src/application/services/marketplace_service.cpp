#include "application/services/marketplace_service.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include "domain/blocking.hpp"
#include "domain/package_metadata.hpp"

namespace korvel::application::services {

namespace {

template <class Details>
const domain::RegistryPackage<Details>* package_named(const domain::RegistryCatalogue<Details>& catalogue,
                                                      const std::string& name) {
  const auto found = std::ranges::find(catalogue.packages, name, &domain::RegistryPackage<Details>::name);
  return found == catalogue.packages.end() ? nullptr : &*found;
}

template <class Details>
std::vector<PublishedVersion> published(const domain::RegistryPackage<Details>& package) {
  std::vector<PublishedVersion> versions;
  versions.reserve(package.versions.size());
  for (const auto& version : package.versions) versions.push_back({version.version, version.status, version.reason});
  return versions;
}

struct InstalledPlugins {
  std::vector<domain::CatalogPlugin> plugins;
  std::vector<domain::DevelopmentLinkView> links;
};

template <class Catalogue, class Installed>
struct Fetched {
  Catalogue catalogue;
  Installed installed;
};

// How every operation starts: the registry's catalogue, then what is installed, read on the blocking
// pool once the catalogue has come. The first failure is the answer.
template <class Catalogue, class Installed>
boost::asio::awaitable<domain::Result<Fetched<Catalogue, Installed>>> fetch_then_read(
    boost::asio::awaitable<domain::Result<Catalogue>> fetching, boost::asio::any_io_executor blocking,
    std::function<domain::Result<Installed>()> read) {
  auto catalogue = co_await std::move(fetching);
  if (!catalogue) co_return std::unexpected(std::move(catalogue.error()));
  auto installed = co_await domain::run_blocking_result(std::move(blocking), std::move(read));
  if (!installed) co_return std::unexpected(std::move(installed.error()));
  co_return Fetched<Catalogue, Installed>{std::move(*catalogue), std::move(*installed)};
}

}  // namespace

boost::asio::awaitable<domain::Result<std::vector<MarketplacePluginDto>>> MarketplaceService::browse_plugins() const {
  std::function<domain::Result<InstalledPlugins>()> read = [plugins = plugins_]() -> domain::Result<InstalledPlugins> {
    auto installed = plugins->plugins();
    if (!installed) return std::unexpected(std::move(installed.error()));
    auto links = plugins->development_links();
    if (!links) return std::unexpected(std::move(links.error()));
    return InstalledPlugins{std::move(*installed), std::move(*links)};
  };
  auto fetching = fetch_then_read(registry_->fetch_plugins(), blocking_, std::move(read));
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  const auto* catalogue = &fetched->catalogue;
  const auto* installed = &fetched->installed.plugins;
  const auto* links = &fetched->installed.links;
  std::vector<MarketplacePluginDto> listed;
  for (const auto& package : catalogue->packages) {
    const auto metadata = domain::PluginMetadata::from_manifest(package.manifest);
    if (std::holds_alternative<domain::UnsupportedPlatform>(domain::compute_verdict(metadata, environment_))) continue;
    std::optional<std::string> version;
    if (auto plugin = std::ranges::find(*installed, package.name, &domain::CatalogPlugin::name);
        plugin != installed->end()) {
      version = plugin->version;
    }
    const bool overlay = std::ranges::any_of(*links, [&](const domain::DevelopmentLinkView& link) {
      return link.package_id == package.name && link.state == domain::DevelopmentLinkState::Active;
    });
    listed.push_back(plugin_listing(package, version, overlay, environment_));
  }
  co_return listed;
}

boost::asio::awaitable<domain::Result<std::vector<MarketplaceIconsetDto>>> MarketplaceService::browse_iconsets() const {
  std::function<domain::Result<std::vector<domain::CatalogIconset>>()> read = [iconsets = iconsets_] {
    return iconsets->iconsets();
  };
  auto fetching = fetch_then_read(registry_->fetch_iconsets(), blocking_, std::move(read));
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  const auto* catalogue = &fetched->catalogue;
  const auto* installed = &fetched->installed;
  std::vector<MarketplaceIconsetDto> listed;
  listed.reserve(catalogue->packages.size());
  for (const auto& package : catalogue->packages) {
    std::optional<std::string> version;
    bool manual = false;
    if (auto iconset = std::ranges::find(*installed, package.name, &domain::CatalogIconset::name);
        iconset != installed->end()) {
      version = iconset->version;
      manual = iconset->origin == domain::PackageOrigin::Manual;
    }
    listed.push_back(iconset_listing(package, version, manual, environment_));
  }
  co_return listed;
}

boost::asio::awaitable<domain::Result<std::vector<PackageUpdateDto>>> MarketplaceService::check_plugin_updates() const {
  std::function<domain::Result<std::vector<domain::CatalogPlugin>>()> read = [plugins = plugins_] {
    return plugins->plugins();
  };
  auto fetching = fetch_then_read(registry_->fetch_plugins(), blocking_, std::move(read));
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  const auto* catalogue = &fetched->catalogue;
  const auto* installed = &fetched->installed;
  std::vector<PackageUpdateDto> updates;
  for (const auto& plugin : *installed) {
    if (plugin.origin != domain::PackageOrigin::Installed) continue;
    const auto* package = package_named(*catalogue, plugin.name);
    if (package == nullptr) continue;
    const auto verdict = domain::compute_verdict(domain::PluginMetadata::from_manifest(package->manifest), environment_);
    updates.push_back(
        package_update(plugin.name, package->recommended_version, published(*package), plugin.version, verdict));
  }
  co_return updates;
}

boost::asio::awaitable<domain::Result<std::vector<PackageUpdateDto>>> MarketplaceService::check_iconset_updates() const {
  std::function<domain::Result<std::vector<domain::CatalogIconset>>()> read = [iconsets = iconsets_] {
    return iconsets->iconsets();
  };
  auto fetching = fetch_then_read(registry_->fetch_iconsets(), blocking_, std::move(read));
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  const auto* catalogue = &fetched->catalogue;
  const auto* installed = &fetched->installed;
  std::vector<PackageUpdateDto> updates;
  for (const auto& iconset : *installed) {
    if (iconset.origin != domain::PackageOrigin::BuiltIn && iconset.origin != domain::PackageOrigin::Installed) continue;
    if (!iconset.version) continue;
    const auto* package = package_named(*catalogue, iconset.name);
    if (package == nullptr) continue;
    const auto verdict =
        domain::compute_iconset_verdict(domain::IconsetMetadata::from_manifest(package->manifest), environment_);
    updates.push_back(
        package_update(iconset.name, package->recommended_version, published(*package), *iconset.version, verdict));
  }
  co_return updates;
}

}  // namespace korvel::application::services
