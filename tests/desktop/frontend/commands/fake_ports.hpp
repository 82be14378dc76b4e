/*
 * Replaces the ports with in-memory objects whose coroutines finish without awaiting anything, so
 * a command's effects can be read back as plain data. Some keep what the services send them, some
 * return what the test has put in, and the rest give fixed answers. Those with changing data guard
 * it with a mutex, because commands may run on other threads. Where the mutex and data are public,
 * a test that touches the data while a command may still be running must take that mutex itself.
 */
#pragma once
// Recording and silent stand-ins for the ports the service container needs, shared by the command
// tests and the command benchmark.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio.hpp"
#include "domain/ports/client_presence.hpp"
#include "domain/ports/event_broadcaster.hpp"
#include "domain/ports/keyboard_port.hpp"
#include "domain/ports/plugin_action_port.hpp"
#include "domain/ports/plugin_catalog.hpp"
#include "domain/ports/selection_port.hpp"
#include "domain/ports/usage_port.hpp"

namespace korvel::desktop::frontend::commands::test {

// Every announcement as one line: "clients changed", "profile changed 3", "client deleted c1".
class Announcements final : public domain::EventBroadcaster {
 public:
  // The item is dropped and only a fixed text kept, so a test can count these announcements but
  // not tell which item they were about.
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

  // Returns a copy made under the lock, so the caller can walk it while other threads go on
  // adding.
  std::vector<std::string> all() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Waits (boundedly, for other threads) until `count` announcements are in.
  std::vector<std::string> wait_for(std::size_t count) const {
    // At most 400 rounds of 5 ms, so roughly two seconds. The lock is held only inside all(),
    // never during the sleep, so announcing threads are not held up.
    for (int i = 0; i < 400; ++i) {
      if (all().size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Reads again, so the result can hold more than `count` lines, or fewer after a timeout; the
    // caller has to check.
    return all();
  }

 private:
  // Every announcement ends here and reports success, so a service never sees a failed broadcast
  // from this fake. Lines stand in the order in which their threads got the lock.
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
  // The set is copied under the lock, so changing it later does not alter an answer already given.
  // Until a test inserts ids, no client counts as connected.
  boost::asio::awaitable<std::set<std::string>> connected_clients() override {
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
  boost::asio::awaitable<domain::Result<void>> save(domain::Selection next) override {
    std::lock_guard lock(mutex);
    // Checked before the assignment, so a refused save leaves the former selection in place for
    // the next load.
    if (refuse) co_return std::unexpected(domain::DomainError::infrastructure("the store is read-only"));
    selection = next;
    co_return domain::Result<void>{};
  }
  std::mutex mutex;
  domain::Selection selection;
  // Every save fails while set.
  bool refuse = false;
};

// Ignores its arguments and answers each trigger with no produced values, which is an empty result
// and not an error.
class SilentPluginActions final : public domain::PluginActionPort {
 public:
  boost::asio::awaitable<std::optional<domain::ProducedValues>> trigger_plugin_action(std::string, std::string,
                                                                                      std::string,
                                                                                      std::optional<std::uint32_t>,
                                                                                      domain::JsonValue) override {
    co_return std::nullopt;
  }
};

// The listings succeed with nothing in them, while link and unlink return errors, so a command
// that tries to change links fails visibly.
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
    return std::unexpected(domain::DomainError::infrastructure(std::string("no links here")));
  }
  domain::Result<domain::DevelopmentLinkView> unlink(std::string_view) override {
    return std::unexpected(domain::DomainError::infrastructure(std::string("no links here")));
  }
};

class RecordedUsage final : public domain::UsagePort {
 public:
  // Keeps events in order of arrival and never clears them, so counts add up over all calls in a
  // test.
  void record(domain::UsageEvent event) override {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }
  std::mutex mutex;
  std::vector<domain::UsageEvent> events;
};

// Claims support for every key and reports permission as granted, so code that asks first still
// goes on to press; pressing and releasing succeed without any effect.
class NoKeys final : public domain::KeyboardPort {
 public:
  bool supports(std::uint8_t) override { return true; }
  bool has_permission() override { return true; }
  void request_permission() override {}
  boost::asio::awaitable<domain::Result<void>> press(std::uint8_t) override { co_return domain::Result<void>{}; }
  boost::asio::awaitable<domain::Result<void>> release(std::uint8_t) override { co_return domain::Result<void>{}; }
};

}  // namespace korvel::desktop::frontend::commands::test
