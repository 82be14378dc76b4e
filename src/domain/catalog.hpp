#pragma once
// The installed, built-in and linked packages as their catalogs describe them: the declarations of
// each plugin, the problems met while the plugin catalog was built, the development links, and the
// iconsets. Plain records; the catalogs fill them and the application hands them on.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/development_link.hpp"
#include "domain/enumerations.hpp"
#include "domain/step.hpp"

namespace korvel::domain {

// A value that an action declares it produces, or a field that an event declares it carries: its
// key and its type text as the manifest wrote it ("string", "number", "boolean", or anything else).
struct DeclaredValue {
  std::string key{};
  std::string type{};

  friend bool operator==(const DeclaredValue&, const DeclaredValue&) = default;
};

struct CatalogAction {
  // The identifier by which the plugin names the action.
  std::string id{};
  PluginActionContext context = PluginActionContext::Item;
  std::vector<DeclaredValue> produces{};

  friend bool operator==(const CatalogAction&, const CatalogAction&) = default;
};

struct CatalogEvent {
  std::string type{};
  std::vector<DeclaredValue> fields{};

  friend bool operator==(const CatalogEvent&, const CatalogEvent&) = default;
};

struct CatalogSource {
  std::string key{};
  // Resolved on request rather than pushed by the plugin.
  bool query = false;
  // The manifest marks the source as answerable without the run's item.
  bool works_without_item = false;

  friend bool operator==(const CatalogSource&, const CatalogSource&) = default;
};

// Where a package came from; "manual" only for iconsets put into the user folder by hand.
enum class PackageOrigin : std::uint8_t { BuiltIn, Installed, Linked, Manual };

struct CatalogPlugin {
  std::string id{};
  std::vector<CatalogAction> actions{};
  std::vector<CatalogSource> sources{};
  std::vector<CatalogEvent> events{};
  // Keys the plugin answers option lists for.
  std::vector<std::string> options_sources{};
  PackageOrigin origin = PackageOrigin::BuiltIn;

  friend bool operator==(const CatalogPlugin&, const CatalogPlugin&) = default;
};

// A plugin folder that could not be loaded when the catalog was built.
struct PluginLoadError {
  std::string path{};
  std::string message{};

  friend bool operator==(const PluginLoadError&, const PluginLoadError&) = default;
};

// A request to link a folder as a package under development.
struct LinkRequest {
  std::string package_id{};
  std::string source_path{};
  PackageType type = PackageType::Plugin;
  std::optional<std::string> built_path{};

  friend bool operator==(const LinkRequest&, const LinkRequest&) = default;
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
