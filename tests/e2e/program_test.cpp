// The built program as a child process: a data folder with a migrated database holding the live
// deck and a settings file naming a free port; once its set-up is complete a device registers,
// presses and receives the new item state; SIGTERM ends it cleanly.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "persistence/pool.hpp"
#include "persistence/repositories/item_repository.hpp"
#include "persistence/transactions/writer_item_states.hpp"
#include "server/support/http_client.hpp"
#include "test_support/live_deck_sql.hpp"
#include "test_support/program_launch.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::e2e {
namespace {

std::uint16_t free_port() {
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor acceptor(context, {boost::asio::ip::address_v4::any(), 0});
  return acceptor.local_endpoint().port();
}

// The program with its output (both streams) on one pipe.
class Child {
 public:
  Child(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    try {
      pid_ = test_support::spawn_program(arguments, environment, &actions);
    } catch (...) {
      posix_spawn_file_actions_destroy(&actions);
      ::close(pipe_ends[0]);
      ::close(pipe_ends[1]);
      throw;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    output_ = pipe_ends[0];
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(output_);
  }

  // Reads output until a line contains `text`; false when the output ends or the limit passes.
  bool wait_for_line(std::string_view text, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        lines_.push_back(line);
        if (line.find(text) != std::string::npos) return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd wait{output_, POLLIN, 0};
      if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[4096];
      const ssize_t got = ::read(output_, buffer, sizeof(buffer));
      if (got <= 0) return false;
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  // The exit code, or -1 when it did not end in time. The output is read all the while: a child
  // that writes more than the pipe holds on its way out would otherwise block and never end.
  int stop(int signal, std::chrono::seconds limit = std::chrono::seconds(30)) {
    ::kill(pid_, signal);
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    bool open = true;
    while (std::chrono::steady_clock::now() < until) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        // Drain what is left, for the test's messages.
        if (open) read_until_end(std::chrono::seconds(1));
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (open) {
        open = read_some(std::chrono::milliseconds(20));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return -1;
  }

  // Appends what arrives within `limit`; false once the output has ended.
  bool read_some(std::chrono::milliseconds limit) {
    pollfd wait{output_, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(limit.count()));
    if (ready <= 0) return true;
    char buffer[4096];
    const ssize_t got = ::read(output_, buffer, sizeof(buffer));
    if (got <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  void read_until_end(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until && read_some(std::chrono::milliseconds(20))) {
    }
  }

  std::string output() const {
    std::string all;
    for (const auto& line : lines_) all += line + "\n";
    return all + pending_;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string pending_;
  std::vector<std::string> lines_;
};

nlohmann::json next_event(server::testkit::WsClient& device) {
  std::optional<std::string> text = device.read_text();
  if (!text) return nlohmann::json();
  return nlohmann::json::parse(*text).at("event");
}

void prepare_database(const std::filesystem::path& folder) {
  auto handles = persistence::create_pool(folder);
  ASSERT_TRUE(handles) << handles.error().to_string();
  ASSERT_TRUE(handles->writer.lock()->execute_script(test_support::deck_sql));
  persistence::transactions::WriterItemStates states(handles->writer);
  for (auto [item, state] : {std::pair{10, 100}, std::pair{11, 110}, std::pair{20, 200}}) {
    ASSERT_TRUE(states.set_state(item, state));
  }
}

using test_support::program_environment;

TEST(Program, ServesADeviceFromItsStoredDeckAndEndsCleanlyOnSigterm) {
  test::TempDir data;
  prepare_database(data.path());
  const std::uint16_t port = free_port();
  test_support::write_program_settings(data.path(), port);

  Child korvel({KORVEL_BINARY}, program_environment(data.path()));
  ASSERT_TRUE(korvel.wait_for_line("setup complete")) << korvel.output();
  const std::string before = korvel.output();
  EXPECT_LT(before.find("log file directory"), before.find("setup started")) << before;
  EXPECT_TRUE(std::filesystem::exists(data / "korvel-control.json"));

  {
    server::testkit::WsClient phone(port, "/ws/client");
    phone.send_text(R"({"type":"event","event":{"event":"clientRegister","payload":{"name":"Phone","device":{"type":"mobile"}}}})");
    ASSERT_EQ(next_event(phone).value("event", ""), "clientState") << korvel.output();
    phone.send_text(R"({"type":"event","event":{"event":"press","payload":10}})");
    const nlohmann::json items = next_event(phone);
    ASSERT_EQ(items.value("event", ""), "itemsState") << korvel.output();
    EXPECT_EQ(items.at("payload").at(0).at("state").at("id"), 101);
  }

  EXPECT_EQ(korvel.stop(SIGTERM), 0) << korvel.output();
  EXPECT_FALSE(std::filesystem::exists(data / "korvel-control.json"));
  std::ifstream stored(data / "store.json");
  const auto store = nlohmann::json::parse(stored);
  EXPECT_EQ(store.at("analytics").at("analyticsId").get<std::string>().size(), 36u) << store.dump();
  EXPECT_EQ(store.at("settings").at("server").at("port"), port);
  // The day's log file holds the same run.
  std::string logged;
  for (const auto& entry : std::filesystem::directory_iterator(data / "logs")) {
    if (entry.path().filename().string().starts_with("korvel.log.")) {
      std::ifstream in(entry.path());
      logged.assign(std::istreambuf_iterator<char>(in), {});
    }
  }
  EXPECT_NE(logged.find("desktop_lib::startup: setup complete"), std::string::npos) << logged;

  auto handles = persistence::create_pool(data.path());
  ASSERT_TRUE(handles) << handles.error().to_string();
  auto writer = handles->writer.lock();
  auto check = writer->prepare("PRAGMA integrity_check");
  ASSERT_TRUE(check);
  ASSERT_EQ(check->step(), persistence::sqlite::StepResult::row);
  EXPECT_EQ(check->column_text(0), "ok");
  persistence::SqliteItemRepository items;
  auto item = items.find(writer.connection(), 10);
  ASSERT_TRUE(item && *item && (**item).state);
  EXPECT_EQ((**item).state->id, 101);
}

TEST(Program, ASecondLaunchOnTheSameDataFolderAsksTheFirstToShowItselfAndEnds) {
  test::TempDir data;
  test_support::write_program_settings(data.path(), free_port());
  Child first({KORVEL_BINARY}, program_environment(data.path()));
  ASSERT_TRUE(first.wait_for_line("setup complete")) << first.output();

  Child second({KORVEL_BINARY}, program_environment(data.path()));
  EXPECT_TRUE(second.wait_for_line("already runs for this data folder", std::chrono::seconds(20))) << second.output();
  EXPECT_EQ(second.stop(0), 0) << second.output();
  // With no window opened (no display here), the first one says where its front-end is.
  EXPECT_TRUE(first.wait_for_line("No window was opened; the front-end is at", std::chrono::seconds(10))) << first.output();
  EXPECT_EQ(first.stop(SIGINT), 0) << first.output();
}

TEST(Program, ATakenPortIsLoggedAndTheProgramRunsOnWithoutItsServer) {
  test::TempDir data;
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor taken(context, {boost::asio::ip::address_v4::any(), 0});
  const std::uint16_t port = taken.local_endpoint().port();
  test_support::write_program_settings(data.path(), port);

  Child korvel({KORVEL_BINARY}, program_environment(data.path()));
  ASSERT_TRUE(korvel.wait_for_line("setup complete")) << korvel.output();
  EXPECT_NE(korvel.output().find("Server failed to start message=could not bind server to port " +
                                 std::to_string(port) + ": "),
            std::string::npos)
      << korvel.output();
  EXPECT_FALSE(std::filesystem::exists(data / "korvel-control.json"));
  EXPECT_EQ(korvel.stop(SIGTERM), 0) << korvel.output();
}

TEST(Program, ASetUpFailureEndsTheProcessWith101AndStartsNothing) {
  test::TempDir data;
  // A settings file that cannot be written fails the settings check.
  std::filesystem::create_directories(data / "store.json");
  Child korvel({KORVEL_BINARY}, program_environment(data.path()));
  EXPECT_TRUE(korvel.wait_for_line("running the application failed error=Infrastructure error: ",
                                   std::chrono::seconds(30)))
      << korvel.output();
  EXPECT_EQ(korvel.stop(0), 101) << korvel.output();
  EXPECT_EQ(korvel.output().find("setup complete"), std::string::npos);
}

TEST(Program, VersionAndUnknownArguments) {
  for (auto [argument, code] : {std::pair{"--version", 0}, std::pair{"--loud", 2}}) {
    Child korvel({KORVEL_BINARY, argument}, {});
    const bool said = korvel.wait_for_line(code == 0 ? "Korvel " : "usage: korvel", std::chrono::seconds(10));
    EXPECT_TRUE(said) << korvel.output();
    EXPECT_EQ(korvel.stop(0), code) << argument;
  }
}


TEST(Program, StartsTheInstalledPluginsWithTheNodeBesideItAndStopsThemOnExit) {
  test::TempDir data;
  test_support::write_program_settings(data.path(), free_port());
  const std::filesystem::path fixtures = KORVEL_PLUGIN_FIXTURES;
  std::filesystem::create_directories(data / "plugins" / "fixture");
  std::filesystem::copy_file(fixtures / "plugin.js", data / "plugins" / "fixture" / "plugin.js");
  std::ofstream(data / "plugins" / "fixture" / "manifest.json")
      << R"({"name":"fixture","title":"Fixture","version":"1.0.0","description":"","apiVersion":1,"main":"plugin.js","actions":[]})";
  std::vector<std::string> environment = program_environment(data.path());
  environment.push_back("NODE_PATH=" + (fixtures / "node_modules").string());

  Child korvel({KORVEL_BINARY}, environment);
  ASSERT_TRUE(korvel.wait_for_line("Spawning Plugin process")) << korvel.output();
  const std::filesystem::path log = data / "plugins" / "fixture" / "logs" / "fixture.log";
  const auto authenticated = [&] {
    std::ifstream in(log);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    return text.find("INFO message event authenticated") != std::string::npos;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!authenticated() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(authenticated()) << korvel.output();
  EXPECT_EQ(korvel.stop(SIGTERM), 0) << korvel.output();
}

TEST(Program, AnswersOnlyItsOwnNamesAndKeepsAConnectedDeviceThroughAConnectionFlood) {
  test::TempDir data;
  prepare_database(data.path());
  const std::uint16_t port = free_port();
  test_support::write_program_settings(data.path(), port);
  Child korvel({KORVEL_BINARY}, program_environment(data.path()));
  ASSERT_TRUE(korvel.wait_for_line("setup complete")) << korvel.output();

  // A page whose name was rebound to this machine's address.
  server::testkit::ClientRequest rebound;
  rebound.target = "/client/";
  rebound.host = "rebound.example:" + std::to_string(port);
  EXPECT_EQ(server::testkit::send(port, rebound).status, 421u);
  EXPECT_TRUE(korvel.wait_for_line("security: Request for a foreign host refused", std::chrono::seconds(10)))
      << korvel.output();

  server::testkit::WsClient phone(port, "/ws/client");
  phone.send_text(R"({"type":"event","event":{"event":"clientRegister","payload":{"name":"Phone","device":{"type":"mobile"}}}})");
  ASSERT_EQ(next_event(phone).value("event", ""), "clientState") << korvel.output();

  // More connections than the server holds, from a peer that then sends nothing.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ASSERT_GE(limit.rlim_cur, 1300u) << "the test needs more descriptors than the hard limit allows";
  boost::asio::io_context context;
  std::vector<boost::asio::ip::tcp::socket> flood;
  const boost::asio::ip::tcp::endpoint server(boost::asio::ip::make_address("127.0.0.1"), port);
  for (int i = 0; i < 1100; ++i) {
    flood.emplace_back(context);
    boost::system::error_code ec;
    flood.back().connect(server, ec);
  }
  EXPECT_TRUE(korvel.wait_for_line("server::http: Connection refused", std::chrono::seconds(20))) << korvel.output();
  // The last ones were closed at once.
  pollfd last{flood.back().native_handle(), POLLIN, 0};
  EXPECT_EQ(::poll(&last, 1, 5000), 1);
  char byte = 0;
  EXPECT_EQ(::recv(flood.back().native_handle(), &byte, 1, 0), 0);

  // The device connected before keeps working through it.
  phone.send_text(R"({"type":"event","event":{"event":"press","payload":10}})");
  EXPECT_EQ(next_event(phone).value("event", ""), "itemsState") << korvel.output();

  flood.clear();
  bool answered = false;
  for (int attempt = 0; attempt < 100 && !answered; ++attempt) {
    try {
      answered = server::testkit::get(port, "/client/").status != 0;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  EXPECT_TRUE(answered);
  EXPECT_EQ(korvel.stop(SIGTERM), 0) << korvel.output();
}

}  // namespace
}  // namespace korvel::e2e
