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

domain::Result<void> SettingsUsageStateStore::save_now(const AnalyticsChange& change) {
  return logged(settings_->write_analytics(change));
}

boost::asio::awaitable<domain::Result<void>> SettingsUsageStateStore::save(AnalyticsChange change) {
  std::function<domain::Result<void>()> write = [settings = settings_, change = std::move(change)] {
    return settings->write_analytics(change);
  };
  auto saved = co_await domain::run_blocking_result(blocking_, std::move(write));
  co_return logged(std::move(saved));
}

}  // namespace korvel::usage
