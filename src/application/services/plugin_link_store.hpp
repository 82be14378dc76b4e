#pragma once
// The plugin and iconset development links kept under "developmentLinks" in the settings store.
// Nothing is cached: every load reads the store's current value.

#include <memory>

#include "domain/ports/iconset_link_store.hpp"
#include "domain/ports/plugin_link_store.hpp"
#include "domain/ports/settings_store.hpp"

namespace korvel::application::services {

class SettingsPluginLinkStore final : public domain::PluginLinkStore {
 public:
  explicit SettingsPluginLinkStore(std::shared_ptr<domain::SettingsStore> settings);

  std::vector<domain::PluginDevelopmentLinkRecord> load() const override;
  // Keeps the stored iconset links as they are.
  domain::Result<void> save(std::vector<domain::PluginDevelopmentLinkRecord> links) override;

 private:
  std::shared_ptr<domain::SettingsStore> settings_;
};

// The member "iconsets": objects with the strings "packageId" and "sourcePath". An element of any
// other shape is left out of a load with a warning.
class SettingsIconsetLinkStore final : public domain::IconsetLinkStore {
 public:
  explicit SettingsIconsetLinkStore(std::shared_ptr<domain::SettingsStore> settings);

  std::vector<domain::IconsetLinkRecord> load() const override;
  // Keeps the stored plugin links as they are.
  domain::Result<void> save(std::vector<domain::IconsetLinkRecord> links) override;

 private:
  std::shared_ptr<domain::SettingsStore> settings_;
};

}  // namespace korvel::application::services
