#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/services/marketplace_listing.hpp"
#include "packages/registry/wire.hpp"
#include "domain/compatibility.hpp"
#include "domain/package_metadata.hpp"

using namespace korvel;
using application::services::PublishedVersion;
namespace registry_client = packages::registry;

namespace {

const domain::BuildEnvironment& environment() {
  static const domain::BuildEnvironment built = domain::BuildEnvironment::for_this_build("1.4.0");
  return built;
}

template <class Details>
std::vector<PublishedVersion> published(const domain::RegistryPackage<Details>& package) {
  std::vector<PublishedVersion> versions;
  for (const auto& version : package.versions) versions.push_back({version.version, version.status, version.reason});
  return versions;
}

// The installed version is taken from the catalogue itself, so that the update check meets versions
// it knows as often as ones it does not.
template <class Details>
std::optional<std::string> installed(const domain::RegistryPackage<Details>& package) {
  if (package.versions.empty()) return std::nullopt;
  return package.versions.back().version;
}

void list_plugins(std::string_view body) {
  auto catalogue = registry_client::read_plugin_catalogue(body);
  if (!catalogue) return;
  for (const auto& package : catalogue->packages) {
    const auto verdict = domain::compute_verdict(domain::PluginMetadata::from_manifest(package.manifest), environment());
    (void)application::services::plugin_listing(package, installed(package), package.download_count % 2 == 0,
                                                environment());
    (void)application::services::package_update(package.name, package.recommended_version, published(package),
                                                installed(package).value_or("0.0.1"), verdict);
  }
}

void list_iconsets(std::string_view body) {
  auto catalogue = registry_client::read_iconset_catalogue(body);
  if (!catalogue) return;
  for (const auto& package : catalogue->packages) {
    const auto verdict =
        domain::compute_iconset_verdict(domain::IconsetMetadata::from_manifest(package.manifest), environment());
    (void)application::services::iconset_listing(package, installed(package), package.download_count % 2 == 0,
                                                 environment());
    (void)application::services::package_update(package.name, package.recommended_version, published(package),
                                                installed(package).value_or("0.0.1"), verdict);
  }
}

}  // namespace

// The registry's catalogue bodies come over the network; each is read as both kinds of catalogue and
// every package read is listed and checked for updates as the marketplace does.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  list_plugins(body);
  list_iconsets(body);
  return 0;
}
