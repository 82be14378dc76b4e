#pragma once
// The marketplace's entries for registry packages: descriptive fields, download count, verdict and
// the offer, and the update entries of installed packages. Pure: nothing is read or written.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/compatibility.hpp"
#include "domain/package_offer.hpp"
#include "domain/registry.hpp"

namespace korvel::application::services {

struct MarketplaceListingDto {
  std::string name{};
  // The package name when the manifest gives no title.
  std::string title{};
  // Empty when the manifest gives none.
  std::string description{};
  std::optional<std::string> author{};
  std::optional<std::string> license{};
  std::optional<std::string> homepage{};
  std::optional<std::string> repository{};
  std::optional<std::string> recommended_version{};
  std::int32_t download_count = 0;
  domain::PackageOffer offer{};

  friend bool operator==(const MarketplaceListingDto&, const MarketplaceListingDto&) = default;
};

struct MarketplacePluginDto {
  MarketplaceListingDto listing{};
  std::optional<std::string> icon{};
  std::vector<domain::Platform> platforms{};
  std::vector<domain::PluginCategory> categories{};
  bool development_link_overlay = false;

  friend bool operator==(const MarketplacePluginDto&, const MarketplacePluginDto&) = default;
};

struct MarketplaceIconsetDto {
  MarketplaceListingDto listing{};
  std::int32_t icon_count = 0;
  std::vector<std::string> preview{};
  domain::IconColorMode color = domain::IconColorMode::Original;

  friend bool operator==(const MarketplaceIconsetDto&, const MarketplaceIconsetDto&) = default;
};

struct YankedNotice {
  std::optional<std::string> reason{};
  std::optional<std::string> recommended_version{};

  friend bool operator==(const YankedNotice&, const YankedNotice&) = default;
};

struct PackageUpdateDto {
  std::string package_id{};
  std::string installed_version{};
  std::optional<std::string> recommended_version{};
  domain::PackageOffer offer{};
  std::optional<YankedNotice> yanked{};

  friend bool operator==(const PackageUpdateDto&, const PackageUpdateDto&) = default;
};

// One published version as the update check reads it.
struct PublishedVersion {
  std::string version{};
  std::string status{};
  std::optional<std::string> reason{};
};

// A registry count shown as a signed 32-bit number; one that does not fit, above or below, is
// shown as the largest.
std::int32_t clamp_count(std::int64_t count);

MarketplacePluginDto plugin_listing(const domain::RegistryPluginPackage& package,
                                    const std::optional<std::string>& installed_version, bool development_link,
                                    const domain::BuildEnvironment& environment);
MarketplaceIconsetDto iconset_listing(const domain::RegistryIconsetPackage& package,
                                      const std::optional<std::string>& installed_version, bool manual_iconset,
                                      const domain::BuildEnvironment& environment);
PackageUpdateDto package_update(std::string package_id, std::optional<std::string> recommended_version,
                                const std::vector<PublishedVersion>& versions, std::string installed_version,
                                const domain::CompatibilityVerdict& verdict);

}  // namespace korvel::application::services
