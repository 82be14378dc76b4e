#pragma once
// The settings file "store.json" in the data folder, entry by entry, and the small ports over it:
// the user's settings (with their defaults), the desktop's stored selection, the connection policy
// the server asks about, and the development links of both package kinds.
//
// A read never fails: an absent entry gives nothing, an unreadable one is logged and gives nothing,
// and so does a store that cannot be opened. A write saves the whole file, grouped with the writes
// that arrive while a save is under way (shell::KeyValueStore). The three read-modify-write updates
// (analytics, plugin links, iconset links) read the entry as the writes before them left it.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "desktop/settings.hpp"
#include "domain/ports/connection_policy.hpp"
#include "domain/ports/selection_port.hpp"
#include "domain/ports/settings_store.hpp"
#include "domain/result.hpp"
#include "shell/store.hpp"

namespace korvel::desktop::adapters {

inline constexpr std::string_view store_file_name = "store.json";
inline constexpr std::uint32_t store_schema_version = 1;

class DesktopSettingsStore final : public domain::SettingsStore {
 public:
  // The file is opened at its first use, and again after a failed opening.
  explicit DesktopSettingsStore(std::filesystem::path file);

  std::optional<SettingsRecord> read_settings() const;
  std::optional<domain::Selection> read_selection() const;
  std::optional<domain::AnalyticsRecord> read_analytics() const override;
  std::optional<domain::DevelopmentLinksRecord> read_development_links() const override;

  domain::Result<void> write_settings(const SettingsRecord& record);
  domain::Result<void> write_selection(const domain::Selection& record);
  domain::Result<void> write_development_links(domain::DevelopmentLinksRecord record) override;
  domain::Result<void> store_analytics(domain::AnalyticsRecord record) override;

  // Reads the stored analytics record (the default when absent or unreadable), changes it and
  // writes it back, all under the file's lock.
  domain::Result<void> write_analytics(const std::function<void(domain::AnalyticsRecord&)>& change) override;
  domain::Result<void> update_plugin_links(std::vector<domain::PluginDevelopmentLinkRecord> plugins) override;
  domain::Result<void> update_iconset_links(std::vector<domain::IconsetDevelopmentLinkRecord> iconsets) override;

  // A store that holds entries but no "version" equal to 1 was written by another schema: it is
  // cleared whole. Then "version" 1 is written, unless it was already there. Run once at set-up,
  // before anything else reads the store.
  domain::Result<void> check_schema_version();

  const std::filesystem::path& file() const noexcept { return file_; }

  // `write_selection` waited for without holding a thread: the change joins the next save of the
  // file; the first opening of the file runs on `blocking`.
  static boost::asio::awaitable<domain::Result<void>> write_selection_on(std::shared_ptr<DesktopSettingsStore> self,
                                                                         domain::Selection record,
                                                                         boost::asio::any_io_executor blocking);
  // The same with its place among the file's changes taken now, once the file is open (see
  // `KeyValueStore::set_async`); nothing while it is not open yet.
  std::optional<boost::asio::awaitable<domain::Result<void>>> start_selection_write(const domain::Selection& record);

 private:
  std::expected<std::shared_ptr<shell::KeyValueStore>, std::error_code> open() const;
  // The store when it is open already, without waiting for another thread that is opening it.
  std::shared_ptr<shell::KeyValueStore> opened_now() const;
  std::optional<StoreJson> entry(std::string_view key) const;
  template <class Record>
  std::optional<Record> read(std::string_view key, ReadResult<Record> (*reader)(const StoreJson&)) const;
  domain::Result<void> write(std::string_view key, StoreJson value);
  // What an update does with an entry it cannot read.
  enum class Unreadable : bool { keep, replace };
  // Reads the entry (the record's default when absent), changes it and writes it back, all under the
  // file's lock. An unreadable entry is either kept, failing the update, or counts as absent.
  template <class Record>
  domain::Result<void> update(std::string_view key, ReadResult<Record> (*reader)(const StoreJson&),
                              const std::function<void(Record&)>& change, Unreadable unreadable);
  domain::Result<void> update_links(const std::function<void(domain::DevelopmentLinksRecord&)>& change);

  std::filesystem::path file_;
  mutable std::mutex open_mutex_;
  mutable std::shared_ptr<shell::KeyValueStore> store_;
  // Set once store_ is, which then never changes: it is read without the lock from then on.
  mutable std::atomic<bool> opened_{false};
};

// The user's settings; the defaults (port 8723, connection policy "askFirst", tray off, analytics
// on) when none are stored or they cannot be read.
class SettingsPort {
 public:
  explicit SettingsPort(std::shared_ptr<DesktopSettingsStore> store) : store_(std::move(store)) {}
  SettingsRecord get() const { return store_->read_settings().value_or(SettingsRecord{}); }
  domain::Result<void> set(const SettingsRecord& record) { return store_->write_settings(record); }

 private:
  std::shared_ptr<DesktopSettingsStore> store_;
};

// A save writes and flushes the whole settings file, grouped with the other writes of the file that
// arrive while a save is under way; the caller waits without holding a thread. `blocking` opens
// the file, when the first save finds it not open yet.
class StoredSelection final : public domain::SelectionPort {
 public:
  StoredSelection(std::shared_ptr<DesktopSettingsStore> store, boost::asio::any_io_executor blocking)
      : store_(std::move(store)), blocking_(std::move(blocking)) {}
  domain::Selection load() override { return store_->read_selection().value_or(domain::Selection{}); }
  boost::asio::awaitable<domain::Result<void>> save(domain::Selection selection) override;
  std::optional<boost::asio::awaitable<domain::Result<void>>> start_save(const domain::Selection& selection) override {
    return store_->start_selection_write(selection);
  }

 private:
  std::shared_ptr<DesktopSettingsStore> store_;
  boost::asio::any_io_executor blocking_;
};

// Read at every new device, so a change of the setting counts at once.
class StoredConnectionPolicy final : public domain::ConnectionPolicySetting {
 public:
  explicit StoredConnectionPolicy(std::shared_ptr<const SettingsPort> settings) : settings_(std::move(settings)) {}
  domain::ConnectionPolicyRecord connection_policy() const override {
    return settings_->get().server.connection_policy;
  }

 private:
  std::shared_ptr<const SettingsPort> settings_;
};

}  // namespace korvel::desktop::adapters
