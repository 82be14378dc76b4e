// Client devices on their connection task, over the real services: registration under each
// connection policy, approval, input before and after registration, and what the end of a
// connection releases.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "server/session/live_deck.hpp"
#include "support/log/capture.hpp"
#include "support/log/limit.hpp"
#include "support/uuid.hpp"
#include "test_support/async_run.hpp"

namespace korvel::server::session {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using testing::FakeSocket;
using testing::LiveDeck;
using testing::events_named;
using testing::press_frame;
using testing::register_frame;
using testing::release_frame;
using testing::shapes;
using Lines = std::vector<std::string>;
using Policy = domain::ConnectionPolicyRecord;

// This is a limit, not a delay: wait_for returns as soon as the connection task is done, so a
// passing test does not spend the five seconds. Only a task that hangs uses them up.
constexpr auto ended_in_time = std::chrono::seconds(5);

// The uuid in the device's first clientState.
std::string registered_uuid(const FakeSocket& socket) {
  // An empty string means that no clientState has been written yet. Callers that need a real uuid
  // therefore wait for has_shape(..., "clientState") first. A missing member makes at() throw,
  // which fails the test instead of yielding a wrong uuid.
  auto states = events_named(socket, "clientState");
  return states.empty() ? std::string() : states.front().at("payload").at("clientUuid").get<std::string>();
}

// Both parameters are taken by value so that the coroutine's frame owns them. The awaitable is
// handed to the runtime and its body runs there; a reference to the caller's temporary string
// could dangle by then.
boost::asio::awaitable<std::optional<state::ConnectionId>> connection_of(std::shared_ptr<state::Broadcaster> registry,
                                                                std::string uuid) {
  // The view is a local of the coroutine, so it is held through the lookup and until the id is
  // returned.
  state::Broadcaster::ReadView view = registry->read();
  std::optional<state::ClientConnection> found = view.client(uuid);
  if (!found) co_return std::nullopt;
  co_return found->id;
}

// The first logged message that starts with `prefix`.
std::optional<std::string> logged_line(const support::log::ScopedCapture& capture, std::string_view prefix) {
  // Events are searched in captured order and the first match wins. The nullopt at the end keeps
  // "nothing logged" apart from a message that is there.
  for (const auto& event : capture.events()) {
    if (event.message.starts_with(prefix)) return event.message;
  }
  return std::nullopt;
}

// The whole shape has to match: "connectionRejected" would not find "connectionRejected Blocked".
// This is a snapshot of what was written so far, so tests poll it through LiveDeck::eventually.
bool has_shape(const FakeSocket& socket, const std::string& shape) {
  const Lines seen = shapes(socket);
  return std::find(seen.begin(), seen.end(), shape) != seen.end();
}

// The phone tries a press before and after it registers, and the tablet only listens. Item 10
// starts in state 100 and one accepted press takes it to 101, so the stored state tells how many
// presses ran.
TEST(ClientConnection, OnlyARegisteredDevicesPressRunsTheItemsActionsAndEveryDeviceSeesTheNewState) {
  LiveDeck deck;
  auto phone = std::make_shared<FakeSocket>();
  auto tablet = std::make_shared<FakeSocket>();
  auto phone_task = deck.connect(phone);
  auto tablet_task = deck.connect(tablet);

  // Both frames are queued without waiting in between. The clientState answers the second one, so
  // once it is there the press has been dealt with too, and the checks that nothing happened
  // cannot pass merely because the press was still unread.
  phone->push_frame(press_frame(10));
  phone->push_frame(register_frame("Phone"));
  ASSERT_TRUE(LiveDeck::eventually([&] { return has_shape(*phone, "clientState"); }));
  // The press came first, before the device was registered: nothing ran.
  EXPECT_EQ(deck.stored_state(10), 100);
  // An unchanged state alone would not show a press that was counted without running anything, so
  // the usage events are searched as well.
  for (const domain::UsageEvent& event : deck.usage->events()) EXPECT_NE(event.kind, domain::UsageEventKind::Press);

  const std::string uuid = registered_uuid(*phone);
  EXPECT_TRUE(support::is_canonical_uuid(uuid)) << uuid;
  // The pair is the device's profile and board. The count of two is the seeded "known-uuid" client
  // plus the phone's new record.
  EXPECT_EQ(deck.client_row(uuid), std::pair(1, 1));
  EXPECT_EQ(deck.client_count(), 2u);

  // The tablet must be registered before the phone presses, or it could miss the broadcast. It
  // comes back under the seeded uuid, so it needs no new record.
  tablet->push_frame(register_frame("Tablet", "known-uuid"));
  ASSERT_TRUE(LiveDeck::eventually([&] { return has_shape(*tablet, "clientState"); }));
  phone->push_frame(press_frame(10));
  // The tablet sent no press, so its itemsState can come only from the phone's.
  ASSERT_TRUE(LiveDeck::eventually([&] { return has_shape(*tablet, "itemsState"); }));
  EXPECT_EQ(deck.stored_state(10), 101);
  for (const auto& socket : {phone, tablet}) {
    // Each connection writes in its own time, and the wait on the tablet above says nothing about
    // the phone. Exactly one itemsState per socket also shows that the early press produced none.
    ASSERT_TRUE(LiveDeck::eventually([&] { return !events_named(*socket, "itemsState").empty(); }));
    const auto items = events_named(*socket, "itemsState");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].at("payload").dump(),
              R"([{"boardId":1,"col":0,"id":10,"row":0,"state":{"color":null,"icon":null,"id":101,)"
              R"("title":{"align":null,"color":null,"font":null,"size":null,"value":"On"}}}])");
  }

  // Reading has to end on both sockets before the futures are waited for: these connections are
  // healthy, and it is the devices' leaving that lets their tasks finish.
  phone->end_reading();
  tablet->end_reading();
  ASSERT_EQ(phone_task.wait_for(ended_in_time), std::future_status::ready);
  ASSERT_EQ(tablet_task.wait_for(ended_in_time), std::future_status::ready);
  // A device that went away gets no close frame of its own from the server.
  EXPECT_EQ(shapes(*phone).back(), "abort");
}

// The raw frames are compared here rather than their shapes, so an additional frame or a changed
// member between registration and the end of the second move fails the test.
TEST(ClientConnection, ADeviceMovingItselfIsSentExactlyTheseFrames) {
  LiveDeck deck;
  auto socket = std::make_shared<FakeSocket>();
  auto task = deck.connect(socket);
  socket->push_frame(register_frame("Phone", "known-uuid"));
  ASSERT_TRUE(LiveDeck::eventually([&] { return has_shape(*socket, "clientState"); }));
  // What was written up to here belongs to the registration. The slice compared at the end starts
  // at this count and so holds just the frames that the two moves caused.
  const std::size_t registered = socket->written().size();
  // Each step ends with the device hearing its own state changed; what came before it is part of it.
  auto after = [&](std::string frame) {
    // The count is taken before the frame is pushed, because an answer could otherwise slip in
    // first and the wait would see no growth. The growth check matters in the second step: the
    // last frame of the first step also contains "currentStateChanged" and would satisfy the text
    // search at once.
    const std::size_t before = socket->written().size();
    socket->push_frame(std::move(frame));
    EXPECT_TRUE(LiveDeck::eventually([&] {
      const Lines seen = socket->written();
      return seen.size() > before && seen.back().find("currentStateChanged") != std::string::npos;
    }));
  };
  after(testing::event_frame("setBoardId", R"({"clientUuid":"known-uuid","profileId":1,"boardId":2})"));
  EXPECT_EQ(deck.client_row("known-uuid"), std::pair(1, 2));
  after(R"({"type":"event","event":{"event":"goBack"}})");
  const Lines written = socket->written();
  EXPECT_THAT(Lines(written.begin() + static_cast<std::ptrdiff_t>(registered), written.end()),
              ElementsAre(R"(text:{"type":"event","event":{"event":"currentStateChanged"}})",
                          R"(text:{"type":"event","event":{"event":"currentStateChanged"}})"));
  EXPECT_EQ(deck.client_row("known-uuid"), std::pair(1, 1));
  socket->end_reading();
  ASSERT_EQ(task.wait_for(ended_in_time), std::future_status::ready);
}

// The device registers as the seeded client, so the payload can be compared with fixed values:
// profile 1, board 1 and the boards of that profile.
TEST(ClientConnection, TheFirstClientStateCarriesTheWholeDeckOfTheClientsProfile) {
  LiveDeck deck;
  auto socket = std::make_shared<FakeSocket>();
  auto task = deck.connect(socket);
  socket->push_frame(register_frame("Someone else", "known-uuid"));
  ASSERT_TRUE(LiveDeck::eventually([&] { return has_shape(*socket, "clientState"); }));
  const nlohmann::json payload = events_named(*socket, "clientState").front().at("payload");
  EXPECT_EQ(payload.at("clientUuid"), "known-uuid");
  EXPECT_EQ(payload.at("profileId"), 1);
  EXPECT_EQ(payload.at("boardId"), 1);
  Lines boards;
  // Each board is flattened into one line, so a single ElementsAre checks the order and four
  // properties together. dump() writes a missing page as the text null, as in the line for b2.
  for (const auto& board : payload.at("boards")) {
    boards.push_back(board.at("uuid").get<std::string>() + " page=" + board.at("page").dump() +
                     " autoReturn=" + board.at("autoReturn").dump() + " items=" +
                     std::to_string(board.at("items").size()));
  }
  EXPECT_THAT(boards, ElementsAre(R"(b1 page={"boardId":1,"position":0} autoReturn=false items=2)",
                                  "b2 page=null autoReturn=true items=1",
                                  R"(b4 page={"boardId":4,"position":1} autoReturn=true items=0)"));
  EXPECT_EQ(payload.at("layout").dump(), R"({"cols":5,"profileId":1,"rows":3})");
  // No style is stored for the profile: every member absent, the id 0.
  EXPECT_EQ(payload.at("style").at("profileId"), 0);
  EXPECT_TRUE(payload.at("style").at("spacing").is_null());
  // A known device keeps its stored name.
  EXPECT_EQ(deck.client_count(), 1u);
  socket->end_reading();
  ASSERT_EQ(task.wait_for(ended_in_time), std::future_status::ready);
}

// The desktop's profile and board are made to differ from those of its selected client. A new
// device placed by the client's row would land on (1, 1); placed by the desktop's selection it
// lands on (2, 3).
TEST(ClientConnection, ANewDeviceIsStoredOnWhatTheDesktopShowsAndBecomesItsCurrentClient) {
  LiveDeck deck;
  // The desktop shows profile 2's board 3 while its selected client 1 stays on board 1.
  ASSERT_TRUE(test_support::run_async(deck.selection->save(domain::Selection{1, 2, 3})).has_value());
  auto socket = std::make_shared<FakeSocket>();
  auto task = deck.connect(socket);
  socket->push_frame(register_frame("Phone"));
  ASSERT_TRUE(LiveDeck::eventually([&] { return has_shape(*socket, "clientState"); }));

  // The register frame carried no uuid, so the one read here was assigned by the server, and it is
  // the key under which the row is found.
  const std::string uuid = registered_uuid(*socket);
  EXPECT_EQ(deck.client_row(uuid), std::pair(2, 3));
  EXPECT_EQ(deck.client_row("known-uuid"), std::pair(1, 1));
  const nlohmann::json payload = events_named(*socket, "clientState").front().at("payload");
  EXPECT_EQ(payload.at("profileId"), 2);
  // The new device was placed on profile 2, board 3, which is the desktop's selection and not the
  // row of client 1, checked above to be still (1, 1).
  EXPECT_EQ(payload.at("boardId"), 3);
  // Client 1 holds the first row id, so the new record has the second.
  EXPECT_EQ(deck.selection->load(), (domain::Selection{2, 2, 3}));
  socket->end_reading();
  ASSERT_EQ(task.wait_for(ended_in_time), std::future_status::ready);
}

// Twelve registrations run against one deck at the same time. The test checks that none is lost,
// none shares a uuid with another, and each device is sent the same complete deck.
TEST(ClientConnection, DevicesRegisteringAtOnceEachGetARecordOfTheirOwnAndTheNewestBecomesTheCurrentClient) {
  LiveDeck deck;
  constexpr int devices = 12;
  std::vector<std::shared_ptr<FakeSocket>> sockets;
  std::vector<std::future<void>> tasks;
  for (int i = 0; i < devices; ++i) {
    // All connections are opened before the first register frame goes out, so that the
    // registrations can overlap instead of following one another.
    sockets.push_back(std::make_shared<FakeSocket>());
    tasks.push_back(deck.connect(sockets.back()));
  }
  for (int i = 0; i < devices; ++i) sockets[static_cast<std::size_t>(i)]->push_frame(register_frame("Device " + std::to_string(i)));
  ASSERT_TRUE(LiveDeck::eventually([&] {
    return std::ranges::all_of(sockets, [](const auto& socket) { return has_shape(*socket, "clientState"); });
  }));

  std::set<std::string> uuids;
  // Devices stored together share one read of the deck: each is sent all of it.
  const nlohmann::json first = events_named(*sockets.front(), "clientState").front().at("payload");
  // The other payloads are only compared with this one. Without a check on its own size, twelve
  // equally incomplete decks would pass.
  EXPECT_EQ(first.at("boards").size(), 3u);
  for (const auto& socket : sockets) {
    EXPECT_EQ(events_named(*socket, "clientState").size(), 1u);
    const std::string uuid = registered_uuid(*socket);
    EXPECT_EQ(deck.client_row(uuid), std::pair(1, 1)) << uuid;
    const nlohmann::json payload = events_named(*socket, "clientState").front().at("payload");
    // clientUuid is left out of the list because it has to differ between devices; the set below
    // checks that.
    for (const char* part : {"profileId", "boardId", "boards", "layout", "style"}) {
      EXPECT_EQ(payload.at(part), first.at(part)) << uuid << " " << part;
    }
    // A uuid handed out twice would collapse into one entry, and the set would end up smaller than
    // the twelve devices.
    uuids.insert(uuid);
  }
  EXPECT_EQ(uuids.size(), static_cast<std::size_t>(devices));
  // The seeded client and the twelve new ones make 13 rows, and 13 is also the client id expected
  // in the selection below.
  EXPECT_EQ(deck.client_count(), 1u + devices);
  // Client 1 holds the first row id; the newest of the records made has the last.
  EXPECT_EQ(deck.selection->load(), (domain::Selection{1 + devices, 1, 1}));
  for (const auto& socket : sockets) socket->end_reading();
  for (auto& task : tasks) ASSERT_EQ(task.wait_for(ended_in_time), std::future_status::ready);
}

// One row describes a registration under a policy and what must be true afterwards. Every row runs
// on a fresh deck, so no row depends on the ones before it.
struct PolicyCase {
  const char* name;
  Policy policy;
  // With nullopt the frame is built without a uuid, as for a device that was not here before. A
  // value may name the seeded client or, like "not-stored", nobody.
  std::optional<std::string_view> uuid;
  Lines shapes;  // what the device received once the decision is made
  bool ended;    // the server closed the connection
  // Rows in the client table afterwards: 1 means that only the seeded client is there, 2 that a
  // record was made.
  std::size_t clients;
};

// The known uuid is tried under the two stricter policies, since those are the ones that could
// wrongly stop it. An unknown uuid is treated like no uuid at all: refused under blockAll, given a
// new record under allowAll.
TEST(ClientConnection, AKnownDeviceIsAttachedUnderAnyPolicyAndANewOneAsThePolicySays) {
  const std::vector<PolicyCase> cases = {
      {"known under blockAll", Policy::BlockAll, "known-uuid", {"clientState"}, false, 1},
      {"known under askFirst", Policy::AskFirst, "known-uuid", {"clientState"}, false, 1},
      {"new under blockAll", Policy::BlockAll, std::nullopt,
       {"connectionRejected Blocked", "close:1008 PolicyViolation", "abort"}, true, 1},
      {"an unknown uuid under blockAll", Policy::BlockAll, "not-stored",
       {"connectionRejected Blocked", "close:1008 PolicyViolation", "abort"}, true, 1},
      {"new under askFirst", Policy::AskFirst, std::nullopt, {"connectionPending"}, false, 1},
      {"an unknown uuid under allowAll", Policy::AllowAll, "not-stored", {"clientState"}, false, 2},
  };
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.name);
    LiveDeck deck;
    // The policy is set before the socket connects, so it is in force when the register frame is
    // decided.
    deck.policy->policy = c.policy;
    auto socket = std::make_shared<FakeSocket>();
    auto task = deck.connect(socket);
    socket->push_frame(register_frame("Phone", c.uuid));
    // The wait accepts more frames than expected, so that a surplus one does not time out here but
    // shows up in the exact comparison below.
    ASSERT_TRUE(LiveDeck::eventually([&] { return shapes(*socket).size() >= c.shapes.size(); }));
    // A connection that should end gets up to 5000 ms and must be ready. One that should stay open
    // is watched for 50 ms and must still be running; that pause also gives unexpected frames time
    // to appear before the shapes are compared.
    EXPECT_EQ(task.wait_for(std::chrono::milliseconds(c.ended ? 5000 : 50)) == std::future_status::ready, c.ended);
    EXPECT_EQ(shapes(*socket), c.shapes);
    EXPECT_EQ(deck.client_count(), c.clients);
    // This holds just for the unknown uuid under allowAll: a record was made, but under another
    // uuid than the one the device claimed.
    if (c.uuid && c.clients == 2) {
      EXPECT_NE(registered_uuid(*socket), *c.uuid);
    }
    // This also runs for connections the server has already closed. Their future was waited on but
    // not consumed, so the second wait returns ready at once.
    socket->end_reading();
    ASSERT_EQ(task.wait_for(ended_in_time), std::future_status::ready);
  }
}

// A device stopped at the approval question. The constructor returns after one request was made
// and the pending notice written, so each test can count requests and shapes from there. It uses
// EXPECT because the ASSERT macros return from the function, which a constructor does not allow.
struct Waiting {
  LiveDeck deck;
  std::shared_ptr<FakeSocket> socket = std::make_shared<FakeSocket>();
  std::future<void> task;

  Waiting() {
    // The policy has to be in place before the register frame is pushed, or the device could be
    // decided under the deck's default.
    deck.policy->policy = Policy::AskFirst;
    task = deck.connect(socket);
    socket->push_frame(register_frame("Kitchen tablet"));
    EXPECT_TRUE(LiveDeck::eventually([&] { return deck.requests->ids().size() == 1; }));
    // The notice is queued before the request is made, but written by the connection's writer in
    // its own time; a device that leaves before it went out is not sent it any more.
    EXPECT_TRUE(LiveDeck::eventually([&] { return has_shape(*socket, "connectionPending"); }));
  }
  // The id stays readable after the request was answered or withdrawn, which the late-answer tests
  // rely on. It needs at least one request to have been made, as front() on an empty list is
  // undefined.
  std::string request() const { return deck.requests->ids().front(); }
};

// The device keeps sending while the question is open, and the test then approves it, denies it
// too late and presses again. Item 10 goes from 100 to 101 only with that last press.
TEST(ClientApproval, AnApprovedDeviceIsRegisteredOnTheSameConnectionAndWhatItSentWhileWaitingIsDropped) {
  Waiting waiting;
  LiveDeck& deck = waiting.deck;
  EXPECT_THAT(deck.journal->starting("request"), ElementsAre("request " + waiting.request() + " Kitchen tablet"));
  EXPECT_NE(waiting.request(), "");
  // While the request is open, a second registration and a press are discarded.
  waiting.socket->push_frame(register_frame("Kitchen tablet"));
  waiting.socket->push_frame(press_frame(10));
  waiting.socket->push({http::WebSocket::FrameKind::binary, "\x01"});
  // Four reads are the registration made in Waiting plus the three frames pushed here. Waiting for
  // them matters: a press read only after the approval would be a legitimate one and would run.
  ASSERT_TRUE(LiveDeck::eventually([&] { return waiting.socket->frames_read == 4; }));
  EXPECT_EQ(deck.state->approvals->pending_count(), 1u);

  deck.state->approvals->respond(waiting.request(), ApprovalDecision::Approved);
  ASSERT_TRUE(LiveDeck::eventually([&] { return has_shape(*waiting.socket, "clientState"); }));
  // The single connectionPending shows that the second registration drew no notice of its own, and
  // the request count below that it opened no second question.
  EXPECT_THAT(shapes(*waiting.socket), ElementsAre("connectionPending", "clientState"));
  EXPECT_EQ(deck.requests->ids().size(), 1u);
  // Still 100 after the approval, so the press sent while waiting was dropped and not kept to be
  // played later.
  EXPECT_EQ(deck.stored_state(10), 100);
  EXPECT_EQ(deck.client_count(), 2u);
  // Stored under the client uuid the window was shown while asked, which is not the request's id.
  const std::string shown = deck.requests->client_uuids().at(0);
  EXPECT_TRUE(support::is_canonical_uuid(shown)) << shown;
  // The two ids serve different ends: the request's id is what respond() takes, while the shown
  // uuid becomes the key of the client's row.
  EXPECT_NE(shown, waiting.request());
  EXPECT_EQ(registered_uuid(*waiting.socket), shown);
  EXPECT_EQ(deck.client_row(shown), std::pair(1, 1));

  // Answering again finds nothing; the device carries on.
  deck.state->approvals->respond(waiting.request(), ApprovalDecision::Denied);
  // A press that still runs is the proof that the late denial neither closed the connection nor
  // undid the registration.
  waiting.socket->push_frame(press_frame(10));
  ASSERT_TRUE(LiveDeck::eventually([&] { return deck.stored_state(10) == 101; }));
  waiting.socket->end_reading();
  ASSERT_EQ(waiting.task.wait_for(ended_in_time), std::future_status::ready);
}

// The task is waited for without end_reading, so the denial alone must end the connection. The
// exact order shows that the reason is written before the close frame, and the client count that
// nothing was stored.
TEST(ClientApproval, ADeniedDeviceIsToldSoBeforeTheCloseFrame) {
  Waiting waiting;
  waiting.deck.state->approvals->respond(waiting.request(), ApprovalDecision::Denied);
  ASSERT_EQ(waiting.task.wait_for(ended_in_time), std::future_status::ready);
  EXPECT_THAT(shapes(*waiting.socket),
              ElementsAre("connectionPending", "connectionRejected Denied", "close:1008 PolicyViolation", "abort"));
  EXPECT_EQ(waiting.deck.client_count(), 1u);
}

TEST(ClientApproval, ADeviceThatLeavesWhileWaitingWithdrawsItsRequestAndALateAnswerDoesNothing) {
  Waiting waiting;
  // The connection is over before the answer is given, so the zero pending requests are the result
  // of its leaving and not of respond().
  waiting.socket->end_reading();
  ASSERT_EQ(waiting.task.wait_for(ended_in_time), std::future_status::ready);
  EXPECT_EQ(waiting.deck.state->approvals->pending_count(), 0u);
  waiting.deck.state->approvals->respond(waiting.request(), ApprovalDecision::Approved);
  // Neither a clientState nor a close frame appears: the approval came for a request that no
  // longer exists.
  EXPECT_THAT(shapes(*waiting.socket), ElementsAre("connectionPending", "abort"));
  EXPECT_EQ(waiting.deck.client_count(), 1u);
}

TEST(ClientConnection, ItemsStillHeldWhenTheDeviceGoesAwayAreReleased) {
  LiveDeck deck;
  // The capture starts before the device connects, because the "Client connected" line is needed
  // at the end.
  support::log::ScopedCapture capture;
  auto socket = std::make_shared<FakeSocket>();
  auto task = deck.connect(socket);
  socket->push_frame(register_frame("Phone", "known-uuid"));
  // 20 and 11 are held, 10 was pressed and let go; hold does not count as holding.
  for (const std::string& frame : {press_frame(20), press_frame(11), press_frame(10), release_frame(10),
                                   testing::event_frame("hold", "12")}) {
    socket->push_frame(frame);
  }
  // The step of item 10 marks that its press has run. It is also the one line that would otherwise
  // be counted among the releases, so the journal is cleared once it has arrived.
  ASSERT_TRUE(LiveDeck::eventually([&] { return !deck.journal->starting("item_state_changed 10 101").empty(); }));
  deck.journal->clear();
  socket->end_reading();
  ASSERT_EQ(task.wait_for(ended_in_time), std::future_status::ready);

  // Both releases ran (each run its own task, so their ends may come in either order).
  ASSERT_TRUE(LiveDeck::eventually([&] { return deck.journal->starting("item_state_changed").size() == 2; }));
  // Items 11 and 20 stepped on release although the device sent no release for them; the server
  // did that at the connection's end.
  EXPECT_THAT(deck.journal->starting("item_state_changed"),
              UnorderedElementsAre("item_state_changed 11 111", "item_state_changed 20 201"));
  EXPECT_EQ(deck.stored_state(10), 101);
  EXPECT_FALSE(capture.contains("Releasing an Abandoned Press failed: "));
  const std::optional<std::string> connected = logged_line(capture, "Client connected: ");
  ASSERT_TRUE(connected);
  // "Client connected: " is 18 characters long, so substr(18) is whatever followed it. The
  // disconnect line must carry the same rest, which lets the two be matched in a log.
  EXPECT_EQ(logged_line(capture, "Client disconnected: "), "Client disconnected: " + connected->substr(18));
}

// The held items must not be looked up through the registry entry, since it is already gone here.
// Item 11 goes 110 to 111 on the press and back to 110 on the release, so 110 at the end means
// that the release ran.
TEST(ClientConnection, HeldItemsAreReleasedAlsoWhenTheRegistryDroppedTheConnectionFirst) {
  LiveDeck deck;
  // Item 11 now steps on press as well as on release.
  deck.seed("INSERT INTO trigger (action_list_id, item_id, type) VALUES (1, 11, 'press');");
  auto socket = std::make_shared<FakeSocket>();
  auto task = deck.connect(socket);
  socket->push_frame(register_frame("Phone", "known-uuid"));
  socket->push_frame(press_frame(11));
  ASSERT_TRUE(LiveDeck::eventually([&] { return deck.stored_state(11) == 111; }));
  // Waiting for the press first makes sure the device is registered, so its uuid leads to a
  // connection id.
  std::optional<state::ConnectionId> id = deck.runtime->run(connection_of(deck.state->registry, "known-uuid"));
  ASSERT_TRUE(id);
  // The clean-up of dead connections got there before the connection's own end.
  deck.state->registry->evict(*id);
  // Clearing after the eviction leaves out what it had recorded by now; the clients_changed
  // checked below must be recorded after this point.
  deck.journal->clear();
  socket->end_reading();
  ASSERT_EQ(task.wait_for(ended_in_time), std::future_status::ready);
  ASSERT_TRUE(LiveDeck::eventually([&] { return deck.stored_state(11) == 110; }));
  EXPECT_FALSE(deck.journal->starting("clients_changed").empty());
}

// Item 11 gets a run that cannot finish within the test: 3600000 ms of delay against a wait of
// five seconds. Both the next press and the end of the connection have to get past it.
TEST(ClientConnection, APressWhoseRunWaitsHoldsUpNeitherTheNextPressNorTheConnectionsEnd) {
  LiveDeck deck;
  // Item 11's press waits for an hour before it steps.
  deck.seed(R"sql(
    INSERT INTO action_list (id) VALUES (4);
    INSERT INTO trigger (action_list_id, item_id, type) VALUES (4, 11, 'press');
    INSERT INTO action (uuid, action_list_id, type, "group", position, settings) VALUES
      ('slow', 4, 'delay', 'system', 0, '{"ms":3600000}'), ('after', 4, 'next-state', 'system', 1, NULL);
  )sql");
  auto socket = std::make_shared<FakeSocket>();
  auto task = deck.connect(socket);
  socket->push_frame(register_frame("Phone", "known-uuid"));
  socket->push_frame(press_frame(11));
  socket->push_frame(press_frame(10));
  // This press was sent after the slow one on the same socket, so its step shows that reading went
  // on while the first run was waiting.
  ASSERT_TRUE(LiveDeck::eventually([&] { return deck.stored_state(10) == 101; }));
  // Item 11 has not moved from 110: its next-state action stands behind the delay.
  EXPECT_EQ(deck.stored_state(11), 110);
  socket->end_reading();
  ASSERT_EQ(task.wait_for(ended_in_time), std::future_status::ready);
}

// The device's socket takes no frame at all, so a close that waited for the writer without limit
// would hang. The final check needs both matchers: Each alone would hold for an empty list, and
// Contains rules that out.
TEST(ClientConnection, TheEndWaitsOnlySoLongForAWriterStuckOnAPeerThatStoppedReading) {
  LiveDeck deck;
  // At 50 ms the writer's wait is far below the five seconds given to the task, and it is set
  // before connecting so that the connection works with it.
  deck.state->writer_wait = std::chrono::milliseconds(50);
  deck.policy->policy = Policy::BlockAll;
  auto socket = std::make_shared<FakeSocket>();
  // Sends stall from before the connection exists, so no frame can slip out first.
  socket->stall_sends = true;
  auto task = deck.connect(socket);
  socket->push_frame(register_frame("Phone"));
  // The rejection cannot be sent; the close the dispatch asked for waits behind it.
  ASSERT_EQ(task.wait_for(ended_in_time), std::future_status::ready);
  // The transport was closed under the stuck send; no frame got out.
  EXPECT_THAT(shapes(*socket), ::testing::AllOf(::testing::Contains("abort"), ::testing::Each("abort")));
}

// The process-wide log limiter on a clock the test moves.
struct LimiterTime {
  // Atomic because the limiter may read the clock from a connection's thread while the test moves
  // it. It is declared before the clock, whose function reads it, and so also outlives it.
  std::atomic<std::int64_t> ms{0};
  support::log::ScopedLimiterClock clock{
      [this] { return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(ms.load()); }};
  void pass_window() { ms += 1000; }
};

// The events whose message starts with `prefix`: their peer and, where some were dropped, how many.
Lines limited_lines(const support::log::ScopedCapture& capture, std::string_view prefix) {
  Lines out;
  for (const auto& event : capture.events()) {
    if (!event.message.starts_with(prefix)) continue;
    std::string line = event.field("peer").value_or("no peer");
    if (auto dropped = event.field("suppressed")) line += " suppressed=" + *dropped;
    out.push_back(std::move(line));
  }
  return out;
}

TEST(ClientConnection, ReceiveErrorsAreLoggedWithTheirPeerAndAtMostOnceAWindowPerPeerAddress) {
  // Declared before the deck and therefore destroyed after it, so the test's clock stays in place
  // until the deck is gone.
  LimiterTime time;
  LiveDeck deck;
  support::log::ScopedCapture capture;
  using http::WebSocket;
  // Ends a connection from `peer` with a failed read, in the frame loop or while waiting for approval.
  auto fail = [&](http::Peer peer, std::string error, bool waiting) {
    auto socket = std::make_shared<FakeSocket>(std::move(peer));
    // Changing the shared policy on each call is possible because the previous call waited for its
    // connection to end.
    deck.policy->policy = waiting ? Policy::AskFirst : Policy::AllowAll;
    auto task = deck.connect(socket);
    // The failed read must arrive while the approval is open. Pushed without this wait, it would
    // still be unclear which of the two read paths gets it.
    if (waiting) {
      socket->push_frame(register_frame("Tablet"));
      ASSERT_TRUE(LiveDeck::eventually([&] { return has_shape(*socket, "connectionPending"); }));
    }
    socket->push({WebSocket::FrameKind::failed, std::move(error)});
    ASSERT_EQ(task.wait_for(ended_in_time), std::future_status::ready);
  };

  // Five failures on five ports of one address: the first is logged, four are dropped. The next
  // two calls vary the error text and the phase and are dropped as well, so neither port, text nor
  // phase opens a new window; the other address does.
  for (std::uint16_t port = 40000; port < 40005; ++port) fail({"192.0.2.7", port}, "connection reset", false);
  fail({"192.0.2.7", 40005}, "message too big", false);
  fail({"192.0.2.7", 40006}, "connection reset", true);
  fail({"192.0.2.8", 41000}, "connection reset", false);
  EXPECT_THAT(limited_lines(capture, "WebSocket receive error: "), ElementsAre("192.0.2.7:40000", "192.0.2.8:41000"));
  ASSERT_EQ(capture.find("WebSocket receive error: connection reset", "server::socket").size(), 2u);

  time.pass_window();
  // The first event of the new window reports what the last one dropped: four ports, one other
  // text and one while waiting make 6.
  fail({"192.0.2.7", 40007}, "connection reset", true);
  EXPECT_THAT(limited_lines(capture, "WebSocket receive error: "),
              ElementsAre("192.0.2.7:40000", "192.0.2.8:41000", "192.0.2.7:40007 suppressed=6"));
}

// One device sends fifty unreadable frames and a second device sends one. The test checks that the
// flood yields one line, does not hide the other device's line and does not cost the sender its
// connection.
TEST(ClientConnection, UnreadableFramesAreLoggedWithTheirPeerAtMostOnceAWindowAndTheConnectionGoesOn) {
  LimiterTime time;
  LiveDeck deck;
  support::log::ScopedCapture capture;
  auto hostile = std::make_shared<FakeSocket>(http::Peer{"192.0.2.7", 40000});
  auto other = std::make_shared<FakeSocket>(http::Peer{"192.0.2.8", 41000});
  auto hostile_task = deck.connect(hostile);
  auto other_task = deck.connect(other);

  // Each error names another column, so no two texts are the same.
  for (int i = 0; i < 50; ++i) hostile->push_frame(std::string(static_cast<std::size_t>(i), ' ') + "{");
  // All fifty are read before the other device sends its frame, which fixes the order of the two
  // logged lines.
  ASSERT_TRUE(LiveDeck::eventually([&] { return hostile->frames_read == 50; }));
  other->push_frame("[");
  ASSERT_TRUE(LiveDeck::eventually([&] { return limited_lines(capture, "Failed to handle message: ").size() == 2; }));
  EXPECT_THAT(limited_lines(capture, "Failed to handle message: "), ElementsAre("192.0.2.7:40000", "192.0.2.8:41000"));

  time.pass_window();
  // The registration goes between bad frames on purpose: it must succeed after fifty refusals,
  // with one more following it.
  hostile->push_frame(register_frame("Phone"));
  hostile->push_frame("{");
  ASSERT_TRUE(LiveDeck::eventually([&] { return limited_lines(capture, "Failed to handle message: ").size() == 3; }));
  // One of the fifty was logged in the first window, so 49 were dropped and are reported with the
  // first event of the next.
  EXPECT_EQ(limited_lines(capture, "Failed to handle message: ").back(), "192.0.2.7:40000 suppressed=49");
  // The frames were refused one by one; the device still registered between them.
  EXPECT_TRUE(LiveDeck::eventually([&] { return has_shape(*hostile, "clientState"); }));

  hostile->end_reading();
  other->end_reading();
  ASSERT_EQ(hostile_task.wait_for(ended_in_time), std::future_status::ready);
  ASSERT_EQ(other_task.wait_for(ended_in_time), std::future_status::ready);
}

}  // namespace
}  // namespace korvel::server::session
