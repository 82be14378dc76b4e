/*
 * Loads and saves the analytics record through the settings store. Both the immediate save of a
 * new id and the later saves on the pool go through `write`, which adds the id still waiting to be
 * stored. They share that id under its own mutex.
 */
#include "usage/store.hpp"

#include <utility>

#include "domain/blocking.hpp"
#include "domain/ports/settings_store.hpp"
#include "support/log/log.hpp"

namespace korvel::usage {

namespace {

constexpr std::string_view usage_store_log = "desktop_lib::adapters::usage::store";

domain::Result<void> logged(domain::Result<void> saved) {
  if (!saved) {
    KLOG(warn, usage_store_log, "Failed to save the Usage Analytics state", {{"error", saved.error().to_string()}});
  }
  return saved;
}

}  // namespace

SettingsUsageStateStore::SettingsUsageStateStore(std::shared_ptr<domain::SettingsStore> settings,
                                                 boost::asio::any_io_executor blocking)
    : settings_(std::move(settings)), blocking_(std::move(blocking)) {}

domain::AnalyticsRecord SettingsUsageStateStore::load() const {
  return settings_->read_analytics().value_or(domain::AnalyticsRecord{});
}

domain::Result<void> SettingsUsageStateStore::write(domain::SettingsStore& settings, UnsavedId& unsaved,
                                                    const AnalyticsChange& change) {
  std::optional<std::string> id;
  {
    // Copied out so that the mutex is not held during the settings write.
    std::lock_guard lock(unsaved.mutex);
    id = unsaved.id;
  }
  auto saved = settings.write_analytics([&](domain::AnalyticsRecord& record) {
    // Set before the change runs, so a change that sets the id itself has the last word.
    if (id) record.analytics_id = *id;
    change(record);
  });
  if (saved && id) {
    std::lock_guard lock(unsaved.mutex);
    // Cleared only if it is still the id just written: one put there during the write keeps
    // waiting for the next save.
    if (unsaved.id == id) unsaved.id.reset();
  }
  return saved;
}

domain::Result<void> SettingsUsageStateStore::store_new_id_now(std::string id) {
  {
    std::lock_guard lock(unsaved_->mutex);
    unsaved_->id = std::move(id);
  }
  // The change is empty because `write` adds the id itself.
  return logged(write(*settings_, *unsaved_, [](domain::AnalyticsRecord&) {}));
}

boost::asio::awaitable<domain::Result<void>> SettingsUsageStateStore::save(AnalyticsChange change) {
  std::function<domain::Result<void>()> work = [settings = settings_, unsaved = unsaved_, change = std::move(change)] {
    return write(*settings, *unsaved, change);
  };
  auto saved = co_await domain::run_blocking_result(blocking_, std::move(work));
  co_return logged(std::move(saved));
}

}  // namespace korvel::usage
