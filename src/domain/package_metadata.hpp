#pragma once
// The descriptive and compatibility fields of a package, read leniently from the manifest value the
// registry hands along: a group of fields that cannot be read counts as absent, unknown platform or
// category names are skipped, nothing is reported.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/enumerations.hpp"
#include "domain/json_value.hpp"

namespace korvel::domain {

enum class Platform : std::uint8_t { Windows, Macos, Linux };

// "windows", "macos", "linux"
std::string_view as_str(Platform platform);
// "Windows", "Macos", "Linux", as verdict descriptions write them.
std::string_view debug_name(Platform platform);

enum class PluginCategory : std::uint8_t {
  Streaming,
  Video,
  Audio,
  Music,
  Lighting,
  Gaming,
  Productivity,
  Development,
  Utilities,
};

// "streaming", "video", ...
std::string_view as_str(PluginCategory category);

// The six descriptive fields both kinds share.
struct CommonMetadata {
  std::optional<std::string> title{};
  std::optional<std::string> description{};
  std::optional<std::string> author{};
  std::optional<std::string> license{};
  std::optional<std::string> homepage{};
  std::optional<std::string> repository{};

  friend bool operator==(const CommonMetadata&, const CommonMetadata&) = default;
};

struct PluginMetadata {
  // In enumeration order, without repeats.
  std::vector<PluginCategory> categories{};
  // Absent and empty differ: absent when the manifest has no list at all.
  std::optional<std::vector<Platform>> platforms{};
  std::optional<std::uint32_t> api_version{};
  CommonMetadata common{};
  std::optional<std::string> min_app_version{};

  static PluginMetadata from_manifest(const std::optional<JsonValue>& manifest);

  friend bool operator==(const PluginMetadata&, const PluginMetadata&) = default;
};

struct IconsetMetadata {
  CommonMetadata common{};
  std::optional<std::string> min_app_version{};
  std::optional<IconColorMode> color{};

  static IconsetMetadata from_manifest(const std::optional<JsonValue>& manifest);

  friend bool operator==(const IconsetMetadata&, const IconsetMetadata&) = default;
};

}  // namespace korvel::domain
