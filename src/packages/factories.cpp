/*
 * Builds the two package catalogs by deriving their folders from the resource and data directories
 * and wrapping the settings store, held by shared pointer, in a link store of the matching kind.
 */
#include "packages/factories.hpp"

#include <utility>

#include "application/services/plugin_link_store.hpp"

namespace korvel::packages {

std::shared_ptr<plugin::PluginCatalog> make_plugin_catalog(const std::filesystem::path& resource_dir,
                                                           const std::filesystem::path& data_dir,
                                                           std::shared_ptr<domain::SettingsStore> settings) {
  return plugin::PluginCatalog::create(resource_dir / "plugins", data_dir / "plugins", data_dir / "development-plugins",
                                       std::make_shared<application::services::SettingsPluginLinkStore>(std::move(settings)));
}

std::shared_ptr<iconset::IconsetCatalog> make_iconset_catalog(const std::filesystem::path& resource_dir,
                                                              const std::filesystem::path& data_dir,
                                                              std::shared_ptr<domain::SettingsStore> settings) {
  // The user folder goes first here, whereas the plugin catalog takes its resource folder first.
  // Both are paths, so swapped arguments would compile and let built-in iconsets win over the
  // user's.
  return std::make_shared<iconset::IconsetCatalog>(
      data_dir / "icons", resource_dir / "iconsets",
      std::make_shared<application::services::SettingsIconsetLinkStore>(std::move(settings)));
}

}  // namespace korvel::packages
