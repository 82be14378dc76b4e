#pragma once
// The plugin development links kept under "developmentLinks" in the settings store. Nothing is
// cached: every load reads the store's current value.

#include <memory>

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

}  // namespace korvel::application::services
