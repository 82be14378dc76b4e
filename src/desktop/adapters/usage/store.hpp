#pragma once
// The usage state kept between runs, under "analytics" in the settings store. Every change is a
// read-modify-write of the whole record under the store's update lock, so the reporter and the
// notice command changing different members at once never undo each other.

#include <functional>
#include <memory>

#include "domain/result.hpp"
#include "domain/usage_record.hpp"

namespace korvel::domain {
class SettingsStore;
}

namespace korvel::desktop::adapters::usage {

using AnalyticsChange = std::function<void(domain::AnalyticsRecord&)>;

class UsageStateStore {
 public:
  virtual ~UsageStateStore() = default;

  // The stored record, or the default one when nothing readable is stored.
  virtual domain::AnalyticsRecord load() const = 0;
  // A failure is logged ("Failed to save the Usage Analytics state") and given back; the usage
  // code goes on without it, a command tells it.
  virtual domain::Result<void> save(const AnalyticsChange& change) = 0;
};

class SettingsUsageStateStore final : public UsageStateStore {
 public:
  explicit SettingsUsageStateStore(std::shared_ptr<domain::SettingsStore> settings);

  domain::AnalyticsRecord load() const override;
  domain::Result<void> save(const AnalyticsChange& change) override;

 private:
  std::shared_ptr<domain::SettingsStore> settings_;
};

}  // namespace korvel::desktop::adapters::usage
