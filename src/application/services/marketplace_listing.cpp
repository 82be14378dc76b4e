/*
 * Builds marketplace entries from a registry package, the installed version if there is one, and
 * the build environment. plugin_listing and iconset_listing turn the package's manifest into
 * metadata, compute a compatibility verdict from it and let decide_offer weigh that against the
 * installed and recommended versions; listing_of then fills the fields both kinds share.
 * package_update takes a verdict its caller has computed and adds a notice when the installed
 * version was yanked.
 */
#include "application/services/marketplace_listing.hpp"

#include <algorithm>
#include <limits>

namespace korvel::application::services {

namespace {

// Author, license, homepage and repository stay unset when the manifest lacks them, unlike the
// title and description, which get a fallback.
MarketplaceListingDto listing_of(const std::string& name, const domain::CommonMetadata& common,
                                 const std::optional<std::string>& recommended_version, std::int64_t download_count,
                                 domain::PackageOffer offer) {
  return MarketplaceListingDto{.name = name,
                               .title = common.title.value_or(name),
                               .description = common.description.value_or(std::string()),
                               .author = common.author,
                               .license = common.license,
                               .homepage = common.homepage,
                               .repository = common.repository,
                               .recommended_version = recommended_version,
                               .download_count = clamp_count(download_count),
                               .offer = std::move(offer)};
}

// The version a listing shows: the recommended one, else the first listed; the first entry with
// exactly that version text, if any.
template <class Details>
const domain::RegistryVersion<Details>* listed_version(const domain::RegistryPackage<Details>& package) {
  std::optional<std::string> wanted = package.recommended_version;
  if (!wanted && !package.versions.empty()) wanted = package.versions.front().version;
  // Reached with nothing wanted when no version is recommended and the list is empty.
  if (!wanted) return nullptr;
  const auto found = std::ranges::find(package.versions, *wanted, &domain::RegistryVersion<Details>::version);
  // A recommended version that is not in the list gives null, with no second try at the first
  // entry: for versions 2.0 and 1.0, a recommended 3.0 gives null, while no recommendation gives
  // 2.0. The pointer refers into the package, so it must not outlive it.
  return found == package.versions.end() ? nullptr : &*found;
}

}  // namespace

std::int32_t clamp_count(std::int64_t count) {
  constexpr std::int32_t most = std::numeric_limits<std::int32_t>::max();
  // Both 3000000000 and -3000000000 become 2147483647, while -5 fits and passes through unchanged.
  if (count < std::numeric_limits<std::int32_t>::min() || count > most) return most;
  return static_cast<std::int32_t>(count);
}

MarketplacePluginDto plugin_listing(const domain::RegistryPluginPackage& package,
                                    const std::optional<std::string>& installed_version, bool development_link,
                                    const domain::BuildEnvironment& environment) {
  const domain::PluginMetadata metadata = domain::PluginMetadata::from_manifest(package.manifest);
  const domain::CompatibilityVerdict verdict = domain::compute_verdict(metadata, environment);
  MarketplacePluginDto out;
  // The last argument of decide_offer is false here because the manual case is tracked for
  // iconsets, not for plugins.
  out.listing = listing_of(package.name, metadata.common, package.recommended_version, package.download_count,
                           domain::decide_offer(installed_version, package.recommended_version, verdict, false));
  // The icon belongs to a version, not to the package, so it stays unset when no listed version is
  // found.
  if (const auto* version = listed_version(package)) out.icon = version->details.icon;
  // A manifest that declares no platforms gives an empty list, so the entry does not tell the two
  // apart.
  out.platforms = metadata.platforms.value_or(std::vector<domain::Platform>{});
  out.categories = metadata.categories;
  out.development_link_overlay = development_link;
  return out;
}

MarketplaceIconsetDto iconset_listing(const domain::RegistryIconsetPackage& package,
                                      const std::optional<std::string>& installed_version, bool manual_iconset,
                                      const domain::BuildEnvironment& environment) {
  const domain::IconsetMetadata metadata = domain::IconsetMetadata::from_manifest(package.manifest);
  const domain::CompatibilityVerdict verdict = domain::compute_iconset_verdict(metadata, environment);
  MarketplaceIconsetDto out;
  out.listing = listing_of(package.name, metadata.common, package.recommended_version, package.download_count,
                           domain::decide_offer(installed_version, package.recommended_version, verdict, manual_iconset));
  // Without a listed version the icon count stays 0 and the preview empty.
  if (const auto* version = listed_version(package)) {
    out.icon_count = clamp_count(version->details.icon_count);
    out.preview = version->details.preview;
  }
  out.color = metadata.color.value_or(domain::IconColorMode::Original);
  return out;
}

PackageUpdateDto package_update(std::string package_id, std::optional<std::string> recommended_version,
                                const std::vector<PublishedVersion>& versions, std::string installed_version,
                                const domain::CompatibilityVerdict& verdict) {
  PackageUpdateDto out;
  // The offer and the yanked notice are made before the strings are moved into the result below;
  // moving them earlier would leave these steps reading moved-from values.
  out.offer = domain::decide_offer(installed_version, recommended_version, verdict, false);
  // The installed version is looked up, not the recommended one. If 1.2 is installed and yanked
  // while 1.3 is recommended, the notice carries the reason for 1.2 and points to 1.3. An
  // installed version that the registry does not list gives no notice.
  const auto entry = std::ranges::find(versions, installed_version, &PublishedVersion::version);
  if (entry != versions.end() && entry->status == "yanked") out.yanked = YankedNotice{entry->reason, recommended_version};
  out.package_id = std::move(package_id);
  out.installed_version = std::move(installed_version);
  out.recommended_version = std::move(recommended_version);
  return out;
}

}  // namespace korvel::application::services
