/*
 * Builds the surroundings in which deck commands are tested: a real database and service
 * container, with fakes for the ports that reach outside. `SetUp` opens the database, hands the
 * fakes to `AppServices::create` and puts the result into the harness state. Tests fill the tables
 * with `seed`, set the presence or the selection through the shared members, and read
 * announcements and usage events back. Those four fakes lock a mutex, so that a test can look at
 * them while services run on other threads.
 */
#pragma once
// A temp database with the real migrations and the real service container behind invoke_dispatch,
// with a recording announcer, a settable presence and the selection in memory.

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "app_services/app_services.hpp"
#include "desktop/adapters/audio.hpp"
#include "domain/ports/keyboard_port.hpp"
#include "domain/ports/plugin_action_port.hpp"
#include "domain/ports/plugin_catalog.hpp"
#include "domain/ports/usage_port.hpp"
#include "domain/ports/client_presence.hpp"
#include "domain/ports/event_broadcaster.hpp"
#include "domain/ports/selection_port.hpp"
#include "harness.hpp"
#include "persistence/pool.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::desktop::commands::test {

// Every announcement as one line: "clients changed", "profile changed 3", "client deleted c1".
class Announcements final : public domain::EventBroadcaster {
 public:
  // These are coroutines, and an awaitable runs nothing until it is awaited: a line is added when
  // the caller awaits the announcement, not when it makes the call.
  boost::asio::awaitable<domain::Result<void>> item_state_changed(const domain::Item&) override { co_return add("item state"); }
  boost::asio::awaitable<domain::Result<void>> item_deleted(std::uint32_t, std::uint32_t, std::uint32_t) override {
    co_return add("item deleted");
  }
  boost::asio::awaitable<domain::Result<void>> clients_changed() override { co_return add("clients changed"); }
  boost::asio::awaitable<domain::Result<void>> profile_changed(std::uint32_t id) override {
    co_return add("profile changed " + std::to_string(id));
  }
  boost::asio::awaitable<domain::Result<void>> current_state_changed(std::string uuid) override {
    co_return add("current state " + uuid);
  }
  boost::asio::awaitable<domain::Result<void>> client_deleted(std::string uuid) override {
    co_return add("client deleted " + uuid);
  }
  boost::asio::awaitable<domain::Result<void>> variable_updated(const domain::Variable&) override {
    co_return add("variable updated");
  }
  boost::asio::awaitable<domain::Result<void>> variable_deleted(std::string) override { co_return add("variable deleted"); }

  std::vector<std::string> all() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Waits (boundedly, for other threads) until `count` announcements are in.
  std::vector<std::string> wait_for(std::size_t count) const {
    // At most 400 rounds of 5 ms, about two seconds. Running out is not an error: the lines so far
    // are returned, so the caller has to compare them. Each round locks anew through `all`, which
    // lets `add` in between.
    for (int i = 0; i < 400; ++i) {
      if (all().size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return all();
  }

 private:
  domain::Result<void> add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    return {};
  }
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class SetPresence final : public domain::ClientPresence {
 public:
  boost::asio::awaitable<std::set<std::string>> connected_clients() override {
    // The lock spans no co_await, so it is released on the thread that took it, and the caller
    // gets a copy of the set.
    std::lock_guard lock(mutex);
    co_return connected;
  }
  std::mutex mutex;
  std::set<std::string> connected;
};

class MemorySelection final : public domain::SelectionPort {
 public:
  domain::Selection load() override {
    std::lock_guard lock(mutex);
    return selection;
  }
  domain::Result<void> save(const domain::Selection& next) override {
    std::lock_guard lock(mutex);
    selection = next;
    return {};
  }
  std::mutex mutex;
  domain::Selection selection;
};

class SilentPluginActions final : public domain::PluginActionPort {
 public:
  boost::asio::awaitable<std::optional<domain::ProducedValues>> trigger_plugin_action(std::string, std::string,
                                                                                      std::string,
                                                                                      std::optional<std::uint32_t>,
                                                                                      domain::JsonValue) override {
    co_return std::nullopt;
  }
};

class NoPlugins final : public domain::PluginCatalog {
 public:
  domain::Result<std::vector<domain::CatalogPlugin>> plugins() const override {
    return std::vector<domain::CatalogPlugin>{};
  }
  std::vector<domain::PluginLoadError> load_errors() const override { return {}; }
  domain::Result<std::vector<domain::DevelopmentLinkView>> development_links() const override {
    return std::vector<domain::DevelopmentLinkView>{};
  }
  domain::Result<domain::DevelopmentLinkView> link(domain::PluginDevelopmentLinkRecord) override {
    // Linking and unlinking fail while the listings succeed as empty, so a command that links gets
    // an error to pass on.
    return std::unexpected(domain::DomainError::infrastructure(std::string("no links here")));
  }
  domain::Result<domain::DevelopmentLinkView> unlink(std::string_view) override {
    return std::unexpected(domain::DomainError::infrastructure(std::string("no links here")));
  }
};

class RecordedUsage final : public domain::UsagePort {
 public:
  void record(domain::UsageEvent event) override {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }
  std::mutex mutex;
  std::vector<domain::UsageEvent> events;
};

class NoKeys final : public domain::KeyboardPort {
 public:
  // Every key is supported and permitted, so code that asks first goes on to a press that does
  // nothing and succeeds.
  bool supports(std::uint8_t) override { return true; }
  bool has_permission() override { return true; }
  void request_permission() override {}
  boost::asio::awaitable<domain::Result<void>> press(std::uint8_t) override { co_return domain::Result<void>{}; }
  boost::asio::awaitable<domain::Result<void>> release(std::uint8_t) override { co_return domain::Result<void>{}; }
};

class DeckFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = persistence::create_pool(dir.path());
    // A failed assertion here skips the test body, but `TearDown` still runs.
    ASSERT_TRUE(opened) << opened.error().to_string();
    handles.emplace(std::move(*opened));
    // The selection, announcements, presence and usage ports stay shared with the fixture, so a
    // test can set or read them after the services are built. The fixture keeps no pointer to the
    // others.
    application::AppPorts ports;
    ports.selection = selection;
    ports.broadcaster = announcements;
    ports.presence = presence;
    ports.audio = std::make_shared<adapters::StoppedAudioPlayer>();
    ports.hotkeys = std::make_shared<application::services::HotkeyService>(std::make_shared<NoKeys>());
    ports.plugin_actions = std::make_shared<SilentPluginActions>();
    ports.plugin_catalog = std::make_shared<NoPlugins>();
    ports.variable_store = std::make_shared<domain::VariableStore>();
    ports.usage = usage;
    services = app_services::AppServices::create(handles->pool, handles->writer, ports,
                                                 {harness.executor(), blocking.get_executor()});
    // The state gets the same object that `services` points to; the cast only takes off the const.
    harness.state->manage(std::const_pointer_cast<app_services::AppServices>(services));
  }

  // Waits for the work on the blocking pool to finish while the members it may use still exist.
  void TearDown() override { blocking.join(); }

  void seed(const std::string& sql) {
    auto seeded = handles->writer.lock()->execute_script(sql);
    // A failure leaves only `seed`, not the test that called it: the test goes on, marked as
    // failed.
    ASSERT_TRUE(seeded) << seeded.error().message();
  }

  korvel::test::TempDir dir;
  std::optional<persistence::DbHandles> handles;
  boost::asio::thread_pool blocking{2};
  Harness harness;
  std::shared_ptr<Announcements> announcements = std::make_shared<Announcements>();
  std::shared_ptr<SetPresence> presence = std::make_shared<SetPresence>();
  std::shared_ptr<MemorySelection> selection = std::make_shared<MemorySelection>();
  std::shared_ptr<RecordedUsage> usage = std::make_shared<RecordedUsage>();
  // Members are destroyed in reverse order: this pointer first, then the fakes, the harness, the
  // thread pool, the database handles and last `dir`, where the database was opened. Keep that
  // order when adding a member.
  std::shared_ptr<const app_services::AppServices> services;
};

inline std::string success(std::string_view data) {
  // `data` goes in as raw JSON, so a string value must bring its own quotes, and `null` gives
  // `"data":null`.
  return "{\"success\":true,\"data\":" + std::string(data) + ",\"error\":null}";
}
inline std::string failure(std::string_view error) {
  // The text is put between quotes as it stands, without escaping, so it must already be valid
  // inside a JSON string.
  return "{\"success\":false,\"data\":null,\"error\":\"" + std::string(error) + "\"}";
}

}  // namespace korvel::desktop::commands::test
