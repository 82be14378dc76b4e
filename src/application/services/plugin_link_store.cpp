/*
 * Carries development links between the settings store and the two link ports. Plugin records pass
 * through in both directions as they are. Iconset records are loose JSON in the store, so a load
 * checks each one and a save builds the objects anew. A save hands over exactly the list it was
 * given, without merging it with an earlier load.
 */
#include "application/services/plugin_link_store.hpp"

#include <utility>

#include "support/log/log.hpp"

namespace korvel::application::services {

SettingsPluginLinkStore::SettingsPluginLinkStore(std::shared_ptr<domain::SettingsStore> settings)
    : settings_(std::move(settings)) {}

std::vector<domain::PluginDevelopmentLinkRecord> SettingsPluginLinkStore::load() const {
  auto record = settings_->read_development_links();
  // A failed read gives an empty list, which a caller cannot tell from a store without links.
  if (!record) return {};
  return std::move(record->plugins);
}

domain::Result<void> SettingsPluginLinkStore::save(std::vector<domain::PluginDevelopmentLinkRecord> links) {
  return settings_->update_plugin_links(std::move(links));
}

SettingsIconsetLinkStore::SettingsIconsetLinkStore(std::shared_ptr<domain::SettingsStore> settings)
    : settings_(std::move(settings)) {}

std::vector<domain::IconsetLinkRecord> SettingsIconsetLinkStore::load() const {
  auto record = settings_->read_development_links();
  if (!record) return {};
  std::vector<domain::IconsetLinkRecord> out;
  out.reserve(record->iconsets.size());
  for (const auto& stored : record->iconsets) {
    const auto& value = stored.value;
    // For a value that is not an object both iterators become end(), so no member lookup is made
    // on, say, a number.
    const auto id = value.is_object() ? value.find("packageId") : value.end();
    const auto path = value.is_object() ? value.find("sourcePath") : value.end();
    // Each iterator is compared with end() before it is dereferenced. A record such as
    // {"packageId": "a", "sourcePath": 3} fails the last test and is skipped, while the records
    // after it are still read.
    if (!value.is_object() || id == value.end() || !id->is_string() || path == value.end() || !path->is_string()) {
      KLOG(warn, "application::services::plugin_link_store", "Unreadable iconset Development Link record skipped",
           {{"record", value.dump()}});
      continue;
    }
    out.push_back({id->get<std::string>(), path->get<std::string>()});
  }
  return out;
}

domain::Result<void> SettingsIconsetLinkStore::save(std::vector<domain::IconsetLinkRecord> links) {
  std::vector<domain::IconsetDevelopmentLinkRecord> stored;
  stored.reserve(links.size());
  for (auto& link : links) {
    // Starting from an empty object means that other members of a stored record, and records a
    // load skipped, are not in what a load followed by a save passes on.
    domain::JsonValue value = domain::JsonValue::object();
    value["packageId"] = std::move(link.package_id);
    value["sourcePath"] = std::move(link.source_path);
    stored.push_back({std::move(value)});
  }
  return settings_->update_iconset_links(std::move(stored));
}

}  // namespace korvel::application::services
