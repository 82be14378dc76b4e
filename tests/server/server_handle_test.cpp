/*
 * Checks the life of the two servers behind a handle: starting, failing to start, and stopping. A
 * start binds the main port, brings up the control channel, writes the descriptor file and then
 * begins to answer on the main port; the tests hold or break single steps of this to see what is
 * left behind. They work with real ports, files and threads, so most waits are polls with a
 * deadline. The fixture supplies the inputs and the runtime that the coroutines run on.
 */
#include "server/server_handle.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "server/control/descriptor.hpp"
#include "server/support/fakes.hpp"
#include "server/support/http_client.hpp"
#include "server/support/runtime.hpp"
#include "support/log/capture.hpp"
#include "test_support/async_run.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A missing file gives an empty string instead of an error, so a comparison with the expected text
// fails in the normal way.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Tells whether something listens on the port. The system completes a connection while it waits in
// the listener's queue, so true does not mean that the server answers requests. The socket closes
// on return.
bool accepts_connections(std::uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  return !ec;
}

// A port nothing holds at the moment.
std::uint16_t free_port() {
  // Port 0 lets the system choose. The number is read while the probe is open, and the port is let
  // go on return, so something else may take it before the test does; picked_port_inputs allows
  // for that.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return probe.local_endpoint().port();
}

using Started = std::expected<ServerHandle, ServerError>;

// Running a task on the test runtime needs a default-constructible result.
boost::asio::awaitable<std::optional<Started>> starting(boost::asio::awaitable<Started> op) {
  // The outer optional says whether there is a result at all, and the expected inside it holds the
  // handle or the error. Callers therefore unwrap twice.
  co_return co_await std::move(op);
}

// The handles are locals of the tests and go before these members do, so the runtime and the fakes
// outlive the servers that use them.
class ServerHandleTest : public ::testing::Test {
 protected:
  // Port 0 asks for a free port, which the test then reads from the handle. Tests change single
  // fields of the result to bring about the case they need.
  StartServerInputs inputs(std::uint16_t port = 0) {
    StartServerInputs in;
    in.port = port;
    in.plugins = plugins;
    in.development_links = links;
    in.descriptor_path = dir / "data" / "korvel-control.json";
    in.app_version = "0.9.0";
    // One fake serves the three endpoints, so its session counters are sums over all of them.
    in.upgrade_routes = server::UpgradeRoutes{ws, ws, ws};
    in.config = server::ServerConfig{dir / "client", dir / "data", dir / "plugins", dir / "data" / "dev", icons};
    in.blocking = runtime.blocking();
    in.bind_address = "127.0.0.1";
    in.grace = 300ms;
    // A taken port fails the start at once unless a test gives it time.
    in.bind_retry = 0ms;
    return in;
  }

  // A port picked free beforehand may be held for a moment by another test's passing connection (the
  // kernel hands the same ports out as the local ends of connections): a start on it retries, as a
  // restart's does.
  StartServerInputs picked_port_inputs(std::uint16_t port) {
    StartServerInputs in = inputs(port);
    in.bind_retry = 5s;
    return in;
  }

  // For tests that expect the start to work. Port 0 cannot collide and needs no retry; a given
  // port gets the patient inputs.
  ServerHandle start(std::uint16_t port = 0) {
    auto started =
        *runtime.run(starting(start_server(runtime.executor(), port == 0 ? inputs() : picked_port_inputs(port))));
    // Thrown because a function that returns a handle cannot use ASSERT; gtest reports the
    // exception as a failure with this text.
    if (!started) throw std::runtime_error(started.error().to_string());
    return std::move(*started);
  }

  korvel::test::TempDir dir;
  std::shared_ptr<testkit::FakePluginService> plugins = std::make_shared<testkit::FakePluginService>();
  std::shared_ptr<testkit::FakeDevelopmentLinkService> links = std::make_shared<testkit::FakeDevelopmentLinkService>();
  std::shared_ptr<testkit::FakeUpgradeHandler> ws = std::make_shared<testkit::FakeUpgradeHandler>();
  std::shared_ptr<testkit::FakeIconResolver> icons = std::make_shared<testkit::FakeIconResolver>();
  testkit::Runtime runtime;
};

TEST_F(ServerHandleTest, StartsBothServersAndShutdownStopsThemAndRemovesTheDescriptor) {
  ServerHandle handle = start();
  const fs::path descriptor = dir / "data" / "korvel-control.json";
  // The control port is chosen at the start, so the expected text is built from the handle and
  // compared as a whole.
  EXPECT_EQ(read_file(descriptor),
            control::descriptor_json({1, "127.0.0.1", handle.control_port(), "/control", "0.9.0"}));
  struct stat st {};
  ASSERT_EQ(::stat(descriptor.c_str(), &st), 0);
  // The mask drops the file type bits. What remains must be 0600: readable and writable by the
  // owner, closed to everyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A 404 is enough to show that the main server answers; the path belongs to no area.
  EXPECT_EQ(testkit::get(handle.port(), "/other").status, 404u);
  EXPECT_EQ(testkit::get(handle.control_port(), "/control/plugins/clock/status",
                         {{"x-korvel-control-version", "1"}})
                .status,
            200u);

  runtime.run(handle.shutdown());
  EXPECT_FALSE(fs::exists(descriptor));
  EXPECT_FALSE(accepts_connections(handle.port()));
  EXPECT_FALSE(accepts_connections(handle.control_port()));
  // A later call finds everything stopped and returns at once.
  runtime.run(handle.shutdown(), 1s);
}

TEST_F(ServerHandleTest, ConcurrentShutdownsAllReturnOnlyOnceEverythingHasStopped) {
  ServerHandle handle = start();
  const fs::path descriptor = dir / "data" / "korvel-control.json";
  support::log::ScopedCapture capture;
  // Atomic because the coroutines may run on different threads of the runtime.
  std::atomic<int> returned{0};
  std::atomic<int> saw_descriptor{0};
  // Looks for the descriptor right after its own shutdown call returns, so a caller let go too
  // early would still find the file. The lambda has a name because its captures live in it and
  // must outlast the suspended calls.
  auto one = [&]() -> boost::asio::awaitable<void> {
    co_await handle.shutdown();
    if (fs::exists(descriptor)) saw_descriptor++;
    returned++;
  };
  // The inner lambda is called on the spot to build the list. The coroutines do not run when they
  // are created, so the four start together under join_all.
  runtime.run(test_support::join_all([&] {
    std::vector<boost::asio::awaitable<void>> calls;
    for (int i = 0; i < 4; ++i) calls.push_back(one());
    return calls;
  }()));
  EXPECT_EQ(returned, 4);
  EXPECT_EQ(saw_descriptor, 0);
  EXPECT_TRUE(capture.find("Server task failed during shutdown").empty());
  EXPECT_TRUE(capture.find("Control Channel task failed during shutdown").empty());
}

TEST_F(ServerHandleTest, APortInUseIsABindErrorAndStartsNothing) {
  ServerHandle first = start();
  StartServerInputs again = inputs(first.port());
  // A path of its own, so that the check below cannot mistake the first server's descriptor for
  // one left by the second start.
  again.descriptor_path = dir / "second" / "korvel-control.json";
  auto second = *runtime.run(starting(start_server(runtime.executor(), std::move(again))));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), ServerError::Kind::Bind);
  EXPECT_EQ(second.error().to_string(),
            "could not bind server to port " + std::to_string(first.port()) + ": Address already in use");
  // Nothing of the second start exists: no control channel, so no descriptor either.
  EXPECT_FALSE(fs::exists(dir / "second"));
  // The failed start must not have disturbed the server that holds the port.
  EXPECT_EQ(testkit::get(first.port(), "/other").status, 404u);
  runtime.run(first.shutdown());
}

TEST_F(ServerHandleTest, APortThatIsLetGoWithinTheRetryIsBoundAndOneHeldThroughoutFailsOnceItHasPassed) {
  boost::asio::io_context io;
  // Kept behind a pointer so that the port can be let go in the middle of the test.
  auto holder = std::make_unique<boost::asio::ip::tcp::acceptor>(
      io, boost::asio::ip::tcp::endpoint{boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::uint16_t port = holder->local_endpoint().port();

  // The program this one replaces lets the port go a moment after the start began.
  StartServerInputs patient = inputs(port);
  // Far longer than the waits below, so the retry cannot run out before the port is free.
  patient.bind_retry = 60s;
  // Returns a future at once, which leaves this thread free to release the port while the start is
  // trying.
  auto started = boost::asio::co_spawn(runtime.executor(), starting(start_server(runtime.executor(), patient)),
                                       boost::asio::use_future);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(started.wait_for(0s), std::future_status::timeout) << "the start gave up while the port was taken";
  holder.reset();
  ASSERT_EQ(started.wait_for(30s), std::future_status::ready);
  std::optional<Started> handle = started.get();
  ASSERT_TRUE(handle && *handle) << (handle ? handle->error().to_string() : "no result");
  EXPECT_EQ((*handle)->port(), port);
  EXPECT_EQ(testkit::get(port, "/other").status, 404u);

  // Held for longer than the retry: the start fails with the bind error.
  StartServerInputs brief = inputs(port);
  brief.bind_retry = 300ms;
  brief.descriptor_path = dir / "second" / "korvel-control.json";
  auto second = *runtime.run(starting(start_server(runtime.executor(), std::move(brief))), 30s);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), ServerError::Kind::Bind);
  runtime.run((*handle)->shutdown());
}

TEST_F(ServerHandleTest, ADescriptorThatCannotBeWrittenFailsTheStartAndClosesTheMainListener) {
  const std::uint16_t port = free_port();
  // A folder that is not empty stands at the descriptor's path, so the file cannot be put in its
  // place. The main port is already bound by then, which makes this a test of the clean-up.
  fs::create_directories(dir / "data" / "korvel-control.json" / "occupied");
  auto started = *runtime.run(starting(start_server(runtime.executor(), picked_port_inputs(port))));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind(), ServerError::Kind::ControlChannel);
  EXPECT_EQ(started.error().to_string(), "could not start the Developer Control Channel: Is a directory");
  EXPECT_FALSE(accepts_connections(port));
  // Nothing of the failed descriptor remains beside the folder that was in the way.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "data"), fs::directory_iterator()), 1);
  // The port is free again: a later start binds it.
  fs::remove_all(dir / "data" / "korvel-control.json");
  ServerHandle handle = start(port);
  EXPECT_EQ(testkit::get(port, "/other").status, 404u);
  runtime.run(handle.shutdown());
}

TEST_F(ServerHandleTest, TheMainServerServesOnlyOnceTheDescriptorIsWritten) {
  // A port nothing holds, so that a request can be sent before the start returns.
  const std::uint16_t port = free_port();
  // Both threads of the blocking pool held: the descriptor's write waits there.
  auto released = std::make_shared<std::atomic<bool>>(false);
  // Let go however the test ends, or the pool's join would wait for ever.
  struct Release {
    // Shared with the posted tasks, which may still read the flag after the test body has
    // returned.
    std::shared_ptr<std::atomic<bool>> flag;
    ~Release() { *flag = true; }
  } release{released};
  // Counts tasks that are running, not merely queued. The start may begin once both threads are
  // known to be held.
  auto holding = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < 2; ++i) {
    boost::asio::post(runtime.blocking(), [released, holding] {
      ++*holding;
      while (!*released) std::this_thread::sleep_for(1ms);
    });
  }
  while (*holding < 2) std::this_thread::sleep_for(1ms);
  auto started = boost::asio::co_spawn(runtime.executor(),
                                       starting(start_server(runtime.executor(), picked_port_inputs(port))),
                                       boost::asio::use_future);
  const fs::path descriptor = dir / "data" / "korvel-control.json";
  // The listener is bound before the descriptor is written; a request waits in its queue unanswered.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket early(io);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  boost::system::error_code connect_error;
  // The start runs on other threads and may not have bound the port yet, so a refused connection
  // is tried again until the deadline. The socket is closed in between, because it should not be
  // reused after a failed connect.
  for (;;) {
    early.connect({boost::asio::ip::make_address("127.0.0.1"), port}, connect_error);
    if (!connect_error || std::chrono::steady_clock::now() > deadline) break;
    early.close();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_FALSE(connect_error) << connect_error.message();
  boost::asio::write(early, boost::asio::buffer(std::string("GET /other HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
  // Time in which a server that answers too early would do so; the checks below would then find
  // bytes on the socket.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(early.available(), 0u) << "answered before the descriptor was written";
  EXPECT_EQ(started.wait_for(0s), std::future_status::timeout);
  EXPECT_FALSE(fs::exists(descriptor));

  *released = true;
  ASSERT_EQ(started.wait_for(10s), std::future_status::ready);
  std::optional<Started> handle = started.get();
  ASSERT_TRUE(handle && *handle);
  EXPECT_EQ(read_file(descriptor),
            control::descriptor_json({1, "127.0.0.1", (*handle)->control_port(), "/control", "0.9.0"}));
  // The request that waited is answered now.
  std::string answer(64, '\0');
  // One read returns what has arrived, up to 64 bytes, and the string is cut to that length. The
  // start of the status line is all that is compared.
  answer.resize(early.read_some(boost::asio::buffer(answer)));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 404")) << answer;
  runtime.run((*handle)->shutdown());
  EXPECT_FALSE(fs::exists(descriptor));
}

TEST_F(ServerHandleTest, ShutdownEndsInBoundedTimeWithOpenWebSocketsAndKeepAliveConnections) {
  ServerHandle handle = start();
  // The echoed text shows that this session is running before the shutdown starts.
  testkit::WsClient polite(handle.port(), "/ws/client");
  polite.send_text("hi");
  ASSERT_EQ(polite.read_text(), "hi");
  // A peer that completes the handshake and then never reads or answers anything.
  boost::asio::io_context io;
  // A raw socket, because a WebSocket client would answer the close frame by itself, and this peer
  // has to stay silent.
  boost::asio::ip::tcp::socket silent(io);
  silent.connect({boost::asio::ip::make_address("127.0.0.1"), handle.port()});
  const std::string upgrade =
      "GET /ws/client HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  boost::asio::write(silent, boost::asio::buffer(upgrade));
  // The third kind of connection: it has had its answer and stays open with no request under way.
  testkit::HttpConnection idle(handle.port());
  EXPECT_EQ(idle.request({}).status, 404u);
  while (ws->sessions_started < 2) std::this_thread::sleep_for(5ms);

  const auto began = std::chrono::steady_clock::now();
  runtime.run(handle.shutdown());
  const auto took = std::chrono::steady_clock::now() - began;
  // The silent peer holds back its close answer, so a shutdown that waited for it without a limit
  // would not get here in time.
  EXPECT_LT(took, 3s);
  EXPECT_EQ(polite.read_text(), std::nullopt);
  // Code 1001 tells the client that the server is going away, unlike the 1000 of a normal end.
  EXPECT_EQ(polite.close_code(), 1001);
  EXPECT_TRUE(idle.closed_by_server(1000));
  EXPECT_EQ(ws->sessions_ended, 2);
}

// Dropping the handle is not the same as shutdown: the ports close, but the descriptor file stays.
TEST_F(ServerHandleTest, DiscardingTheHandleStopsTheServersButLeavesTheDescriptor) {
  // Declared outside the block, as the port is needed after the handle has gone.
  std::uint16_t port = 0;
  {
    ServerHandle handle = start();
    port = handle.port();
  }
  // Nothing here can be awaited once the handle is gone, so the port is polled until it refuses or
  // five seconds have passed.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (accepts_connections(port) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(accepts_connections(port));
  EXPECT_TRUE(fs::exists(dir / "data" / "korvel-control.json"));
}

}  // namespace
}  // namespace korvel::server
