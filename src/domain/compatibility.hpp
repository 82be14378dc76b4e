#pragma once
// Whether a package runs on this build (the compatibility verdict), which published version an
// installation takes, and how an installation's failure is reported.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/enumerations.hpp"
#include "domain/install_failure.hpp"
#include "domain/package_metadata.hpp"
#include "domain/registry.hpp"

namespace korvel::domain {

// What packages are judged against: the program's version and the platform this build runs on.
struct BuildEnvironment {
  std::string app_version{};
  // None when the build runs on none of the known platforms; it then matches no package's list.
  std::optional<Platform> platform{};

  // With the platform this build was compiled for.
  static BuildEnvironment for_this_build(std::string app_version);

  friend bool operator==(const BuildEnvironment&, const BuildEnvironment&) = default;
};

struct Compatible {
  friend bool operator==(const Compatible&, const Compatible&) = default;
};
struct UnsupportedPlatform {
  std::vector<Platform> platforms{};
  std::optional<Platform> current{};
  friend bool operator==(const UnsupportedPlatform&, const UnsupportedPlatform&) = default;
};
struct RequiresNewerKorvel {
  std::string min_app_version{};
  friend bool operator==(const RequiresNewerKorvel&, const RequiresNewerKorvel&) = default;
};
struct UnsupportedApiVersion {
  std::uint32_t api_version = 0;
  friend bool operator==(const UnsupportedApiVersion&, const UnsupportedApiVersion&) = default;
};

using CompatibilityVerdict = std::variant<Compatible, UnsupportedPlatform, RequiresNewerKorvel, UnsupportedApiVersion>;

// "Compatible", "UnsupportedPlatform { platforms: [Macos], current: Some(Linux) }",
// "RequiresNewerKorvel { min_app_version: \"9.0.0\" }", "UnsupportedApiVersion { api_version: 2 }".
std::string describe(const CompatibilityVerdict& verdict);

// Platform first, then the plugin API version, then the lowest program version.
CompatibilityVerdict compute_verdict(const PluginMetadata& metadata, const BuildEnvironment& environment);
// Only the lowest program version counts for iconsets.
CompatibilityVerdict compute_iconset_verdict(const IconsetMetadata& metadata, const BuildEnvironment& environment);

enum class InstallationCategory : std::uint8_t { Network, ChecksumMismatch, RejectedArchive, Conflict, Incompatible, Internal };

// "network", "checksumMismatch", "rejectedArchive", "conflict", "incompatible", "internal"
std::string_view as_str(InstallationCategory category);

struct InstallationFailure {
  InstallationCategory category = InstallationCategory::Internal;
  std::string message{};

  static InstallationFailure from_install_failure(const InstallFailure& failure);

  friend bool operator==(const InstallationFailure&, const InstallationFailure&) = default;
};

// The version an installation downloads.
struct SelectedVersion {
  std::string package_id{};
  std::string version{};
  // The registry's checksum of that version's archive.
  std::string checksum{};
  PackageType package_type = PackageType::Plugin;

  friend bool operator==(const SelectedVersion&, const SelectedVersion&) = default;
};

// Only the recommended version is ever installed: the package must be listed under exactly that id,
// be compatible, and list its recommended version with an archive.
std::expected<SelectedVersion, InstallationFailure> select_plugin_version(const RegistryPluginCatalogue& catalogue,
                                                                          std::string_view package_id,
                                                                          const BuildEnvironment& environment);
std::expected<SelectedVersion, InstallationFailure> select_iconset_version(const RegistryIconsetCatalogue& catalogue,
                                                                           std::string_view package_id,
                                                                           const BuildEnvironment& environment);

}  // namespace korvel::domain
