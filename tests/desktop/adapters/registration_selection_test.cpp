// Devices registering at once against the desktop's selection kept in the real settings file: the
// new current client is saved before any of them is answered, and a save that fails fails them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include "desktop/adapters/store.hpp"
#include "server/session/live_deck.hpp"
#include "support/log/capture.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::desktop::adapters {
namespace {

using server::session::testing::FakeSocket;
using server::session::testing::LiveDeck;
using server::session::testing::register_frame;
using server::session::testing::shapes;

constexpr auto ended_in_time = std::chrono::seconds(5);

bool has_client_state(const FakeSocket& socket) {
  const std::vector<std::string> seen = shapes(socket);
  return std::find(seen.begin(), seen.end(), "clientState") != seen.end();
}

// The settings file and its selection, whose saves the test can hold.
struct SavedSelection {
  SavedSelection() {
    if (!store->write_selection(domain::Selection{1, 1, 1})) throw std::runtime_error("cannot save the selection");
  }
  ~SavedSelection() {
    let_go();
    pool.join();
  }

  // Every save waits from now until `let_go`: the file's saver is held inside a change of another
  // entry, waited for on the pool. Returns once the saver is in that change, so that no change
  // placed after this call can be saved before it.
  void hold() {
    std::promise<void> in_change;
    std::future<void> held_now = in_change.get_future();
    boost::asio::post(pool, [store = store, held = opened.get_future().share(), in = std::move(in_change)]() mutable {
      (void)store->write_analytics([held, &in](domain::AnalyticsRecord&) {
        in.set_value();
        held.wait();
      });
    });
    if (held_now.wait_for(ended_in_time) != std::future_status::ready) {
      throw std::runtime_error("the saver was not held");
    }
  }
  void let_go() {
    if (!released) opened.set_value();
    released = true;
  }
  // The selection as a fresh reader of the file finds it.
  std::optional<domain::Selection> in_file() const { return DesktopSettingsStore(file).read_selection(); }

  test::TempDir dir;
  std::filesystem::path file = dir / "store.json";
  std::shared_ptr<DesktopSettingsStore> store = std::make_shared<DesktopSettingsStore>(file);
  boost::asio::thread_pool pool{1};
  std::shared_ptr<StoredSelection> port = std::make_shared<StoredSelection>(store, pool.get_executor());
  std::promise<void> opened;
  bool released = false;
};

struct Devices {
  Devices(LiveDeck& deck, int count) {
    for (int i = 0; i < count; ++i) {
      // An address each, so that each failure is logged.
      sockets.push_back(std::make_shared<FakeSocket>(http::Peer{fmt::format("192.0.2.{}", i + 1), 40000}));
      tasks.push_back(deck.connect(sockets.back()));
    }
    for (int i = 0; i < count; ++i) sockets[static_cast<std::size_t>(i)]->push_frame(register_frame(fmt::format("Device {}", i)));
  }
  void end() {
    for (const auto& socket : sockets) socket->end_reading();
    for (auto& task : tasks) ASSERT_EQ(task.wait_for(ended_in_time), std::future_status::ready);
  }
  std::vector<std::shared_ptr<FakeSocket>> sockets;
  std::vector<std::future<void>> tasks;
};

TEST(RegistrationSelection, DevicesRegisteringWhileASaveIsHeldAreAllStoredAndTheNewestIsSavedBeforeAnyIsAnswered) {
  SavedSelection saved;
  LiveDeck deck(server::session::testing::PluginSide::recording, nullptr, saved.port);
  saved.hold();
  constexpr int count = 8;
  Devices devices(deck, count);
  // The first batch's save cannot end, yet the later batches are stored meanwhile.
  ASSERT_TRUE(LiveDeck::eventually([&] { return deck.client_count() == 1u + count; }));
  EXPECT_TRUE(std::none_of(devices.sockets.begin(), devices.sockets.end(),
                           [](const auto& socket) { return has_client_state(*socket); }));
  EXPECT_EQ(saved.in_file(), (domain::Selection{1, 1, 1}));

  saved.let_go();
  ASSERT_TRUE(LiveDeck::eventually([&] {
    return std::all_of(devices.sockets.begin(), devices.sockets.end(),
                       [](const auto& socket) { return has_client_state(*socket); });
  }));
  // Client 1 holds the first row id; the newest record made has the last.
  EXPECT_EQ(saved.in_file(), (domain::Selection{1 + count, 1, 1}));
  devices.end();
}

TEST(RegistrationSelection, ASaveThatFailsFailsTheRegistrationsItHeldAndTheNextSaveStoresTheNextDevice) {
  SavedSelection saved;
  LiveDeck deck(server::session::testing::PluginSide::recording, nullptr, saved.port);
  support::log::ScopedCapture capture;
  // A folder where the file was: the saved copy cannot be renamed over it, not even by root.
  std::filesystem::remove(saved.file);
  std::filesystem::create_directories(saved.file / "in-the-way");
  saved.hold();
  constexpr int count = 3;
  Devices devices(deck, count);
  ASSERT_TRUE(LiveDeck::eventually([&] { return deck.client_count() == 1u + count; }));
  saved.let_go();
  const auto failures = [&] {
    const auto events = capture.events();
    return std::count_if(events.begin(), events.end(), [](const auto& event) {
      return event.message.starts_with("Failed to handle message: Infrastructure error");
    });
  };
  ASSERT_TRUE(LiveDeck::eventually([&] { return failures() == count; }));
  EXPECT_TRUE(std::none_of(devices.sockets.begin(), devices.sockets.end(),
                           [](const auto& socket) { return has_client_state(*socket); }));
  EXPECT_EQ(saved.port->load(), (domain::Selection{1, 1, 1}));

  std::filesystem::remove_all(saved.file);
  Devices next(deck, 1);
  ASSERT_TRUE(LiveDeck::eventually([&] { return has_client_state(*next.sockets.front()); }));
  EXPECT_EQ(saved.in_file(), (domain::Selection{2 + count, 1, 1}));
  devices.end();
  next.end();
}

}  // namespace
}  // namespace korvel::desktop::adapters
