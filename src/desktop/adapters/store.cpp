/*
 * Keeps the desktop's settings in one JSON file, entry by entry, through a key-value store that is
 * opened on first use and then shared. A read goes through entry and read, which turn the JSON
 * into a typed record or give nothing. A write either replaces a whole entry or, through update,
 * changes the stored record in place. The selection can also be written from a coroutine, which
 * needs to know without waiting whether the store is open. check_schema_version belongs before the
 * other calls, since it may empty the file.
 */
#include "desktop/adapters/store.hpp"

#include <fmt/format.h>

#include "domain/blocking.hpp"
#include "support/log/log.hpp"

namespace korvel::desktop::adapters {

namespace {

constexpr std::string_view store_log = "desktop_lib::adapters::store";
// The read, the blocking write and both asynchronous writes of the selection must agree on this
// key.
constexpr std::string_view selection_key = "selection";

domain::DomainError store_error(std::error_code error) { return domain::DomainError::infrastructure(error); }

void warn_unreadable(std::string_view key, const std::string& why) {
  KLOG(warn, store_log, fmt::format("Ignoring unreadable `{}` in {}: {}", key, store_file_name, why));
}

void warn_open_failed(std::error_code error) {
  KLOG(warn, store_log, "Failed to open store for read: " + error.message());
}

// What a store write waited for comes to: its error, or what it threw, as the work on the pool
// would give it.
boost::asio::awaitable<domain::Result<void>> stored(boost::asio::awaitable<std::error_code> write) {
  std::error_code failed;
  try {
    failed = co_await std::move(write);
  } catch (const std::exception& error) {
    // A thrown std::exception becomes an ordinary error result, so that whoever awaits the write
    // has one kind of failure to handle.
    co_return std::unexpected(domain::DomainError::infrastructure(error));
  }
  if (failed) co_return std::unexpected(store_error(failed));
  co_return domain::Result<void>{};
}

}  // namespace

DesktopSettingsStore::DesktopSettingsStore(std::filesystem::path file) : file_(std::move(file)) {}

std::expected<std::shared_ptr<shell::KeyValueStore>, std::error_code> DesktopSettingsStore::open() const {
  // Held through the opening itself, so two threads that arrive together open the file once and
  // share the same store.
  std::lock_guard lock(open_mutex_);
  if (store_) return store_;
  auto opened = shell::KeyValueStore::open(file_);
  // store_ stays empty after a failure, which is what makes the next call try again.
  if (!opened) return std::unexpected(opened.error());
  store_ = *opened;
  // Must come after the assignment to store_: a thread that sees true here through its acquire
  // load then also sees the finished pointer, which it copies without the lock.
  opened_.store(true, std::memory_order_release);
  return store_;
}

std::shared_ptr<shell::KeyValueStore> DesktopSettingsStore::opened_now() const {
  // Without this, a reader that holds the lock a moment would make an open store look closed.
  if (opened_.load(std::memory_order_acquire)) return store_;
  const std::unique_lock lock(open_mutex_, std::try_to_lock);
  // Another thread has the lock and may be in the middle of opening the file. The caller gets null
  // at once, as if the store were closed, and is not held up by that work.
  if (!lock.owns_lock()) return nullptr;
  return store_;
}

std::optional<StoreJson> DesktopSettingsStore::entry(std::string_view key) const {
  auto store = open();
  if (!store) {
    warn_open_failed(store.error());
    return std::nullopt;
  }
  return (*store)->get(key);
}

template <class Record>
std::optional<Record> DesktopSettingsStore::read(std::string_view key,
                                                 ReadResult<Record> (*reader)(const StoreJson&)) const {
  // Nothing comes back both for an absent entry and for a store that could not be opened; entry
  // has already logged the second case.
  std::optional<StoreJson> value = entry(key);
  if (!value) return std::nullopt;
  ReadResult<Record> record = reader(*value);
  if (!record) {
    warn_unreadable(key, record.error());
    return std::nullopt;
  }
  return std::move(*record);
}

std::optional<SettingsRecord> DesktopSettingsStore::read_settings() const {
  return read<SettingsRecord>("settings", read_settings_record);
}
std::optional<domain::Selection> DesktopSettingsStore::read_selection() const {
  return read<domain::Selection>(selection_key, read_selection_record);
}
std::optional<domain::AnalyticsRecord> DesktopSettingsStore::read_analytics() const {
  return read<domain::AnalyticsRecord>("analytics", read_analytics_record);
}
std::optional<domain::DevelopmentLinksRecord> DesktopSettingsStore::read_development_links() const {
  return read<domain::DevelopmentLinksRecord>("developmentLinks", read_development_links_record);
}

// Replaces the entry without looking at what was stored. A change that depends on the old value
// belongs in update, where no other write can come in between.
domain::Result<void> DesktopSettingsStore::write(std::string_view key, StoreJson value) {
  auto store = open();
  if (!store) return std::unexpected(store_error(store.error()));
  if (std::error_code failed = (*store)->set(key, std::move(value))) return std::unexpected(store_error(failed));
  return {};
}

domain::Result<void> DesktopSettingsStore::write_settings(const SettingsRecord& record) {
  return write("settings", to_json(record));
}
domain::Result<void> DesktopSettingsStore::write_selection(const domain::Selection& record) {
  return write(selection_key, to_json(record));
}
domain::Result<void> DesktopSettingsStore::write_development_links(domain::DevelopmentLinksRecord record) {
  return write("developmentLinks", to_json(record));
}
domain::Result<void> DesktopSettingsStore::store_analytics(domain::AnalyticsRecord record) {
  return write("analytics", to_json(record));
}

template <class Record>
domain::Result<void> DesktopSettingsStore::update(std::string_view key, ReadResult<Record> (*reader)(const StoreJson&),
                                                  const std::function<void(Record&)>& change,
                                                  Unreadable if_unreadable) {
  auto store = open();
  if (!store) return std::unexpected(store_error(store.error()));
  // Carries the refusal out of the callback. The callback itself reports no error in that case, so
  // without this variable a kept entry would look like a successful update.
  std::optional<std::string> unreadable;
  const std::error_code failed = (*store)->update([&](StoreJson& object) {
    // Starts as the default record, which is what the change is applied to when the entry is
    // absent or is unreadable and may be replaced.
    Record record{};
    if (auto it = object.find(key); it != object.end()) {
      ReadResult<Record> stored = reader(*it);
      if (stored) {
        record = std::move(*stored);
      } else {
        warn_unreadable(key, stored.error());
        if (if_unreadable == Unreadable::keep) {
          unreadable = stored.error();
          // Returns before the change is applied, so the object keeps the unreadable entry exactly
          // as it was.
          return std::error_code{};
        }
      }
    }
    change(record);
    object[std::string(key)] = to_json(record);
    return std::error_code{};
  });
  if (failed) return std::unexpected(store_error(failed));
  if (unreadable) {
    return std::unexpected(domain::DomainError::infrastructure(
        fmt::format("the stored `{}` cannot be read and was left unchanged: {}", key, *unreadable)));
  }
  return {};
}

domain::Result<void> DesktopSettingsStore::write_analytics(
    const std::function<void(domain::AnalyticsRecord&)>& change) {
  // The usage state holds nothing the user made: a complete default record goes over one that
  // cannot be read, which would otherwise refuse every change for good.
  return update<domain::AnalyticsRecord>("analytics", read_analytics_record, change, Unreadable::replace);
}

domain::Result<void> DesktopSettingsStore::update_links(
    const std::function<void(domain::DevelopmentLinksRecord&)>& change) {
  // Links that cannot be read are left as they are: writing the changed defaults over them would
  // lose every other link they held.
  return update<domain::DevelopmentLinksRecord>("developmentLinks", read_development_links_record, change,
                                                Unreadable::keep);
}

domain::Result<void> DesktopSettingsStore::update_plugin_links(std::vector<domain::PluginDevelopmentLinkRecord> plugins) {
  // Only the plugin list is replaced. The iconset links come from the record just read inside the
  // update, so a change made to them earlier is kept.
  return update_links([&](domain::DevelopmentLinksRecord& record) { record.plugins = std::move(plugins); });
}

domain::Result<void> DesktopSettingsStore::update_iconset_links(
    std::vector<domain::IconsetDevelopmentLinkRecord> iconsets) {
  return update_links([&](domain::DevelopmentLinksRecord& record) { record.iconsets = std::move(iconsets); });
}

domain::Result<void> DesktopSettingsStore::check_schema_version() {
  // Only a version that can be read and equals the current one ends the check here. A failed
  // opening, an absent version, an unreadable one and a different number all go on to the rewrite
  // below.
  if (auto store = open(); !store) {
    warn_open_failed(store.error());
  } else if (std::optional<StoreJson> version = (*store)->get("version")) {
    ReadResult<std::uint32_t> number = read_schema_version(*version);
    if (!number) {
      warn_unreadable("version", number.error());
    } else if (*number == store_schema_version) {
      return {};
    }
  }
  // Tries the opening again if it failed above; this time a failure is returned to the caller.
  auto store = open();
  if (!store) return std::unexpected(store_error(store.error()));
  const std::error_code failed = (*store)->update([](StoreJson& object) {
    // An empty object is a new store and gets its version without a warning. One that holds
    // settings but no version, or version 2, ends up as just {"version": 1}.
    if (!object.empty()) {
      KLOG(warn, store_log,
           fmt::format("Clearing {}: it was not written in version {}", store_file_name, store_schema_version));
      object = StoreJson::object();
    }
    // Set after the clearing, which would otherwise remove it again.
    object["version"] = store_schema_version;
    return std::error_code{};
  });
  if (failed) return std::unexpected(store_error(failed));
  return {};
}

// Static, with the store passed as a shared pointer: the coroutine's frame then owns it for as
// long as the write is waited for, whatever the caller lets go of.
boost::asio::awaitable<domain::Result<void>> DesktopSettingsStore::write_selection_on(
    std::shared_ptr<DesktopSettingsStore> self, domain::Selection record, boost::asio::any_io_executor blocking) {
  // Must not block, as this runs on the thread of the awaiting coroutine; open could wait there
  // for the lock or for the file.
  std::shared_ptr<shell::KeyValueStore> store = self->opened_now();
  if (!store) {
    // Opening reads the file: the first write is done whole on the pool.
    std::function<domain::Result<void>()> write = [self, record] { return self->write_selection(record); };
    co_return co_await domain::run_blocking_result(std::move(blocking), std::move(write));
  }
  co_return co_await stored(store->set_async(std::string(selection_key), to_json(record)));
}

// An ordinary function and not a coroutine, because a Boost.Asio awaitable does not run its body
// until it is awaited. Here set_async is called before the function returns, and only the wait for
// its result is left to the awaitable handed back.
std::optional<boost::asio::awaitable<domain::Result<void>>> DesktopSettingsStore::start_selection_write(
    const domain::Selection& record) {
  std::shared_ptr<shell::KeyValueStore> store = opened_now();
  // Nothing tells the caller that no write was started, so the selection still has to be saved
  // another way, such as write_selection_on.
  if (!store) return std::nullopt;
  return stored(store->set_async(std::string(selection_key), to_json(record)));
}

boost::asio::awaitable<domain::Result<void>> StoredSelection::save(domain::Selection selection) {
  co_return co_await DesktopSettingsStore::write_selection_on(store_, selection, blocking_);
}

}  // namespace korvel::desktop::adapters
