/*
 * Gives the usage code its load and save by passing both to the shared settings store, with no
 * copy of the record kept here.
 */
#include "desktop/adapters/usage/store.hpp"

#include <utility>

#include "domain/ports/settings_store.hpp"
#include "support/log/log.hpp"

namespace korvel::desktop::adapters::usage {

SettingsUsageStateStore::SettingsUsageStateStore(std::shared_ptr<domain::SettingsStore> settings)
    : settings_(std::move(settings)) {}

domain::AnalyticsRecord SettingsUsageStateStore::load() const {
  // The default is only returned, not written back.
  return settings_->read_analytics().value_or(domain::AnalyticsRecord{});
}

domain::Result<void> SettingsUsageStateStore::save(const AnalyticsChange& change) {
  // The change should set single members: assigning a whole record loaded earlier would undo what
  // others saved since.
  auto saved = settings_->write_analytics(change);
  if (!saved) {
    KLOG(warn, "desktop_lib::adapters::usage::store", "Failed to save the Usage Analytics state",
         {{"error", saved.error().to_string()}});
  }
  return saved;
}

}  // namespace korvel::desktop::adapters::usage
