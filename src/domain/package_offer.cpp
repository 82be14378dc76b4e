/*
 * Chooses the single offer by ruling out cases in order: no recommendation, then an installed
 * version, then a fresh install. The verdict counts only once there is something newer to offer.
 */
#include "domain/package_offer.hpp"

#include "domain/version.hpp"

namespace korvel::domain {

PackageOffer decide_offer(const std::optional<std::string>& installed_version,
                          const std::optional<std::string>& recommended_version, const CompatibilityVerdict& verdict,
                          bool manual_iconset_conflict) {
  if (!recommended_version) {
    if (installed_version) return OfferUpToDate{*installed_version};
    return OfferBlocked{std::nullopt, OfferNothingPublished{}};
  }
  const bool compatible = std::holds_alternative<Compatible>(verdict);
  if (installed_version) {
    // An installed version above the recommended one also ends here, so a downgrade is never
    // offered.
    if (compare_versions(*installed_version, *recommended_version) != std::strong_ordering::less) {
      return OfferUpToDate{*installed_version};
    }
    if (compatible) return OfferUpdate{*installed_version, *recommended_version};
    return OfferBlocked{installed_version, OfferIncompatible{verdict}};
  }
  if (!compatible) return OfferBlocked{std::nullopt, OfferIncompatible{verdict}};
  // Reached only for a compatible package that is not installed, so incompatibility is the reason
  // given when both apply.
  if (manual_iconset_conflict) return OfferBlocked{std::nullopt, OfferManualIconsetConflict{}};
  return OfferInstall{*recommended_version};
}

}  // namespace korvel::domain
