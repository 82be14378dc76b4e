#include "desktop/startup.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <thread>

#include "application/fakes/fake_plugin_catalog.hpp"
#include "persistence/pool.hpp"
#include "server/handlers/host_request_adapters.hpp"
#include "server/state/request_broker.hpp"
#include "server/support/fakes.hpp"
#include "support/log/capture.hpp"
#include "test_support/quiet_ports.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::desktop {
namespace {

class StartupTest : public ::testing::Test {
 protected:
  StartupTest() {
    for (int i = 0; i < 3; ++i) threads_.emplace_back([this] { context_.run(); });
    auto handles = persistence::create_pool(dir.path());
    if (!handles) throw std::runtime_error(handles.error().to_string());
    application::AppPorts ports;
    auto catalog = std::make_shared<test_support::FakePluginCatalog>();
    ports.selection = std::make_shared<test_support::MemorySelection>(domain::Selection{});
    ports.plugin_catalog = catalog;
    ports.audio = std::make_shared<test_support::SilentAudio>();
    ports.hotkeys =
        std::make_shared<application::services::HotkeyService>(std::make_shared<test_support::NoKeyboard>());
    ports.plugin_actions = std::make_shared<server::handlers::PluginActionAdapter>(
        catalog, std::make_shared<server::state::PluginRequestBroker>(
                     server::state::Broadcaster::create(context_.get_executor())));
    ports.variable_store = std::make_shared<domain::VariableStore>();
    ports.usage = std::make_shared<test_support::NoUsage>();
    services = app_services::AppServices::create(handles->pool, handles->writer, std::move(ports),
                                                 {context_.get_executor(), blocking_.get_executor()});
    lifecycle = Lifecycle::create(Lifecycle::Parts{
        .executor = context_.get_executor(),
        .plugin_service = std::make_shared<server::testkit::FakePluginService>(),
        .hotkey_service = nullptr,
        .usage_last_chance = {},
        .server_port = port,
    });
  }
  ~StartupTest() override {
    work_.reset();
    context_.stop();
    for (auto& thread : threads_) thread.join();
    blocking_.join();
  }

  StartupContext startup_context() {
    StartupContext context;
    context.executor = context_.get_executor();
    context.server.port = 0;
    context.server.bind_address = "127.0.0.1";
    context.server.plugins = std::make_shared<server::testkit::FakePluginService>();
    context.server.development_links = std::make_shared<server::testkit::FakeDevelopmentLinkService>();
    context.server.descriptor_path = dir / "korvel-control.json";
    context.server.app_version = "9.9.9";
    context.server.config.data_dir = dir.path();
    context.server.blocking = blocking_.get_executor();
    context.lifecycle = lifecycle;
    context.server_start_error = error;
    context.start_all_plugins = [this] { return start_plugins(this); };
    context.services = services;
    return context;
  }

  static boost::asio::awaitable<domain::Result<void>> start_plugins(StartupTest* self) {
    ++self->plugin_starts;
    co_return domain::Result<void>{};
  }

  boost::asio::io_context::executor_type runtime_executor() { return context_.get_executor(); }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(context_, std::move(task), boost::asio::use_future).get();
  }
  std::future<bool> request_exit() {
    return boost::asio::co_spawn(context_, lifecycle->request_exit(), boost::asio::use_future);
  }
  std::size_t profile_count() {
    auto profiles = run(get_profiles(services));
    return profiles ? profiles->size() : 0;
  }
  static boost::asio::awaitable<domain::Result<std::vector<application::services::ProfileDto>>> get_profiles(
      std::shared_ptr<const app_services::AppServices> services) {
    auto profiles = co_await services->profile_service.lock();
    auto listed = co_await profiles->get_profiles();
    co_return listed;
  }

  test::TempDir dir;
  std::shared_ptr<PortCell> port = std::make_shared<PortCell>();
  std::shared_ptr<TextCell> error = std::make_shared<TextCell>();
  std::shared_ptr<const app_services::AppServices> services;
  std::shared_ptr<Lifecycle> lifecycle;
  std::atomic<int> plugin_starts{0};

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{context_.get_executor()};
  boost::asio::thread_pool blocking_{2};
  std::vector<std::thread> threads_;
};

TEST_F(StartupTest, StartsTheServerThenThePluginsThenMakesTheDefaultProfileAndTheShutdownUndoesIt) {
  support::log::ScopedCapture capture;
  run(startup(startup_context()));
  ASSERT_TRUE(port->get());
  EXPECT_NE(*port->get(), 0);
  EXPECT_FALSE(error->get());
  EXPECT_TRUE(std::filesystem::exists(dir / "korvel-control.json"));
  EXPECT_EQ(plugin_starts.load(), 1);
  EXPECT_EQ(profile_count(), 1u);
  EXPECT_EQ(capture.find("setup complete", "desktop_lib::startup").size(), 1u);

  EXPECT_TRUE(request_exit().get());
  EXPECT_FALSE(port->get());
  EXPECT_FALSE(std::filesystem::exists(dir / "korvel-control.json"));
}

TEST_F(StartupTest, TheReportAtTheEndRunsOnTheBlockingPoolWithThePort) {
  // It looks up this computer's name, which may wait on the network: never on a runtime worker.
  std::promise<std::pair<bool, std::optional<std::uint16_t>>> reported;
  StartupContext context = startup_context();
  context.on_finished = [&reported, runtime = runtime_executor()](std::optional<std::uint16_t> running) {
    reported.set_value({runtime.running_in_this_thread(), running});
  };
  run(startup(std::move(context)));
  auto report = reported.get_future();
  ASSERT_EQ(report.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto [on_runtime, running] = report.get();
  EXPECT_FALSE(on_runtime);
  EXPECT_EQ(running, port->get());
  EXPECT_TRUE(request_exit().get());
}

TEST_F(StartupTest, AnExitAskedForDuringTheStartUpStopsTheNewServerAndSkipsToTheEnd) {
  support::log::ScopedCapture capture;
  std::future<bool> exit = request_exit();
  while (!lifecycle->exit_requested()) std::this_thread::yield();
  run(startup(startup_context()));
  EXPECT_TRUE(exit.get());
  EXPECT_FALSE(port->get());
  EXPECT_FALSE(std::filesystem::exists(dir / "korvel-control.json"));
  EXPECT_EQ(plugin_starts.load(), 0);
  EXPECT_EQ(profile_count(), 0u);
  EXPECT_EQ(capture.find("setup complete", "desktop_lib::startup").size(), 1u);
}

// An exit asked for during set-up, before the main loop has told the lifecycle: a device already
// waiting on the listener the program before handed over is let go without an answer, the port is
// no longer listened on, and nothing else starts.
TEST_F(StartupTest, AnExitAskedForBeforeTheServerStartsLetsNoDeviceInAndStartsNothing) {
  support::log::ScopedCapture capture;
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 16), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const auto connect = [&address] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  };
  // In the backlog, as a device that came back during the restart.
  const int waiting = connect();
  ASSERT_GE(waiting, 0);

  StartupContext context = startup_context();
  context.server.port = ntohs(address.sin_port);
  context.server.handed_listener = listener;
  context.exit_asked = [] { return true; };
  run(startup(std::move(context)));

  char byte = 0;
  EXPECT_LE(::recv(waiting, &byte, 1, 0), 0) << "the waiting device was answered";
  ::close(waiting);
  EXPECT_EQ(connect(), -1) << "the port still takes devices";
  EXPECT_FALSE(port->get());
  EXPECT_FALSE(std::filesystem::exists(dir / "korvel-control.json"));
  EXPECT_EQ(plugin_starts.load(), 0);
  EXPECT_EQ(profile_count(), 0u);
  EXPECT_EQ(capture.find("setup complete", "desktop_lib::startup").size(), 1u);
  EXPECT_TRUE(request_exit().get());
}

}  // namespace
}  // namespace korvel::desktop
