#pragma once
// The installed, built-in and linked packages as their catalogs describe them: the declarations of
// each plugin, the problems met while the plugin catalog was built, and the iconsets. Plain records;
// the catalogs fill them and the application hands them on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/development_link.hpp"
#include "domain/enumerations.hpp"
#include "domain/json_value.hpp"
#include "domain/manifest.hpp"

namespace korvel::domain {

// Where a package came from; "manual" only for iconsets put into the user folder by hand.
enum class PackageOrigin : std::uint8_t { BuiltIn, Installed, Linked, Manual };

// "built-in", "installed", "linked", "manual"
std::string_view as_str(PackageOrigin origin);

struct CatalogAction {
  // Label shown to the user.
  std::string name{};
  // The action id.
  std::string type{};
  std::vector<RawProduce> produces{};
  // Asset references ("<folder>/<path>"), present only when the file exists.
  std::optional<std::string> editor{};
  std::optional<std::string> icon{};
  // False exactly when the manifest's context is "item".
  bool standalone = false;

  friend bool operator==(const CatalogAction&, const CatalogAction&) = default;
};

struct CatalogSource {
  std::string key{};
  std::string name{};
  std::string type{};
  std::vector<RawSourceParam> params{};
  std::optional<JsonValue> operand{};
  // False exactly when the manifest's context is "item".
  bool standalone = false;
  // Resolved by asking the plugin (manifest resolve "query") rather than published by it.
  bool query = false;

  friend bool operator==(const CatalogSource&, const CatalogSource&) = default;
};

struct CatalogEvent {
  std::string type{};
  std::string name{};
  std::vector<RawEventField> fields{};

  friend bool operator==(const CatalogEvent&, const CatalogEvent&) = default;
};

// The plugin API version this build speaks.
inline constexpr std::uint32_t supported_plugin_api_version = 1;

struct CatalogPlugin {
  // The plugin id.
  std::string name{};
  std::string title{};
  std::string version{};
  std::string description{};
  std::vector<CatalogAction> actions{};
  std::vector<CatalogSource> sources{};
  std::vector<CatalogEvent> events{};
  // The plugin's folder name in its root; for a linked plugin the link's package id.
  std::string folder{};
  // The entry point as the manifest writes it.
  std::optional<std::string> main{};
  std::optional<std::string> icon{};
  std::optional<std::string> editor{};
  std::uint32_t api_version = supported_plugin_api_version;
  // The editor page is shown in the navigation rather than in the settings.
  bool navigation = false;
  PackageOrigin origin = PackageOrigin::BuiltIn;

  friend bool operator==(const CatalogPlugin&, const CatalogPlugin&) = default;
};

enum class PluginLoadErrorCode : std::uint8_t {
  InvalidJson,
  MissingField,
  UnsupportedApiVersion,
  DuplicateId,
  BuiltinIdShadowed,
  DevelopmentLinkBroken,
};

// "INVALID_JSON", "MISSING_FIELD", ...
std::string_view as_str(PluginLoadErrorCode code);

// A plugin that could not be loaded when the catalog was built.
struct PluginLoadError {
  // The plugin id, or the folder name where no id is known.
  std::string package{};
  std::string message{};
  PluginLoadErrorCode code = PluginLoadErrorCode::InvalidJson;

  friend bool operator==(const PluginLoadError&, const PluginLoadError&) = default;
};

// One known iconset with its description.
struct CatalogIconset {
  // The iconset id: its folder name, or the package id of its development link.
  std::string name{};
  std::string title{};
  // File names with extension, ascending by byte value.
  std::vector<std::string> icons{};
  std::optional<std::string> version{};
  IconColorMode color = IconColorMode::Original;
  PackageOrigin origin = PackageOrigin::Manual;

  friend bool operator==(const CatalogIconset&, const CatalogIconset&) = default;
};

}  // namespace korvel::domain
