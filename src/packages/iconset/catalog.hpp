#pragma once
// The iconset catalog: the built-in iconsets of the resource folder, the user's iconsets folder
// (marketplace installations and folders put there by hand) and the iconset development links. It
// keeps no cache: every call reads the folders. Icon contents are never checked here; validation
// applies to links and to packages being installed.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/ports/iconset_catalog.hpp"
#include "domain/ports/iconset_link_store.hpp"
#include "packages/iconset/links.hpp"
#include "packages/manifest/manifest_reader.hpp"

namespace korvel::packages::iconset {

enum class IconsetRoot : std::uint8_t { User, BuiltIn };

// The manifest of an iconset folder: nothing when there is no manifest.json file, else the manifest
// or "cannot read <path>: <error>" / "invalid manifest.json: <message>".
std::expected<std::optional<manifest::IconsetManifest>, std::string> read_iconset_manifest(
    const std::filesystem::path& folder);

// Whether the folder holds a marketplace iconset: its manifest declares type "iconset" and a version.
bool declares_iconset_type(const std::filesystem::path& folder);

// The iconset folder names directly in `root`, ascending; an absent root gives none.
domain::Result<std::set<std::string>> scan_iconset_root(const std::filesystem::path& root);

// A supported icon extension ("svg", "png", "jpg", "gif", "webp", "jpeg") in any ASCII case.
bool has_icon_extension(std::string_view file_name);

class IconsetCatalog final : public domain::IconsetCatalog {
 public:
  IconsetCatalog(std::filesystem::path user_folder, std::filesystem::path builtin_folder,
                 std::shared_ptr<domain::IconsetLinkStore> link_store);

  domain::Result<std::vector<domain::CatalogIconset>> iconsets() const override;
  domain::Result<std::optional<domain::CatalogIconset>> icons(std::string_view iconset) const override;
  domain::Result<std::optional<std::filesystem::path>> icon_path(std::string_view iconset,
                                                                 std::string_view icon) const override;
  domain::Result<std::vector<domain::DevelopmentLinkView>> development_links() const override;
  domain::Result<domain::DevelopmentLinkView> link(domain::IconsetLinkRecord record) override;
  domain::Result<domain::DevelopmentLinkView> unlink(std::string_view package_id) override;

  // The folder of the iconset in the user folder (first) or the built-in folder, and which it was.
  std::optional<std::pair<std::filesystem::path, IconsetRoot>> locate(std::string_view name) const;
  // The view with `installed` (an iconset folder of that id declares the type) and `shadowing`.
  domain::DevelopmentLinkView annotate(domain::DevelopmentLinkView view) const;

  const std::filesystem::path& user_folder() const { return user_folder_; }

 private:
  const std::filesystem::path user_folder_;
  const std::filesystem::path builtin_folder_;
  IconsetLinks links_;
};

}  // namespace korvel::packages::iconset
