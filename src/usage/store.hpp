#pragma once
// The usage state kept between runs, under "analytics" in the settings store. Every change is a
// read-modify-write of the whole record under the store's update lock, so the reporter and the
// notice command changing different members at once never undo each other.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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
  // Stores a newly made analytics id at once, on the calling thread (the set-up's, which runs
  // before any runtime worker). Where that fails, the id is kept here and every later save writes
  // it along with its own change until one succeeds: the id made at a start stays the id of later
  // starts once any save of this run went through.
  domain::Result<void> store_new_id_now(std::string id);

 private:
  // The id that waits to be written.
  struct UnsavedId {
    std::mutex mutex;
    std::optional<std::string> id;
  };
  // One save on the calling thread: the change, with the id that waits to be written where there is
  // one, which once written waits no more.
  static domain::Result<void> write(domain::SettingsStore& settings, UnsavedId& unsaved, const AnalyticsChange& change);

  std::shared_ptr<domain::SettingsStore> settings_;
  boost::asio::any_io_executor blocking_;
  // Shared with the saves, which may still run on the blocking pool after the store is gone.
  std::shared_ptr<UnsavedId> unsaved_ = std::make_shared<UnsavedId>();
};

}  // namespace korvel::usage
