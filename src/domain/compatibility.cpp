/*
 * Judges whether a plugin or iconset can run on a given build and picks the version to install
 * from a registry catalogue. Both public selectors go through one template and differ only in the
 * verdict function they pass, which reads the package's manifest into metadata first. A verdict
 * other than Compatible ends the selection as an Incompatible failure whose message carries the
 * verdict's debug text. Failures of the installation itself are mapped to the same failure type,
 * so callers handle one shape.
 */
#include "domain/compatibility.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "domain/debug_text.hpp"
#include "domain/version.hpp"

namespace korvel::domain {

namespace {

std::string optional_platform(const std::optional<Platform>& platform) {
  return platform ? fmt::format("Some({})", debug_name(*platform)) : std::string("None");
}

// Gives a verdict only when the program is older than the package asks for. A missing or malformed
// version on either side counts as no restriction, and the validity checks come first so that
// compare_versions only sees valid texts. With program 1.4.0 and minimum 2.0.0 the result is
// RequiresNewerKorvel{"2.0.0"}; with equal versions it is nothing.
std::optional<CompatibilityVerdict> too_old(const std::optional<std::string>& min_app_version,
                                            const BuildEnvironment& environment) {
  if (!min_app_version || !is_valid_version(*min_app_version) || !is_valid_version(environment.app_version)) {
    return std::nullopt;
  }
  if (compare_versions(environment.app_version, *min_app_version) == std::strong_ordering::less) {
    return RequiresNewerKorvel{*min_app_version};
  }
  return std::nullopt;
}

// Finds the package by exact name, judges it, then looks up its recommended version. It never
// falls back to another version: if the recommended one is unlisted or has no artifact, the result
// is an Internal failure even when other versions could be downloaded.
template <class Details, class Verdict>
std::expected<SelectedVersion, InstallationFailure> select(const RegistryCatalogue<Details>& catalogue,
                                                           std::string_view package_id, PackageType type,
                                                           Verdict verdict_of) {
  const auto unavailable = [&] {
    return std::unexpected(InstallationFailure{
        InstallationCategory::Internal,
        fmt::format("{} '{}' has no installable version on the Registry", as_str(type), package_id)});
  };
  const auto package = std::ranges::find(catalogue.packages, package_id, &RegistryPackage<Details>::name);
  if (package == catalogue.packages.end() || !package->recommended_version) return unavailable();
  // Judged before the version lookup, so an incompatible package is reported as Incompatible even
  // if its recommended version also lacks an artifact.
  const CompatibilityVerdict verdict = verdict_of(*package);
  if (!std::holds_alternative<Compatible>(verdict)) {
    return std::unexpected(InstallationFailure{
        InstallationCategory::Incompatible,
        fmt::format("{} '{}' {} does not run on this build: {}", as_str(type), package_id, *package->recommended_version,
                    describe(verdict))});
  }
  const auto version =
      std::ranges::find(package->versions, *package->recommended_version, &RegistryVersion<Details>::version);
  if (version == package->versions.end() || !version->artifact) return unavailable();
  return SelectedVersion{std::string(package_id), version->version, version->artifact->checksum, type};
}

}  // namespace

BuildEnvironment BuildEnvironment::for_this_build(std::string app_version) {
#if defined(_WIN32)
  constexpr std::optional<Platform> platform = Platform::Windows;
#elif defined(__APPLE__)
  constexpr std::optional<Platform> platform = Platform::Macos;
#elif defined(__linux__)
  constexpr std::optional<Platform> platform = Platform::Linux;
#else
  // Without a platform compute_verdict refuses every plugin, while iconsets can still be
  // Compatible because their verdict ignores the platform.
  constexpr std::optional<Platform> platform = std::nullopt;
#endif
  return BuildEnvironment{std::move(app_version), platform};
}

// The visitor is resolved at compile time. Its last branch takes whatever alternative is left and
// reads api_version, so a new verdict type without that field fails to compile until it gets a
// branch of its own.
std::string describe(const CompatibilityVerdict& verdict) {
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, Compatible>) {
          return "Compatible";
        } else if constexpr (std::is_same_v<T, UnsupportedPlatform>) {
          std::string list;
          for (const Platform platform : value.platforms) {
            if (!list.empty()) list += ", ";
            list += debug_name(platform);
          }
          return fmt::format("UnsupportedPlatform {{ platforms: [{}], current: {} }}", list, optional_platform(value.current));
        } else if constexpr (std::is_same_v<T, RequiresNewerKorvel>) {
          return fmt::format("RequiresNewerKorvel {{ min_app_version: {} }}", debug_quoted(value.min_app_version));
        } else {
          return fmt::format("UnsupportedApiVersion {{ api_version: {} }}", value.api_version);
        }
      },
      verdict);
}

// The first failing check decides, and later ones go unreported: a plugin listing only Macos with
// API version 2 yields UnsupportedPlatform on Linux, without a word about the API.
CompatibilityVerdict compute_verdict(const PluginMetadata& metadata, const BuildEnvironment& environment) {
  const std::vector<Platform> platforms = metadata.platforms.value_or(std::vector<Platform>{});
  // A manifest without a platform list is treated like an empty list and so matches no build. The
  // null test must stay first, since the search dereferences the build's platform.
  if (!environment.platform || std::ranges::find(platforms, *environment.platform) == platforms.end()) {
    return UnsupportedPlatform{platforms, environment.platform};
  }
  // An absent API version passes; a stated one must be exactly 1.
  if (metadata.api_version && *metadata.api_version != 1) return UnsupportedApiVersion{*metadata.api_version};
  if (auto verdict = too_old(metadata.min_app_version, environment)) return std::move(*verdict);
  return Compatible{};
}

CompatibilityVerdict compute_iconset_verdict(const IconsetMetadata& metadata, const BuildEnvironment& environment) {
  if (auto verdict = too_old(metadata.min_app_version, environment)) return std::move(*verdict);
  return Compatible{};
}

std::string_view as_str(InstallationCategory category) {
  switch (category) {
    case InstallationCategory::Network: return "network";
    case InstallationCategory::ChecksumMismatch: return "checksumMismatch";
    case InstallationCategory::RejectedArchive: return "rejectedArchive";
    case InstallationCategory::Conflict: return "conflict";
    case InstallationCategory::Incompatible: return "incompatible";
    case InstallationCategory::Internal: return "internal";
  }
  return "internal";
}

// The category comes from the kind of failure and the message from the whole failure's text. Any
// kind not named here falls into the last branch and becomes Conflict, so a new kind would be
// reported as a conflict unless it gets its own branch.
InstallationFailure InstallationFailure::from_install_failure(const InstallFailure& failure) {
  const InstallationCategory category = std::visit(
      [](const auto& kind) {
        using T = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<T, InstallFailure::ChecksumMismatch>) {
          return InstallationCategory::ChecksumMismatch;
        } else if constexpr (std::is_same_v<T, InstallFailure::RejectedArchive>) {
          return InstallationCategory::RejectedArchive;
        } else {
          return InstallationCategory::Conflict;
        }
      },
      failure.failure);
  return InstallationFailure{category, failure.to_string()};
}

std::expected<SelectedVersion, InstallationFailure> select_plugin_version(const RegistryPluginCatalogue& catalogue,
                                                                          std::string_view package_id,
                                                                          const BuildEnvironment& environment) {
  return select(catalogue, package_id, PackageType::Plugin, [&](const RegistryPluginPackage& package) {
    return compute_verdict(PluginMetadata::from_manifest(package.manifest), environment);
  });
}

std::expected<SelectedVersion, InstallationFailure> select_iconset_version(const RegistryIconsetCatalogue& catalogue,
                                                                           std::string_view package_id,
                                                                           const BuildEnvironment& environment) {
  return select(catalogue, package_id, PackageType::Iconset, [&](const RegistryIconsetPackage& package) {
    return compute_iconset_verdict(IconsetMetadata::from_manifest(package.manifest), environment);
  });
}

}  // namespace korvel::domain
