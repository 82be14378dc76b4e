#include "desktop/frontend/events.hpp"
#include "desktop/adapters/installation_notifier.hpp"
#include "desktop/adapters/plugin_status.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/entities/deck.hpp"
#include "domain/variable.hpp"
#include "support/log/capture.hpp"
#include "test_support/async_run.hpp"

namespace korvel::desktop::frontend {
namespace {

using domain::JsonValue;
using test_support::run_async;

// Writes down "<event> <payload>" for each emit; fails every emit while `failure` is set.
class RecordingFrontend final : public domain::FrontendEvents {
 public:
  domain::Result<void> emit(std::string_view event, const JsonValue& payload) override {
    emitted.push_back(std::string(event) + " " + payload.dump());
    if (failure) return std::unexpected(domain::DomainError::infrastructure(std::string("window gone")));
    return {};
  }
  std::vector<std::string> emitted;
  bool failure = false;
};

domain::Item shown_item() {
  domain::Item item;
  item.id = 7;
  item.board_id = 3;
  item.row = 1;
  item.col = 2;
  domain::StateSnapshot snapshot;
  snapshot.id = 11;
  snapshot.uuid = "5f0c0f5e-8a5b-4d5f-9a39-0c6f1c2a7e10";
  snapshot.title = domain::TitleState{.value = "Mute", .size = 12};
  snapshot.color = domain::ColorState{.value = "#ff0000"};
  item.state = snapshot;
  return item;
}

TEST(FrontendEventBroadcaster, EachAnnouncementBecomesItsEventOrNothing) {
  auto frontend = std::make_shared<RecordingFrontend>();
  FrontendEventBroadcaster broadcaster(frontend);
  // The operations keep a reference to their argument: it must outlive the call.
  const domain::Item shown = shown_item();
  domain::Item bare;
  bare.id = 9;
  bare.board_id = 4;
  domain::Variable variable{.id = 1, .uuid = "v-uuid", .name = "count", .type = domain::VariableType::Number,
                            .persistent = true, .value = domain::ScalarValue(2.5)};

  struct Case {
    const char* name;
    std::function<boost::asio::awaitable<domain::Result<void>>()> call;
    std::vector<std::string> emitted;
  };
  const std::vector<Case> cases = {
      {"an item with its state", [&] { return broadcaster.item_state_changed(shown); },
       {R"(item-state-updates [{"id":7,"boardId":3,"row":1,"col":2,"state":{"id":11,)"
        R"("title":{"value":"Mute","align":null,"font":null,"color":null,"size":12},"icon":null,)"
        R"("color":{"value":"#ff0000"}}}])"}},
      {"an item without a state", [&] { return broadcaster.item_state_changed(bare); },
       {R"(item-state-updates [{"id":9,"boardId":4,"row":0,"col":0,"state":{"id":0,"title":null,"icon":null,"color":null}}])"}},
      {"a deleted item", [&] { return broadcaster.item_deleted(3, 1, 2); },
       {R"(item-state-updates [{"id":0,"boardId":3,"row":1,"col":2,"state":{"id":0,"title":null,"icon":null,"color":null}}])"}},
      {"the clients", [&] { return broadcaster.clients_changed(); }, {"client-updates null"}},
      {"a variable", [&] { return broadcaster.variable_updated(variable); },
       {R"(variable:updated {"uuid":"v-uuid","name":"count","type":"number","persistent":true,"value":2.5})"}},
      {"a deleted variable", [&] { return broadcaster.variable_deleted("v-uuid"); }, {R"(variable:deleted "v-uuid")"}},
      {"a profile", [&] { return broadcaster.profile_changed(5); }, {}},
      {"a client's current state", [&] { return broadcaster.current_state_changed("c-uuid"); }, {}},
      {"a deleted client", [&] { return broadcaster.client_deleted("c-uuid"); }, {}},
  };
  for (const Case& c : cases) {
    frontend->emitted.clear();
    const domain::Result<void> result = run_async(c.call());
    EXPECT_TRUE(result) << c.name;
    EXPECT_EQ(frontend->emitted, c.emitted) << c.name;
  }
}

TEST(FrontendEventBroadcaster, AFailedEmitIsLoggedAndTheAnnouncementSucceeds) {
  auto frontend = std::make_shared<RecordingFrontend>();
  frontend->failure = true;
  FrontendEventBroadcaster broadcaster(frontend);
  support::log::ScopedCapture capture;

  EXPECT_TRUE(run_async(broadcaster.item_deleted(1, 0, 0)));
  EXPECT_TRUE(run_async(broadcaster.clients_changed()));
  EXPECT_TRUE(run_async(broadcaster.variable_deleted("v")));

  const std::string error = domain::DomainError::infrastructure(std::string("window gone")).to_string();
  std::vector<std::string> messages;
  for (const auto& event : capture.events()) {
    EXPECT_EQ(event.level, support::log::Level::error);
    EXPECT_EQ(event.target, "desktop_lib::adapters::event_broadcaster");
    messages.push_back(event.message);
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"Failed to emit item-state-updates to frontend: " + error,
                                                "Failed to emit client-updates to frontend: " + error,
                                                "Failed to emit variable:deleted to frontend: " + error}));
}

TEST(ShellFrontendEvents, PassesEventsToTheShellAndItsErrorsBack) {
  std::vector<std::string> delivered;
  std::optional<std::string> refusal;
  ShellFrontendEvents events([&](std::string_view event, const JsonValue& payload) -> std::expected<void, std::string> {
    delivered.push_back(std::string(event) + " " + payload.dump());
    if (refusal) return std::unexpected(*refusal);
    return {};
  });
  EXPECT_TRUE(events.emit("plugin:status-updated", nullptr));
  EXPECT_EQ(delivered, std::vector<std::string>{"plugin:status-updated null"});

  refusal = "the front-end bridge has stopped";
  const domain::Result<void> failed = events.emit("client-updates", nullptr);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().to_string().find("the front-end bridge has stopped"), std::string::npos);
}


TEST(PluginStatusStore, TellsTheWindowOnlyWhenAPluginsReportChanges) {
  auto frontend = std::make_shared<RecordingFrontend>();
  adapters::PluginStatusStore store(frontend);
  EXPECT_EQ(store.status("never"), domain::PluginStatusRecord{});

  using domain::PluginStatus;
  const domain::PluginStatusRecord timeout{PluginStatus::Error, "HANDSHAKE_TIMEOUT", "late"};
  store.update("clock", {PluginStatus::Starting, {}, {}});
  store.update("clock", {PluginStatus::Starting, {}, {}});
  store.update("clock", timeout);
  store.update("clock", {PluginStatus::Error, "HANDSHAKE_TIMEOUT", "later"});
  store.update("other", {PluginStatus::Starting, {}, {}});
  EXPECT_EQ(frontend->emitted, std::vector<std::string>(4, "plugin:status-updated null"));
  EXPECT_EQ(store.status("clock"), (domain::PluginStatusRecord{PluginStatus::Error, "HANDSHAKE_TIMEOUT", "later"}));

  support::log::ScopedCapture capture;
  frontend->failure = true;
  store.update("clock", {PluginStatus::Running, {}, {}});
  EXPECT_EQ(store.status("clock").status, PluginStatus::Running);
  const auto warned = capture.find("Failed to emit Plugin status update", "desktop_lib::adapters::plugin_status");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].field("error")->find("window gone"), std::string::npos);
}


TEST(InstallationNotifier, SendsThePackageAndItsPhaseAndLogsAFailedEmit) {
  auto frontend = std::make_shared<RecordingFrontend>();
  adapters::InstallationNotifier notifier(frontend);
  notifier.emit_installation_phase("clock", JsonValue{{"kind", "downloading"}});
  EXPECT_EQ(frontend->emitted,
            std::vector<std::string>{R"(marketplace:installation-phase {"packageId":"clock","phase":{"kind":"downloading"}})"});

  support::log::ScopedCapture capture;
  frontend->failure = true;
  notifier.emit_installation_phase("clock", JsonValue{{"kind", "completed"}});
  const auto logged = capture.find("Failed to emit marketplace:installation-phase to frontend",
                                   "desktop_lib::adapters::installation_notifier");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, support::log::Level::error);
  EXPECT_NE(logged[0].field("error")->find("window gone"), std::string::npos);
}

}  // namespace
}  // namespace korvel::desktop::frontend
