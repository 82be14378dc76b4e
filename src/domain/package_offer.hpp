#pragma once
// The one action the marketplace proposes for a package: install it, update it, nothing to do, or
// blocked with a reason.

#include <optional>
#include <string>
#include <variant>

#include "domain/compatibility.hpp"

namespace korvel::domain {

struct OfferIncompatible {
  // Never Compatible.
  CompatibilityVerdict verdict{};
  friend bool operator==(const OfferIncompatible&, const OfferIncompatible&) = default;
};
// A folder the user added by hand has the package's id.
struct OfferManualIconsetConflict {
  friend bool operator==(const OfferManualIconsetConflict&, const OfferManualIconsetConflict&) = default;
};
// The registry recommends no version and nothing is installed.
struct OfferNothingPublished {
  friend bool operator==(const OfferNothingPublished&, const OfferNothingPublished&) = default;
};

using OfferBlockReason = std::variant<OfferIncompatible, OfferManualIconsetConflict, OfferNothingPublished>;

struct OfferInstall {
  std::string version{};
  friend bool operator==(const OfferInstall&, const OfferInstall&) = default;
};
struct OfferUpdate {
  std::string installed_version{};
  std::string version{};
  friend bool operator==(const OfferUpdate&, const OfferUpdate&) = default;
};
struct OfferUpToDate {
  std::string installed_version{};
  friend bool operator==(const OfferUpToDate&, const OfferUpToDate&) = default;
};
struct OfferBlocked {
  std::optional<std::string> installed_version{};
  OfferBlockReason reason{};
  friend bool operator==(const OfferBlocked&, const OfferBlocked&) = default;
};

using PackageOffer = std::variant<OfferInstall, OfferUpdate, OfferUpToDate, OfferBlocked>;

// An installed version not below the recommended one is up to date whatever the verdict; otherwise
// the verdict decides between offering and blocking.
PackageOffer decide_offer(const std::optional<std::string>& installed_version,
                          const std::optional<std::string>& recommended_version, const CompatibilityVerdict& verdict,
                          bool manual_iconset_conflict);

}  // namespace korvel::domain
