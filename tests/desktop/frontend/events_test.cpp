/*
 * Checks how domain changes are announced to the window as named events with JSON payloads. The
 * broadcaster builds an event from its argument and hands it to the front end, here a recorder
 * that keeps the event name, a space and the payload as one string. Announcements report success
 * even if the event could not be delivered; the failure goes to the log instead. The last test
 * covers the adapter beneath, which passes events to a shell callback and does hand its errors
 * back.
 */
#include "desktop/frontend/events.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/entities/deck.hpp"
#include "domain/variable.hpp"
#include "support/log/capture.hpp"
#include "test_support/async_run.hpp"
#include "desktop/recording_frontend.hpp"

namespace korvel::desktop::frontend {
namespace {

using domain::JsonValue;
using test_support::run_async;
using test_support::RecordingFrontend;

// Fills in only part of the title and no icon, so that the expected payload shows unset members
// written as null. The snapshot's uuid is set although the payload carries only its id.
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
  // Row, column and state are left unset: the event still carries a state object, with id 0 and
  // null members, and position 0, 0.
  domain::Item bare;
  bare.id = 9;
  bare.board_id = 4;
  domain::Variable variable{.id = 1, .uuid = "v-uuid", .name = "count", .type = domain::VariableType::Number,
                            .persistent = true, .value = domain::ScalarValue(2.5)};

  struct Case {
    const char* name;
    // A callable rather than a ready coroutine, so that each announcement is created only when its
    // case runs, after the recorder was cleared.
    std::function<boost::asio::awaitable<domain::Result<void>>()> call;
    std::vector<std::string> emitted;
  };
  // A deleted item is sent as an update of its position: item id 0 and an empty state at board 3,
  // row 1, column 2. The last three announcements have no event for the window, so they must
  // succeed and emit nothing.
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
    // All cases share one recorder, so events of the case before would otherwise be counted here.
    frontend->emitted.clear();
    const domain::Result<void> result = run_async(c.call());
    EXPECT_TRUE(result) << c.name;
    EXPECT_EQ(frontend->emitted, c.emitted) << c.name;
  }
}

// The value is written as its type holds it: a whole number stays a number with a fraction, a text
// keeps its escapes and its non-ASCII letters.
TEST(FrontendEventBroadcaster, AVariableIsSentWithItsValueAsItsTypeHoldsIt) {
  auto frontend = std::make_shared<RecordingFrontend>();
  FrontendEventBroadcaster broadcaster(frontend);
  // In the raw parts the backslash before the quote is the JSON escape itself. The two bytes of
  // the accented letter stand in an ordinary literal between them, because a raw string would not
  // turn \xC3\xA9 into bytes.
  const std::string named = R"({"uuid":"u","name":"n\"1)" "\xC3\xA9" R"(",)";
  struct Case {
    domain::VariableType type;
    domain::ScalarValue value;
    std::string payload;
  };
  // 3.0 must not shrink to 3, and -1e21 is written as -1e+21. The tab in the text comes out as the
  // two characters \t, while the accented letter stays as its two UTF-8 bytes. An empty text is
  // sent as "" and not as null.
  const Case cases[] = {
      {domain::VariableType::Number, domain::ScalarValue(3.0),
       named + R"("type":"number","persistent":false,"value":3.0})"},
      {domain::VariableType::Number, domain::ScalarValue(-1e21),
       named + R"("type":"number","persistent":false,"value":-1e+21})"},
      {domain::VariableType::Boolean, domain::ScalarValue(false),
       named + R"("type":"boolean","persistent":false,"value":false})"},
      {domain::VariableType::String, domain::ScalarValue("a\tb\xC3\xA9"),
       named + R"("type":"string","persistent":false,"value":"a\tb)" "\xC3\xA9" R"("})"},
      {domain::VariableType::String, domain::ScalarValue(""),
       named + R"("type":"string","persistent":false,"value":""})"},
  };
  for (const Case& c : cases) {
    frontend->emitted.clear();
    // The name holds a real quote and an accented letter, the unescaped form of the name in the
    // expected payload.
    const domain::Variable variable{.id = 4, .uuid = "u", .name = "n\"1\xC3\xA9", .type = c.type, .persistent = false,
                                    .value = c.value};
    EXPECT_TRUE(run_async(broadcaster.variable_updated(variable)));
    EXPECT_EQ(frontend->emitted, std::vector<std::string>{"variable:updated " + c.payload}) << c.payload;
  }
}

TEST(FrontendEventBroadcaster, AFailedEmitIsLoggedAndTheAnnouncementSucceeds) {
  auto frontend = std::make_shared<RecordingFrontend>();
  // From here on the recorder refuses each event, with the error text compared below.
  frontend->failure = true;
  FrontendEventBroadcaster broadcaster(frontend);
  support::log::ScopedCapture capture;

  EXPECT_TRUE(run_async(broadcaster.item_deleted(1, 0, 0)));
  EXPECT_TRUE(run_async(broadcaster.clients_changed()));
  EXPECT_TRUE(run_async(broadcaster.variable_deleted("v")));

  // The shell's own words, as the recording window failed with them.
  const std::string error = "window gone";
  std::vector<std::string> messages;
  // Each captured event is checked, so an extra log line from elsewhere would fail the test as
  // well.
  for (const auto& event : capture.events()) {
    EXPECT_EQ(event.level, support::log::Level::error);
    EXPECT_EQ(event.target, "desktop_lib::adapters::event_broadcaster");
    messages.push_back(event.message);
  }
  // One message for each announcement, in the order of the calls; the deleted item is logged under
  // the name of the update event that carries it.
  EXPECT_EQ(messages, (std::vector<std::string>{"Failed to emit item-state-updates to frontend: " + error,
                                                "Failed to emit client-updates to frontend: " + error,
                                                "Failed to emit variable:deleted to frontend: " + error}));
}

// A text the window cannot read (a value read from the system in other bytes than UTF-8) is not
// sent; that is logged as a failed emit, and the announcement still succeeds.
TEST(FrontendEventBroadcaster, AVariableWhoseTextIsNoUtf8IsLoggedAsNotSent) {
  auto frontend = std::make_shared<RecordingFrontend>();
  FrontendEventBroadcaster broadcaster(frontend);
  support::log::ScopedCapture capture;
  // The byte E9 opens a three-byte sequence in UTF-8, but the text ends right after it, so it is
  // invalid. The same letter in UTF-8 would be C3 A9.
  const domain::Variable variable{.id = 4, .uuid = "u", .name = "title", .type = domain::VariableType::String,
                                  .persistent = false, .value = domain::ScalarValue("caf\xE9")};
  EXPECT_TRUE(run_async(broadcaster.variable_updated(variable)));
  // The event must be stopped before it reaches the front end, not recorded and then reported.
  EXPECT_TRUE(frontend->emitted.empty());
  EXPECT_EQ(capture.find("Failed to emit variable:updated to frontend: a text in it is not UTF-8",
                         "desktop_lib::adapters::event_broadcaster")
                .size(),
            1u);
}

TEST(ShellFrontendEvents, PassesEventsToTheShellAndItsErrorsBack) {
  std::vector<std::string> delivered;
  std::optional<std::string> refusal;
  // The callback notes the event before it looks at the refusal, so refused events are recorded
  // too. The refusal is captured by reference: setting it later changes the outcome of the next
  // emit.
  ShellFrontendEvents events([&](std::string_view event, const JsonValue& payload) -> std::expected<void, std::string> {
    delivered.push_back(std::string(event) + " " + payload.dump());
    if (refusal) return std::unexpected(*refusal);
    return {};
  });
  // A null pointer as payload arrives as JSON null.
  EXPECT_TRUE(events.emit("plugin:status-updated", nullptr));
  EXPECT_EQ(delivered, std::vector<std::string>{"plugin:status-updated null"});

  refusal = "the front-end bridge has stopped";
  const domain::Result<void> failed = events.emit("client-updates", nullptr);
  ASSERT_FALSE(failed);
  // The shell's text is searched for rather than compared whole, which allows the domain error to
  // put words around it.
  EXPECT_NE(failed.error().to_string().find("the front-end bridge has stopped"), std::string::npos);
}

}  // namespace
}  // namespace korvel::desktop::frontend
