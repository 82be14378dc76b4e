/*
 * Joins the registry's catalogue with the packages installed locally and returns listings or
 * update entries. Each operation supplies a read of the local side and a function that joins the
 * two, and fetch_then_list runs them in order: fetch, read, join. The browse operations walk the
 * registry's packages and look up the installed one by name; the update checks walk the installed
 * packages and look up the registry's one. The entries themselves are built by the functions of
 * marketplace_listing.
 */
#include "application/services/marketplace_service.hpp"

#include <algorithm>
#include <functional>
#include <type_traits>
#include <utility>

#include "domain/blocking.hpp"
#include "domain/package_metadata.hpp"

namespace korvel::application::services {

namespace {

// Gives the first package with exactly this name, or null. The pointer refers into the catalogue,
// which must outlive it.
template <class Details>
const domain::RegistryPackage<Details>* package_named(const domain::RegistryCatalogue<Details>& catalogue,
                                                      const std::string& name) {
  const auto found = std::ranges::find(catalogue.packages, name, &domain::RegistryPackage<Details>::name);
  return found == catalogue.packages.end() ? nullptr : &*found;
}

// Copies the versions without their plugin or iconset details, so that package_update can take one
// plain type for both kinds. The registry's order is kept.
template <class Details>
std::vector<PublishedVersion> published(const domain::RegistryPackage<Details>& package) {
  std::vector<PublishedVersion> versions;
  versions.reserve(package.versions.size());
  for (const auto& version : package.versions) versions.push_back({version.version, version.status, version.reason});
  return versions;
}

// Groups two reads in one value, because fetch_then_list carries a single installed result.
struct InstalledPlugins {
  std::vector<domain::CatalogPlugin> plugins;
  std::vector<domain::DevelopmentLinkView> links;
};

// How every operation runs: the registry's catalogue, then what is installed, read on the blocking
// pool once the catalogue has come; the first failure is the answer, else what `list` makes of the two.
template <class Catalogue, class Installed, class List>
boost::asio::awaitable<domain::Result<std::invoke_result_t<List&, const Catalogue&, const Installed&>>> fetch_then_list(
    boost::asio::awaitable<domain::Result<Catalogue>> fetching, boost::asio::any_io_executor blocking,
    std::function<domain::Result<Installed>()> read, List list) {
  auto catalogue = co_await std::move(fetching);
  // A failed fetch ends the operation here, before the package folders are scanned.
  if (!catalogue) co_return std::unexpected(std::move(catalogue.error()));
  auto installed = co_await domain::run_blocking_result(std::move(blocking), std::move(read));
  if (!installed) co_return std::unexpected(std::move(installed.error()));
  // The list function gets references to locals of this coroutine, so what it returns must own its
  // data and hold no pointers into them.
  co_return list(*catalogue, *installed);
}

// The returned function shares ownership of the catalog, which therefore stays alive while the
// read runs on the pool.
std::function<domain::Result<std::vector<domain::CatalogPlugin>>()> read_plugins(
    std::shared_ptr<const domain::PluginCatalog> plugins) {
  return [plugins = std::move(plugins)] { return plugins->plugins(); };
}

// Holds the iconset catalog in the same way as read_plugins holds the plugin one.
std::function<domain::Result<std::vector<domain::CatalogIconset>>()> read_iconsets(
    std::shared_ptr<const domain::IconsetCatalog> iconsets) {
  return [iconsets = std::move(iconsets)] { return iconsets->iconsets(); };
}

}  // namespace

boost::asio::awaitable<domain::Result<std::vector<MarketplacePluginDto>>> MarketplaceService::browse_plugins() const {
  // The type is spelled out as std::function because fetch_then_list deduces the installed type
  // from it, which it could not do from a bare lambda. Plugins and links are read in one job, and
  // a failure of either fails the whole browse.
  std::function<domain::Result<InstalledPlugins>()> read = [plugins = plugins_]() -> domain::Result<InstalledPlugins> {
    auto installed = plugins->plugins();
    if (!installed) return std::unexpected(std::move(installed.error()));
    auto links = plugins->development_links();
    if (!links) return std::unexpected(std::move(links.error()));
    return InstalledPlugins{std::move(*installed), std::move(*links)};
  };
  // This method is not a coroutine: it returns an awaitable that does its work later. The lambdas
  // therefore capture copies of the environment and the catalog pointer instead of this.
  auto list = [environment = environment_](const domain::RegistryPluginCatalogue& catalogue,
                                           const InstalledPlugins& installed) {
    std::vector<MarketplacePluginDto> listed;
    for (const auto& package : catalogue.packages) {
      const auto metadata = domain::PluginMetadata::from_manifest(package.manifest);
      // Just this verdict hides a package. One with another verdict stays in the list, and
      // plugin_listing computes the verdict again to shape its offer.
      if (std::holds_alternative<domain::UnsupportedPlatform>(domain::compute_verdict(metadata, environment))) continue;
      // Stays unset when no plugin in the catalog has the package's name. The origin does not
      // matter here: a match of any origin supplies its version.
      std::optional<std::string> version;
      if (auto plugin = std::ranges::find(installed.plugins, package.name, &domain::CatalogPlugin::name);
          plugin != installed.plugins.end()) {
        version = plugin->version;
      }
      // A link to this package counts as an overlay while its state is Active; a link in another
      // state leaves the flag false.
      const bool overlay = std::ranges::any_of(installed.links, [&](const domain::DevelopmentLinkView& link) {
        return link.package_id == package.name && link.state == domain::DevelopmentLinkState::Active;
      });
      listed.push_back(plugin_listing(package, version, overlay, environment));
    }
    return listed;
  };
  return fetch_then_list(registry_->fetch_plugins(), blocking_, std::move(read), std::move(list));
}

boost::asio::awaitable<domain::Result<std::vector<MarketplaceIconsetDto>>> MarketplaceService::browse_iconsets() const {
  auto list = [environment = environment_](const domain::RegistryIconsetCatalogue& catalogue,
                                           const std::vector<domain::CatalogIconset>& installed) {
    std::vector<MarketplaceIconsetDto> listed;
    // No package is filtered out below, so the catalogue's size is the exact result size.
    listed.reserve(catalogue.packages.size());
    for (const auto& package : catalogue.packages) {
      std::optional<std::string> version;
      bool manual = false;
      if (auto iconset = std::ranges::find(installed, package.name, &domain::CatalogIconset::name);
          iconset != installed.end()) {
        // An iconset's version is itself optional, so a match can still leave the version unset;
        // the manual flag is then what shows that something is there.
        version = iconset->version;
        manual = iconset->origin == domain::PackageOrigin::Manual;
      }
      listed.push_back(iconset_listing(package, version, manual, environment));
    }
    return listed;
  };
  return fetch_then_list(registry_->fetch_iconsets(), blocking_, read_iconsets(iconsets_), std::move(list));
}

boost::asio::awaitable<domain::Result<std::vector<PackageUpdateDto>>> MarketplaceService::check_plugin_updates() const {
  auto list = [environment = environment_](const domain::RegistryPluginCatalogue& catalogue,
                                           const std::vector<domain::CatalogPlugin>& installed) {
    std::vector<PackageUpdateDto> updates;
    // Walking the installed plugins rather than the catalogue gives the result its catalog order.
    for (const auto& plugin : installed) {
      if (plugin.origin != domain::PackageOrigin::Installed) continue;
      const auto* package = package_named(catalogue, plugin.name);
      // An installed plugin that the registry does not know is skipped, not reported as an error.
      if (package == nullptr) continue;
      // Compatibility is judged from the registry's manifest, not from that of the installed copy.
      const auto verdict =
          domain::compute_verdict(domain::PluginMetadata::from_manifest(package->manifest), environment);
      updates.push_back(
          package_update(plugin.name, package->recommended_version, published(*package), plugin.version, verdict));
    }
    return updates;
  };
  return fetch_then_list(registry_->fetch_plugins(), blocking_, read_plugins(plugins_), std::move(list));
}

boost::asio::awaitable<domain::Result<std::vector<PackageUpdateDto>>> MarketplaceService::check_iconset_updates() const {
  auto list = [environment = environment_](const domain::RegistryIconsetCatalogue& catalogue,
                                           const std::vector<domain::CatalogIconset>& installed) {
    std::vector<PackageUpdateDto> updates;
    for (const auto& iconset : installed) {
      // Built-in iconsets pass here, whereas the plugin check skips built-in plugins.
      if (iconset.origin != domain::PackageOrigin::BuiltIn && iconset.origin != domain::PackageOrigin::Installed) {
        continue;
      }
      // An update entry needs an installed version to compare with, and the dereference below
      // relies on this check.
      if (!iconset.version) continue;
      const auto* package = package_named(catalogue, iconset.name);
      if (package == nullptr) continue;
      const auto verdict =
          domain::compute_iconset_verdict(domain::IconsetMetadata::from_manifest(package->manifest), environment);
      // The verdict is computed here and passed in because package_update serves both kinds and
      // does not see the manifest.
      updates.push_back(
          package_update(iconset.name, package->recommended_version, published(*package), *iconset.version, verdict));
    }
    return updates;
  };
  return fetch_then_list(registry_->fetch_iconsets(), blocking_, read_iconsets(iconsets_), std::move(list));
}

}  // namespace korvel::application::services
