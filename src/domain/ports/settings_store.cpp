/*
 * Replaces one part of a stored record by reading the whole record, changing that copy and writing
 * it back, all under one mutex shared by every store object that uses these versions. If nothing
 * was read, an empty record is the starting point.
 */
#include "domain/ports/settings_store.hpp"

#include <mutex>

namespace korvel::domain {

namespace {

std::mutex& update_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

Result<void> SettingsStore::update_plugin_links(std::vector<PluginDevelopmentLinkRecord> plugins) {
  std::lock_guard hold(update_lock());
  DevelopmentLinksRecord record = read_development_links().value_or(DevelopmentLinksRecord{});
  record.plugins = std::move(plugins);
  return write_development_links(std::move(record));
}

Result<void> SettingsStore::update_iconset_links(std::vector<IconsetDevelopmentLinkRecord> iconsets) {
  std::lock_guard hold(update_lock());
  DevelopmentLinksRecord record = read_development_links().value_or(DevelopmentLinksRecord{});
  record.iconsets = std::move(iconsets);
  return write_development_links(std::move(record));
}

Result<void> SettingsStore::write_analytics(const std::function<void(AnalyticsRecord&)>& change) {
  std::lock_guard hold(update_lock());
  AnalyticsRecord record = read_analytics().value_or(AnalyticsRecord{});
  // Runs with the lock held, so `change` must not call these updates itself: the mutex is not
  // recursive.
  change(record);
  return store_analytics(std::move(record));
}

}  // namespace korvel::domain
