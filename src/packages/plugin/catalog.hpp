#pragma once
// The plugin catalog: the built-in plugins of the resource folder, the installed plugins of the data
// folder and the development links, each read from its manifest.json, with the problems met while
// reading them and the state of every link. Built from disk once and rebuilt whole by `refresh`;
// queries answer from memory. Every active link is mounted in the mount folder as a directory link
// named by its package id, where the plugin runtime looks first for a plugin's files.

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/catalog.hpp"
#include "domain/ports/plugin_catalog.hpp"
#include "domain/ports/plugin_link_store.hpp"

namespace korvel::packages::plugin {

// The id no installed plugin and no link may take.
inline constexpr std::string_view reserved_plugin_id = "system";

// One plugin folder whose manifest could be read.
struct ScannedPlugin {
  // The folder's name in its root.
  std::string folder{};
  domain::RawManifest manifest{};
  domain::PackageOrigin origin = domain::PackageOrigin::BuiltIn;
};

using ScanResult = std::variant<ScannedPlugin, domain::PluginLoadError>;

// The plugin folders of `root` in name order. A folder without a readable UTF-8 manifest.json is
// passed over silently; a missing root gives nothing.
std::vector<ScanResult> scan_plugin_root(const std::filesystem::path& root, domain::PackageOrigin origin);

// The development links by package id.
using LinkMap = std::map<std::string, domain::PluginDevelopmentLinkRecord, std::less<>>;

struct CatalogBuild {
  std::vector<domain::CatalogPlugin> entries{};
  std::vector<domain::PluginLoadError> errors{};
  // Ascending by package id.
  std::vector<domain::DevelopmentLinkView> views{};
};

CatalogBuild build_plugin_catalog(const std::filesystem::path& builtin_root, const std::filesystem::path& user_root,
                                  const LinkMap& links);

domain::CatalogPlugin convert_manifest(const std::filesystem::path& plugin_folder, std::string folder_text,
                                       domain::RawManifest manifest, domain::PackageOrigin origin);

// "<folder text>/<asset>" when the asset names an existing regular file inside the plugin folder.
std::optional<std::string> asset_url(const std::filesystem::path& plugin_folder, std::string_view folder_text,
                                     const std::optional<std::string>& asset);

// The manifest of a Built Plugin Folder when the folder, its manifest, its apiVersion and every asset
// it names are sound; otherwise the reason.
std::expected<domain::RawManifest, std::string> check_built_assets(const std::filesystem::path& folder);

class PluginCatalog final : public domain::PluginCatalog {
 public:
  // Loads the stored links (ids that are no valid package id are dropped with a warning), builds and
  // mounts. Never fails: problems become load errors, link states and warnings.
  static std::shared_ptr<PluginCatalog> create(std::filesystem::path builtin_root, std::filesystem::path user_root,
                                               std::filesystem::path mount_folder,
                                               std::shared_ptr<domain::PluginLinkStore> link_store);

  domain::Result<std::vector<domain::CatalogPlugin>> plugins() const override;
  domain::Result<std::shared_ptr<const std::vector<domain::CatalogPlugin>>> snapshot() const override;
  std::vector<domain::PluginLoadError> load_errors() const override;
  domain::Result<std::vector<domain::DevelopmentLinkView>> development_links() const override;
  domain::Result<domain::DevelopmentLinkView> link(domain::PluginDevelopmentLinkRecord record) override;
  domain::Result<domain::DevelopmentLinkView> unlink(std::string_view package_id) override;

  // Rebuilds from disk and the links in memory, swaps the result in, and mounts. Link, unlink and
  // refresh run one at a time, so no change is saved or swapped over by an older one.
  void refresh();

  const std::filesystem::path& builtin_root() const { return builtin_root_; }
  const std::filesystem::path& user_root() const { return user_root_; }
  const std::filesystem::path& mount_folder() const { return mount_folder_; }

  PluginCatalog(std::filesystem::path builtin_root, std::filesystem::path user_root,
                std::filesystem::path mount_folder, std::shared_ptr<domain::PluginLinkStore> link_store);

 private:
  void refresh_locked();
  void mount_development_links();
  domain::Result<void> save_links();

  const std::filesystem::path builtin_root_{};
  const std::filesystem::path user_root_{};
  const std::filesystem::path mount_folder_{};
  const std::shared_ptr<domain::PluginLinkStore> link_store_{};

  std::mutex changes_{};

  mutable std::shared_mutex state_lock_;
  std::shared_ptr<const std::vector<domain::CatalogPlugin>> entries_{};
  std::vector<domain::PluginLoadError> errors_{};

  mutable std::shared_mutex links_lock_;
  LinkMap links_;

  mutable std::shared_mutex views_lock_;
  std::vector<domain::DevelopmentLinkView> views_{};
};

}  // namespace korvel::packages::plugin
