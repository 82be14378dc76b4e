/*
 * Checks how an upgraded WebSocket is either handed to the connection handler or refused with one
 * close frame. The coroutines first call the serve and reject functions directly on a FakeSocket,
 * where tokens issued or revoked beforehand decide the outcome. The fixtures then serve the real
 * router on loopback, so that subprotocols, size limits and the bytes of a close frame are seen
 * from the peer's side. Which handler a fixture uses is settled in its constructor, since SetUp
 * builds the services and routes from it.
 */
#include "server/session/socket_start.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include "server/router.hpp"
#include "server/session/admission.hpp"
#include "server/session/fakes.hpp"
#include "server/session/writer.hpp"
#include "server/support/http_client.hpp"
#include "server/support/serving.hpp"
#include "support/log/capture.hpp"
#include "test_support/async_run.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::server::session {
namespace {

using ::testing::ElementsAre;
using testing::FakeSocket;
using ::testing::IsEmpty;
using testing::RecordingConnections;

// The codes are written out as numbers because peers see them on the wire. 1008 is the WebSocket
// protocol's own code for a policy violation; the others lie in the 4000 to 4999 range that it
// leaves to applications.
TEST(CloseReasonTest, EachReasonHasItsFixedCodeAndItsNameAsText) {
  struct Case {
    state::CloseReason reason;
    std::uint16_t code;
    std::string_view text;
  };
  const std::vector<Case> cases = {
      {state::CloseReason::SessionReplaced, 4001, "SessionReplaced"},
      {state::CloseReason::AuthenticationFailed, 4002, "AuthenticationFailed"},
      {state::CloseReason::VersionMismatch, 4003, "VersionMismatch"},
      {state::CloseReason::RevokedGrant, 4004, "RevokedGrant"},
      {state::CloseReason::PolicyViolation, 1008, "PolicyViolation"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(state::close_code(c.reason), c.code);
    EXPECT_EQ(state::close_text(c.reason), c.text);
  }
  // A signal is what a sender asks of a live connection, a reason is what the peer is told. The
  // signals checked here map to the reason of the same name.
  EXPECT_EQ(state::close_reason(state::CloseSignal::SessionReplaced), state::CloseReason::SessionReplaced);
  EXPECT_EQ(state::close_reason(state::CloseSignal::PolicyViolation), state::CloseReason::PolicyViolation);
  EXPECT_EQ(state::close_reason(state::CloseSignal::RevokedGrant), state::CloseReason::RevokedGrant);
}

// The recording handler is kept beside the services built on it, so a test can ask it afterwards
// which identities were admitted.
struct Start {
  std::shared_ptr<RecordingConnections> connections = std::make_shared<RecordingConnections>();
  SessionServices services;
};

// Has to be awaited from within the running test, because the services are built on the executor
// of the calling coroutine.
boost::asio::awaitable<Start> make_start() {
  Start start;
  auto executor = co_await boost::asio::this_coro::executor;
  start.services = testing::make_services(executor, start.connections);
  co_return start;
}

std::vector<std::string> messages_of(const support::log::ScopedCapture& capture) {
  std::vector<std::string> out;
  for (const auto& event : capture.events()) out.push_back(event.message);
  return out;
}

// Issues two grants for the same plugin, so that the second takes the place of the first, then
// starts one socket with each token.
boost::asio::awaitable<void> plugin_starts(support::log::ScopedCapture& capture) {
  Start start = co_await make_start();
  state::IssuedPluginGrant restarted = co_await start.services.auth->issue_plugin_grant("clock", 1);
  state::IssuedPluginGrant current = co_await start.services.auth->issue_plugin_grant("clock", 1);
  // Issuing grants may log as well. Clearing here lets the exact message list below cover the
  // stale socket alone.
  capture.sink().clear();

  // The process was restarted after its upgrade was accepted: its old token is gone.
  auto stale = std::make_shared<FakeSocket>();
  co_await serve_plugin_socket(stale, start.services, restarted.token, 1);
  EXPECT_THAT(stale->written(), ElementsAre("close:4004 RevokedGrant"));
  EXPECT_THAT(messages_of(capture), ElementsAre("Plugin WS upgrade completed", "Plugin auth validate: token not found",
                                                "Plugin grant was revoked before the WebSocket became active"));
  // The stale socket was closed before the handler was reached, so no identity was recorded for
  // it.
  EXPECT_THAT(start.connections->admitted(), IsEmpty());

  auto live = std::make_shared<FakeSocket>();
  co_await serve_plugin_socket(live, start.services, current.token, 1);
  // Both entries come from the recording handler. The start code itself writes nothing to a socket
  // it hands over.
  EXPECT_THAT(live->written(), ElementsAre("text:admitted", "close:1000 done"));
  std::vector<ConnectionIdentity> admitted = start.connections->admitted();
  EXPECT_EQ(admitted.size(), 1u);
  // A failed ASSERT leaves with a plain return, which a coroutine does not allow. The size is
  // therefore checked with EXPECT, and this condition keeps the index in range.
  if (!admitted.empty()) {
    EXPECT_EQ(admitted[0], ConnectionIdentity(state::PluginIdentity{"clock", current.spawn_generation, 1, state::Role::Plugin}));
    EXPECT_EQ(role_of(admitted[0]), state::Role::Plugin);
  }
}

TEST(SocketStartTest, APluginSocketWhoseGrantWentAwayIsClosedWithRevokedGrantElseHandedOver) {
  support::log::ScopedCapture capture;
  test_support::run_async(plugin_starts(capture));
}

// Unlike the plugin case, both editor grants stay valid side by side; only the one whose session
// id is revoked goes away.
boost::asio::awaitable<void> editor_starts(support::log::ScopedCapture& capture) {
  Start start = co_await make_start();
  domain::Result<state::EditorGrantDto> revoked = co_await start.services.auth->issue_editor_grant("clock");
  domain::Result<state::EditorGrantDto> kept = co_await start.services.auth->issue_editor_grant("clock");
  co_await start.services.auth->revoke_editor_grant(revoked->session_id);
  capture.sink().clear();

  auto stale = std::make_shared<FakeSocket>();
  co_await serve_editor_socket(stale, start.services, revoked->token, 1);
  EXPECT_THAT(stale->written(), ElementsAre("close:4004 RevokedGrant"));
  // A revoked editor is refused with the same close frame as a plugin, but without a single log
  // event.
  EXPECT_THAT(capture.events(), IsEmpty());

  auto live = std::make_shared<FakeSocket>();
  co_await serve_editor_socket(live, start.services, kept->token, 1);
  std::vector<ConnectionIdentity> admitted = start.connections->admitted();
  EXPECT_EQ(admitted.size(), 1u);
  if (!admitted.empty()) {
    EXPECT_EQ(admitted[0], ConnectionIdentity(state::EditorIdentity{"clock", kept->session_id, kept->token, 1}));
  }

  // A device brings no token to this call, so there is no grant to look up and the socket goes to
  // the handler with the Client role.
  auto device = std::make_shared<FakeSocket>();
  co_await serve_client_socket(device, start.services);
  // The earlier vector is a copy and does not grow, so the list is fetched again: the editor stays
  // at index 0 and the device follows at 1.
  admitted = start.connections->admitted();
  EXPECT_EQ(admitted.size(), 2u);
  if (admitted.size() == 2) {
    EXPECT_EQ(role_of(admitted[1]), state::Role::Client);
  }
}

TEST(SocketStartTest, AnEditorSocketWhoseGrantWasRevokedIsClosedWithoutAWarning) {
  support::log::ScopedCapture capture;
  test_support::run_async(editor_starts(capture));
}

// The sockets are taken by value, so the coroutine holds its own references while it is suspended.
boost::asio::awaitable<void> rejections(std::shared_ptr<FakeSocket> a, std::shared_ptr<FakeSocket> b) {
  co_await reject_socket(a, state::CloseReason::AuthenticationFailed);
  co_await reject_socket(b, state::CloseReason::VersionMismatch);
}

// Rejecting needs neither services nor a token: the reason alone fixes both the code and the text
// of the frame.
TEST(SocketStartTest, ARejectedSocketGetsOneCloseFrameAndNothingElse) {
  auto a = std::make_shared<FakeSocket>();
  auto b = std::make_shared<FakeSocket>();
  test_support::run_async(rejections(a, b));
  EXPECT_THAT(a->written(), ElementsAre("close:4002 AuthenticationFailed"));
  EXPECT_THAT(b->written(), ElementsAre("close:4003 VersionMismatch"));
}

// Answers the size of the first message, or how reading it ended.
class MeasuringConnections final : public ConnectionHandler {
 public:
  // Reads a single frame and answers a text with its length in decimal. Any other kind gets no
  // answer. For an oversized message the client expects 1009, so the close for the limit has to
  // reach it ahead of the 1000 sent here.
  boost::asio::awaitable<void> admit_connection(std::shared_ptr<ConnectionSocket> socket, ConnectionIdentity) override {
    http::WebSocket::Frame frame = co_await socket->read();
    if (frame.kind == http::WebSocket::FrameKind::text) {
      (void)co_await socket->send_text(std::to_string(frame.data.size()));
    }
    co_await socket->close(1000, "done");
  }
};

// The main router with the session's upgrade handlers, served on 127.0.0.1.
class ServedSessions : public ::testing::Test {
 protected:
  // GoogleTest calls this after the constructors, so a derived fixture can still swap the handler
  // there. Assigning it any later would leave the services with the old one.
  void SetUp() override {
    services = testing::make_services(runtime.executor(), connections, failures);
    server::ServerConfig config{dir / "client", dir / "data", dir / "plugins", dir / "dev", nullptr};
    serving.emplace(runtime, server::build_http_router(make_upgrade_routes(services), config, runtime.blocking()));
  }

  // Runs the coroutine on the runtime and blocks until the grant exists, so a test body can use
  // the token at once.
  state::IssuedPluginGrant issue(std::string plugin_id) {
    return runtime.run(services.auth->issue_plugin_grant(std::move(plugin_id), 1));
  }

  std::uint16_t port() const { return serving->port(); }

  korvel::test::TempDir dir;
  std::shared_ptr<testing::RecordingFailures> failures = std::make_shared<testing::RecordingFailures>();
  // Held by its base type so that derived fixtures can put in a handler of their own.
  std::shared_ptr<ConnectionHandler> connections = std::make_shared<RecordingConnections>();
  SessionServices services;
  // Members are destroyed in reverse order: the server goes first, then the runtime it was built
  // on, and only then the services and the handler.
  testkit::Runtime runtime;
  std::optional<testkit::Serving> serving;
};

TEST_F(ServedSessions, AnAdmittedPluginIsHandedOverAndRefusalsGetExactlyOneCloseFrame) {
  state::IssuedPluginGrant grant = issue("clock");
  {
    // The token travels in the subprotocol list next to the version. The server answers with the
    // version alone, so the token is not echoed.
    testkit::WsClient plugin(port(), "/ws/plugin", grant.token + ", korvel-plugin-v1");
    EXPECT_EQ(plugin.accepted_subprotocol(), "korvel-plugin-v1");
    EXPECT_EQ(plugin.read_text(), "admitted");
    // No text here means that the connection ended, after which the close code can be read.
    EXPECT_EQ(plugin.read_text(), std::nullopt);
    EXPECT_EQ(plugin.close_code(), 1000);
  }
  struct Case {
    std::string target;
    std::string protocols;
    std::string accepted;
    std::uint16_t code;
    std::string reason;
  };
  // The upgrade succeeds even for a refused peer, since a close code can only be delivered over an
  // open WebSocket. With an unknown version no subprotocol is accepted. A valid plugin token on
  // the editor path counts as a failed authentication.
  const std::vector<Case> cases = {
      {"/ws/plugin", "korvel-plugin-v1", "korvel-plugin-v1", 4002, "AuthenticationFailed"},
      {"/ws/plugin", grant.token + ",korvel-plugin-v2", "", 4003, "VersionMismatch"},
      {"/ws/plugin", std::string(64, 'e') + ",korvel-plugin-v1", "korvel-plugin-v1", 4002, "AuthenticationFailed"},
      {"/ws/editor", grant.token + ",korvel-editor-v1", "korvel-editor-v1", 4002, "AuthenticationFailed"},
      {"/ws/editor", grant.token + ",korvel-editor-v3", "", 4003, "VersionMismatch"},
  };
  for (const Case& c : cases) {
    // The version names are 16 characters long, so the trace shows the version but not the token.
    // The shortest list is exactly 16 characters, so the subtraction cannot wrap.
    SCOPED_TRACE(c.target + " " + c.protocols.substr(c.protocols.size() - 16));
    testkit::WsClient client(port(), c.target, c.protocols);
    EXPECT_EQ(client.accepted_subprotocol(), c.accepted);
    EXPECT_EQ(client.read_text(), std::nullopt);
    EXPECT_EQ(client.close_code(), c.code);
    EXPECT_EQ(client.close_reason(), c.reason);
  }
  // Five sockets were refused, two of them for their version, yet only one failure is recorded.
  // Refused authentication does not show up here.
  const std::vector<testing::RecordingFailures::Call> calls = failures->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].code, "VERSION_MISMATCH");
}

// The close frame a server sends: unmasked, the code in two bytes, then the text.
std::string close_frame(std::uint16_t code, std::string_view reason) {
  // The first byte marks a final close frame. The second is the payload length, which fits as long
  // as it stays below 126. The code follows with its high byte first: 4002 is 0x0FA2, so 0x0F and
  // then 0xA2, and with the 20 letters of AuthenticationFailed the length is 22.
  std::string frame{'\x88', static_cast<char>(2 + reason.size()), static_cast<char>(code >> 8),
                    static_cast<char>(code & 0xff)};
  frame += reason;
  return frame;
}

TEST_F(ServedSessions, ARefusedSocketIsClosedWithoutWaitingForThePeersAnswer) {
  struct Case {
    std::string protocols;
    std::uint16_t code;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"korvel-plugin-v1", 4002, "AuthenticationFailed"},
      {std::string(64, 'e') + ",korvel-plugin-v2", 4003, "VersionMismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // The handshake is written by hand so that nothing on this side answers the close frame.
    const std::string upgrade = "GET /ws/plugin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n"
                                "Upgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: " +
                                c.protocols + "\r\n\r\n";
    // The peer never sends its own close frame; the server ends the connection all the same, well
    // before any wait for that answer would have run out.
    const testkit::RawExchange exchange = testkit::send_raw_and_listen(port(), upgrade, 2000);
    EXPECT_TRUE(exchange.closed_by_server);
    const std::size_t head_end = exchange.received.find("\r\n\r\n");
    // Stops the test here if no header end was found: npos + 4 would wrap to 3 and the comparison
    // below would look at the wrong bytes.
    ASSERT_NE(head_end, std::string::npos) << exchange.received;
    EXPECT_TRUE(exchange.received.starts_with("HTTP/1.1 101 ")) << exchange.received;
    // Comparing everything after the headers also proves that nothing precedes or follows the one
    // close frame.
    EXPECT_EQ(exchange.received.substr(head_end + 4), close_frame(c.code, c.reason));
  }
}

class MeasuredSessions : public ServedSessions {
 protected:
  // Runs before SetUp, which is what puts this handler into the services.
  MeasuredSessions() { connections = std::make_shared<MeasuringConnections>(); }
};

TEST_F(MeasuredSessions, ClientMessagesAreCappedAt1MiBAndLoopbackMessagesAt16MiB) {
  constexpr std::size_t mib = 1024 * 1024;
  state::IssuedPluginGrant grant = issue("clock");
  const std::string plugin_protocols = grant.token + ",korvel-plugin-v1";
  struct Case {
    std::string target;
    std::string protocols;
    std::size_t size;
    std::optional<std::string> answer;  // nothing: the server closed with 1009
  };
  // Each cap is tried at its exact size and one byte above. The plugin message of 1 MiB + 1 shows
  // that the client cap does not apply to plugins. All three plugin cases connect with the same
  // token, so using a grant does not spend it.
  const std::vector<Case> cases = {
      {"/ws/client", "", mib, std::to_string(mib)},
      {"/ws/client", "", mib + 1, std::nullopt},
      {"/ws/plugin", plugin_protocols, mib + 1, std::to_string(mib + 1)},
      {"/ws/plugin", plugin_protocols, 16 * mib, std::to_string(16 * mib)},
      {"/ws/plugin", plugin_protocols, 16 * mib + 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + std::to_string(c.size));
    testkit::WsClient client(port(), c.target, c.protocols);
    client.send_text(std::string(c.size, 'x'));
    EXPECT_EQ(client.read_text(), c.answer);
    if (!c.answer) {
      EXPECT_EQ(client.close_code(), 1009);
    }
  }
}

}  // namespace
}  // namespace korvel::server::session

namespace korvel::server::session {
namespace {

// Floods its connection's queue while the peer reads nothing, then reports how its own read ended
// and whether the writer had stopped.
class FloodingConnections final : public ConnectionHandler {
 public:
  boost::asio::awaitable<void> admit_connection(std::shared_ptr<ConnectionSocket> socket, ConnectionIdentity) override {
    auto executor = co_await boost::asio::this_coro::executor;
    const state::ConnectionId id = state::ConnectionId::generate();
    // 16 chunks of 64 KiB are exactly 1 MiB, so the text bound and the byte bound are reached
    // together.
    state::ConnectionChannels channels = state::make_connection_channels(id, state::OutboundLimits{.max_texts = 16, .max_bytes = 1 << 20});
    auto writer = ConnectionWriter::start(executor, socket, std::move(channels.outbox));
    const std::string chunk(64 * 1024, 'x');
    // At most 2,000 chunks, or 125 MiB, are offered. This is meant to exceed what the network
    // buffers take in for a silent peer, and it ends the loop even if no overflow comes.
    for (int i = 0; i < 2'000 && result != state::Enqueue::overflow; ++i) {
      result = channels.outbound.send(chunk);
      // Gives the writer a turn after every 16 sends. Without it the queue could fill up merely
      // because the writer never ran, whatever the peer did.
      if (result == state::Enqueue::queued && i % 16 == 0) co_await test_support::yield_now();
    }
    // Returns once the connection is gone. It is the overflow that has to bring this about, as the
    // peer neither sends nor closes.
    http::WebSocket::Frame end = co_await socket->read();
    read_ended = end.kind == http::WebSocket::FrameKind::closed;
    writer_stopped = co_await writer->finish(std::chrono::seconds(5));
    // Comes last: the test waits for this value before it looks at the results above.
    done.send(0);
  }

  // Atomic because the handler sets these on the runtime while the test reads them from its own
  // thread.
  std::atomic<state::Enqueue> result{state::Enqueue::queued};
  std::atomic<bool> read_ended{false};
  std::atomic<bool> writer_stopped{false};
  support::async::Channel<int> done;
};

class FloodedSessions : public ServedSessions {
 protected:
  // Member initializers run before the constructor body, so flooding is already set here although
  // it is declared below.
  FloodedSessions() { connections = flooding; }
  // The same handler under its own type, so that the test can read the results.
  std::shared_ptr<FloodingConnections> flooding = std::make_shared<FloodingConnections>();
};

TEST_F(FloodedSessions, APeerThatStopsReadingIsDroppedOnceItsQueueIsFull) {
  testkit::WsClient device(port(), "/ws/client");
  // The client reads nothing; the server drops it instead of queueing without end.
  const std::optional<int> finished = runtime.run(flooding->done.receive());
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(flooding->result.load(), state::Enqueue::overflow);
  EXPECT_TRUE(flooding->read_ended);
  EXPECT_TRUE(flooding->writer_stopped);
}

}  // namespace
}  // namespace korvel::server::session
