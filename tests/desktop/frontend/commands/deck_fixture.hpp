/*
 * Wires a command test from end to end. SetUp opens the database, fills an AppPorts with fakes,
 * builds AppServices on the pool and writer, and puts that container into the harness's state,
 * where dispatched commands look for it. The fixture keeps shared pointers to the fakes it hands
 * over, so a test can prepare their state before a call and read what they recorded after it.
 * SetUp must have run before seed, which uses the opened handles.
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
#include "platform/audio.hpp"
#include "domain/ports/keyboard_port.hpp"
#include "domain/ports/plugin_action_port.hpp"
#include "domain/ports/plugin_catalog.hpp"
#include "domain/ports/plugin_options_port.hpp"
#include "domain/ports/usage_port.hpp"
#include "domain/ports/client_presence.hpp"
#include "domain/ports/event_broadcaster.hpp"
#include "domain/ports/selection_port.hpp"
#include "fake_ports.hpp"
#include "harness.hpp"
#include "persistence/pool.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::desktop::frontend::commands::test {

class DeckFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = persistence::create_pool(dir.path());
    // A failed open ends SetUp with handles still empty; GoogleTest then skips the test body but
    // still runs TearDown, which touches only the thread pool.
    ASSERT_TRUE(opened) << opened.error().to_string();
    handles.emplace(std::move(*opened));
    application::AppPorts ports;
    ports.selection = selection;
    ports.broadcaster = announcements;
    ports.presence = presence;
    ports.audio = std::make_shared<platform::StoppedAudioPlayer>();
    ports.hotkeys = std::make_shared<application::services::HotkeyService>(std::make_shared<NoKeys>());
    ports.plugin_actions = std::make_shared<SilentPluginActions>();
    ports.plugin_catalog = std::make_shared<NoPlugins>();
    ports.variable_store = std::make_shared<domain::VariableStore>();
    ports.usage = usage;
    ports.plugin_options = plugin_options;
    services = app_services::AppServices::create(handles->pool, handles->writer, ports,
                                                 {harness.executor(), blocking.get_executor()});
    // The cast only drops const for manage; both pointers share ownership of one container.
    harness.state->manage(std::const_pointer_cast<app_services::AppServices>(services));
  }

  // Lets work queued on this pool finish while the fixture's other members still exist.
  void TearDown() override { blocking.join(); }

  // A failing script ends only seed itself: the calling test is marked failed but carries on.
  void seed(const std::string& sql) {
    auto seeded = handles->writer.lock()->execute_script(sql);
    ASSERT_TRUE(seeded) << seeded.error().message();
  }

  // Declared before handles, so it is destroyed after them and the directory outlives the open
  // database.
  korvel::test::TempDir dir;
  std::optional<persistence::DbHandles> handles;
  boost::asio::thread_pool blocking{2};
  Harness harness;
  std::shared_ptr<Announcements> announcements = std::make_shared<Announcements>();
  std::shared_ptr<SetPresence> presence = std::make_shared<SetPresence>();
  std::shared_ptr<MemorySelection> selection = std::make_shared<MemorySelection>();
  std::shared_ptr<RecordedUsage> usage = std::make_shared<RecordedUsage>();
  // A test that asks plugins for options sets it before SetUp.
  std::shared_ptr<domain::PluginOptionsPort> plugin_options;
  std::shared_ptr<const app_services::AppServices> services;
};

}  // namespace korvel::desktop::frontend::commands::test
