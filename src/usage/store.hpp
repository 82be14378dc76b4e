#pragma once
// The usage state kept between runs, under "analytics" in the settings store. Every change is a
// read-modify-write of the whole record under the store's update lock, so the reporter and the
// notice command changing different members at once never undo each other.

#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "domain/result.hpp"
#include "domain/usage_record.hpp"

namespace korvel::domain {
class SettingsStore;
}

namespace korvel::usage {

using AnalyticsChange = std::function<void(domain::AnalyticsRecord&)>;

class UsageStateStore {
 public:
  virtual ~UsageStateStore() = default;

  // The stored record, or the default one when nothing readable is stored.
  virtual domain::AnalyticsRecord load() const = 0;
  // A save writes and flushes the settings file, so it runs on the blocking pool; the change is
  // called there and owns what it touches. A failure is logged ("Failed to save the Usage
  // Analytics state") and given back; the usage code goes on without it, a command tells it.
  virtual boost::asio::awaitable<domain::Result<void>> save(AnalyticsChange change) = 0;
};

class SettingsUsageStateStore final : public UsageStateStore {
 public:
  SettingsUsageStateStore(std::shared_ptr<domain::SettingsStore> settings, boost::asio::any_io_executor blocking);

  domain::AnalyticsRecord load() const override;
  boost::asio::awaitable<domain::Result<void>> save(AnalyticsChange change) override;
  // The same save on the calling thread, for the set-up, which runs before any runtime worker.
  domain::Result<void> save_now(const AnalyticsChange& change);

 private:
  std::shared_ptr<domain::SettingsStore> settings_;
  boost::asio::any_io_executor blocking_;
};

}  // namespace korvel::usage
