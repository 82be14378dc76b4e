// Editor pages on their connection tasks: the grant's binding at admission, the retirement of an
// older connection of the same session, and what the end of a connection gives up.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/session/live_deck.hpp"
#include "support/log/capture.hpp"

namespace korvel::server::session {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeSocket;
using testing::LiveDeck;
using testing::authenticated;
using testing::shapes;

// Bounds each wait on a connection task's future, so that a task that never ends fails its
// assertion instead of blocking the test there.
constexpr auto page_in_time = std::chrono::seconds(5);

TEST(EditorConnection, AReconnectingPageRetiresItsOlderConnectionAndKeepsTheGrantBound) {
  LiveDeck deck;
  // Set before the page connects, because the greeting takes its version from this map through
  // plugin_version(), which reads it without a lock.
  deck.plugin_events->versions["clock"] = "1.2.0";
  const state::EditorIdentity identity = deck.editor_identity();
  auto first = std::make_shared<FakeSocket>();
  auto first_task = deck.connect(first, identity);
  ASSERT_TRUE(LiveDeck::eventually([&] { return authenticated(*first); }));
  EXPECT_EQ(first->written().front(),
            R"(text:{"type":"event","event":{"event":"authenticated","plugin":{"version":"1.2.0"}}})");

  auto second = std::make_shared<FakeSocket>();
  auto second_task = deck.connect(second, identity);
  ASSERT_TRUE(LiveDeck::eventually([&] { return authenticated(*second); }));
  // A ready future means the older task has returned, so its socket record and the timer's list
  // can be checked without racing it.
  ASSERT_EQ(first_task.wait_for(page_in_time), std::future_status::ready);
  EXPECT_THAT(shapes(*first), ElementsAre("authenticated", "close:4001 SessionReplaced", "abort"));
  // The older page's end found the grant bound to the newer one: no expiry wait was started.
  EXPECT_THAT(deck.grant_timer->durations(), IsEmpty());

  second->push_frame(R"({"type":"request","requestId":"e-1","event":{"event":"getPluginSettings"}})");
  ASSERT_TRUE(LiveDeck::eventually([&] { return deck.journal->starting("settings request").size() == 1; }));
  // The page leaves only after its request is in the journal, which shows that the surviving
  // connection still serves requests before its end is tested.
  second->end_reading();
  ASSERT_EQ(second_task.wait_for(page_in_time), std::future_status::ready);
  // With no newer connection to hold the grant, this end does start an expiry wait, and the manual
  // timer keeps its length.
  EXPECT_THAT(deck.grant_timer->durations(), ElementsAre(std::chrono::milliseconds(60'000)));
}

TEST(EditorConnection, APageIsToldNoVersionForAPluginTheCatalogLacksAndARevokedGrantIsRefused) {
  LiveDeck deck;
  const state::EditorIdentity identity = deck.editor_identity();
  auto page = std::make_shared<FakeSocket>();
  auto task = deck.connect(page, identity);
  ASSERT_TRUE(LiveDeck::eventually([&] { return authenticated(*page); }));
  // The deck's versions map is empty here, so plugin_version() gives nullopt and the frame carries
  // a null plugin.
  EXPECT_EQ(page->written().front(), R"(text:{"type":"event","event":{"event":"authenticated","plugin":null}})");
  page->end_reading();
  ASSERT_EQ(task.wait_for(page_in_time), std::future_status::ready);

  support::log::ScopedCapture capture;
  (void)deck.runtime->run(deck.state->auth->revoke_editor_grant(identity.session_id));
  // Reuses the identity validated before the revocation, so the refusal has to come from admission
  // and not from token validation.
  auto late = std::make_shared<FakeSocket>();
  auto late_task = deck.connect(late, identity);
  ASSERT_EQ(late_task.wait_for(page_in_time), std::future_status::ready);
  EXPECT_THAT(shapes(*late), ElementsAre("close:4004 RevokedGrant"));
  EXPECT_EQ(capture.find("Editor grant was revoked before connection admission", "server::socket").size(), 1u);
}

}  // namespace
}  // namespace korvel::server::session
