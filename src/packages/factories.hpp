#pragma once
// The package catalogs as the desktop set-up builds them, once, from the program's folders and the
// settings store that keeps the development links.

#include <filesystem>
#include <memory>

#include "domain/ports/settings_store.hpp"
#include "packages/iconset/catalog.hpp"
#include "packages/plugin/catalog.hpp"

namespace korvel::packages {

// Built-in plugins in <resources>/plugins, installed ones in <data>/plugins, the mounts of the
// development links in <data>/development-plugins. Reads and mounts at once: call it before the
// plugin runtime is built.
std::shared_ptr<plugin::PluginCatalog> make_plugin_catalog(const std::filesystem::path& resource_dir,
                                                           const std::filesystem::path& data_dir,
                                                           std::shared_ptr<domain::SettingsStore> settings);

// The user's iconsets in <data>/icons, the built-in ones in <resources>/iconsets.
std::shared_ptr<iconset::IconsetCatalog> make_iconset_catalog(const std::filesystem::path& resource_dir,
                                                              const std::filesystem::path& data_dir,
                                                              std::shared_ptr<domain::SettingsStore> settings);

}  // namespace korvel::packages
