#pragma once
// Development Links: a developer's own folder put into the plugin or iconset catalog under a package
// id, beside or in place of an installed package of that id.

#include <cstdint>
#include <optional>
#include <string>

#include "domain/enumerations.hpp"

namespace korvel::domain {

enum class DevelopmentLinkState : std::uint8_t { Active, Inactive, Broken };

// "active", "inactive", "broken"
std::string_view as_str(DevelopmentLinkState state);

// One link as the catalogs report it.
struct DevelopmentLinkView {
  PackageType kind = PackageType::Plugin;
  std::string package_id;
  std::string source_path;
  std::optional<std::string> built_path;  // plugin links only
  DevelopmentLinkState state = DevelopmentLinkState::Inactive;
  bool shadowing = false;
  bool installed = false;
  std::optional<std::string> error;

  friend bool operator==(const DevelopmentLinkView&, const DevelopmentLinkView&) = default;
};

// What a tool asks to link: a plugin (with its Built Plugin Folder) or an iconset.
struct DevelopmentLinkRequest {
  PackageType kind = PackageType::Plugin;
  std::string package_id;
  std::string source_path;
  std::string built_path;  // plugin links only; empty for an iconset

  friend bool operator==(const DevelopmentLinkRequest&, const DevelopmentLinkRequest&) = default;
};

}  // namespace korvel::domain
