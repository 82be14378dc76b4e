#pragma once
// Development Links: a developer's own folder put into the plugin or iconset catalog under a package
// id, beside or in place of an installed package of that id.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/enumerations.hpp"

namespace korvel::domain {

enum class DevelopmentLinkState : std::uint8_t { Active, Inactive, Broken };

// "active", "inactive", "broken"
std::string_view as_str(DevelopmentLinkState state);

// One link as the catalogs report it.
struct DevelopmentLinkView {
  PackageType kind = PackageType::Plugin;
  std::string package_id{};
  std::string source_path{};
  std::optional<std::string> built_path{};  // plugin links only
  DevelopmentLinkState state = DevelopmentLinkState::Inactive;
  bool shadowing = false;
  bool installed = false;
  std::optional<std::string> error{};

  friend bool operator==(const DevelopmentLinkView&, const DevelopmentLinkView&) = default;
};

// A package id becomes a folder name: it must be one plain path component, not empty, not "." or
// "..", without "/" or a backslash, and without a drive prefix ("C:"), whatever system runs the program.
bool is_valid_package_id(std::string_view id);

// Why an id was refused by is_valid_package_id.
inline constexpr std::string_view invalid_package_id_text = "package id must be a single non-empty path component";

// One stored iconset development link.
struct IconsetLinkRecord {
  std::string package_id{};
  // The canonical absolute path of the iconset's source folder.
  std::string source_path{};

  friend bool operator==(const IconsetLinkRecord&, const IconsetLinkRecord&) = default;
};

// What a tool asks to link: a plugin (with its Built Plugin Folder) or an iconset.
struct DevelopmentLinkRequest {
  PackageType kind = PackageType::Plugin;
  std::string package_id{};
  std::string source_path{};
  std::string built_path{};  // plugin links only; empty for an iconset

  friend bool operator==(const DevelopmentLinkRequest&, const DevelopmentLinkRequest&) = default;
};

}  // namespace korvel::domain
