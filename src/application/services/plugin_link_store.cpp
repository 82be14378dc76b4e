#include "application/services/plugin_link_store.hpp"

#include <utility>

namespace korvel::application::services {

SettingsPluginLinkStore::SettingsPluginLinkStore(std::shared_ptr<domain::SettingsStore> settings)
    : settings_(std::move(settings)) {}

std::vector<domain::PluginDevelopmentLinkRecord> SettingsPluginLinkStore::load() const {
  auto record = settings_->read_development_links();
  if (!record) return {};
  return std::move(record->plugins);
}

domain::Result<void> SettingsPluginLinkStore::save(std::vector<domain::PluginDevelopmentLinkRecord> links) {
  return settings_->update_plugin_links(std::move(links));
}

}  // namespace korvel::application::services
