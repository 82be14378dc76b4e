#pragma once
// The package registry's catalogues as the program reads them: every package of one kind with its
// published versions, each version optionally with its downloadable archive. Snapshots: kept only for
// the operation that fetched them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/json_value.hpp"

namespace korvel::domain {

struct RegistryArtifact {
  std::string object_key{};
  // The SHA-256 digest of the archive as 64 hexadecimal digits.
  std::string checksum{};
  std::int64_t size = 0;
  std::string source_commit{};
  std::string published_at{};

  friend bool operator==(const RegistryArtifact&, const RegistryArtifact&) = default;
};

// What a plugin version adds for the listing.
struct RegistryPluginDetails {
  std::optional<std::string> icon{};

  friend bool operator==(const RegistryPluginDetails&, const RegistryPluginDetails&) = default;
};

// What an iconset version adds for the listing.
struct RegistryIconsetDetails {
  std::vector<std::string> preview{};
  std::int64_t icon_count = 0;

  friend bool operator==(const RegistryIconsetDetails&, const RegistryIconsetDetails&) = default;
};

template <class Details>
struct RegistryVersion {
  std::string version{};
  // "yanked" (exactly) marks a withdrawn version.
  std::string status{};
  std::optional<std::string> reason{};
  std::optional<JsonValue> manifest{};
  // Without it the version cannot be installed.
  std::optional<RegistryArtifact> artifact{};
  Details details{};

  friend bool operator==(const RegistryVersion&, const RegistryVersion&) = default;
};

template <class Details>
struct RegistryPackage {
  // The package id.
  std::string name{};
  std::optional<std::string> recommended_version{};
  std::int64_t download_count = 0;
  // The package's manifest, read by the metadata readers.
  std::optional<JsonValue> manifest{};
  std::vector<RegistryVersion<Details>> versions{};

  friend bool operator==(const RegistryPackage&, const RegistryPackage&) = default;
};

template <class Details>
struct RegistryCatalogue {
  std::vector<RegistryPackage<Details>> packages{};

  friend bool operator==(const RegistryCatalogue&, const RegistryCatalogue&) = default;
};

using RegistryPluginVersion = RegistryVersion<RegistryPluginDetails>;
using RegistryIconsetVersion = RegistryVersion<RegistryIconsetDetails>;
using RegistryPluginPackage = RegistryPackage<RegistryPluginDetails>;
using RegistryIconsetPackage = RegistryPackage<RegistryIconsetDetails>;
using RegistryPluginCatalogue = RegistryCatalogue<RegistryPluginDetails>;
using RegistryIconsetCatalogue = RegistryCatalogue<RegistryIconsetDetails>;

}  // namespace korvel::domain
