// Nothing of the program crosses into the processes it starts: a plugin started while a device and
// the window's page are connected holds none of the program's sockets and not its log, and a helper
// that a plugin leaves behind (it outlives the plugin and the program) keeps nothing bound, so a
// restart and a fresh start both serve devices on the same port again. A restart hands its program
// only the bridge and the data folder's lock: the bridge's token never shows in its environment,
// and no launch while it restarts takes the folder.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/front_end.hpp"
#include "e2e/program_child.hpp"
#include "server/support/http_client.hpp"
#include "test_support/program_launch.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// What each descriptor of the process leads to ("socket:[123]", a path, "pipe:[456]", ...).
std::set<std::string> links_of(pid_t pid) {
  std::set<std::string> links;
  std::error_code error;
  const fs::path folder = "/proc/" + std::to_string(pid) + "/fd";
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code unreadable;
    const fs::path target = fs::read_symlink(it->path(), unreadable);
    if (!unreadable) links.insert(target.string());
  }
  return links;
}

bool serves_devices(std::uint16_t port) {
  try {
    server::testkit::WsClient phone(port, "/ws/client");
    phone.send_text(registration("Phone"));
    return next_event(phone).value("event", "") == "clientState";
  } catch (const std::exception&) {
    return false;
  }
}

class ProgramDescriptors : public ::testing::Test {
 protected:
  void SetUp() override {
    prepare_database(data.path());
    test_support::write_program_settings(data.path(), port);
    environment = test_support::program_environment(data.path());
  }

  void install(const std::string& id, const std::string& script) { install_fixture_plugin(data.path(), id, script); }

  std::string plugin_log(const std::string& id) const { return read_text(data / "plugins" / id / "logs" / (id + ".log")); }

  // Asks the developer control channel to start the plugin again.
  void restart_plugin(const std::string& id) {
    const nlohmann::json descriptor = nlohmann::json::parse(read_text(data / "korvel-control.json"));
    server::testkit::ClientRequest request;
    request.method = "POST";
    request.target = "/control/plugins/" + id + "/restart";
    request.headers = {{"x-korvel-control-version", "1"}};
    const auto answer = server::testkit::send(descriptor.at("port").get<std::uint16_t>(), request);
    ASSERT_EQ(answer.status, 200u) << answer.body;
  }

  test::TempDir data;
  std::uint16_t port = free_port();
  std::vector<std::string> environment;
};

TEST_F(ProgramDescriptors, APluginStartedWhileADeviceAndThePageAreConnectedHoldsNoneOfTheProgramsDescriptors) {
  install("lister", "lists_descriptors.js");
  Child korvel({KORVEL_BINARY}, environment);
  ASSERT_TRUE(korvel.wait_for_line("setup complete")) << korvel.output();
  ASSERT_TRUE(eventually([&] { return plugin_log("lister").find("listed") != std::string::npos; }, seconds(30)))
      << plugin_log("lister") << korvel.output();

  // A device and the window's page are connected while the plugin starts again.
  server::testkit::WsClient phone(port, "/ws/client");
  phone.send_text(registration("Phone"));
  ASSERT_EQ(next_event(phone).value("event", ""), "clientState") << korvel.output();
  FrontEnd window(data / "open-korvel.html");
  server::testkit::WsClient events(window.port(), "/events", "", window.page_headers());
  const std::set<std::string> programs = links_of(korvel.pid());
  ASSERT_GE(std::count_if(programs.begin(), programs.end(),
                          [](const std::string& link) { return link.starts_with("socket:"); }),
            4)
      << "the listeners, the device and the page should be open";

  restart_plugin("lister");
  // Listed a second time, by the process started now.
  ASSERT_TRUE(eventually(
      [&] {
        const std::string log = plugin_log("lister");
        return log.find("listed") != log.rfind("listed");
      },
      seconds(30)))
      << plugin_log("lister");
  const std::string log = plugin_log("lister");
  const std::string second = log.substr(log.rfind("fd 0 "));
  static const std::regex entry(R"(fd (\d+) (\S+))");
  std::vector<std::string> held;
  for (std::sregex_iterator it(second.begin(), second.end(), entry), end; it != end; ++it) {
    const int fd = std::stoi((*it)[1]);
    const std::string link = (*it)[2];
    if (fd <= 2) {
      // The standard streams are the program's pipes to the plugin.
      EXPECT_TRUE(link.starts_with("pipe:")) << fd << " " << link;
      continue;
    }
    // What node opens itself (its event loops, its pipes, /dev/null) is no socket and no file of the
    // program's folder; a socket here would be one of the program's.
    const bool socket = link.starts_with("socket:");
    const bool programs_file = link.find(data.path().string()) != std::string::npos;
    if (socket || programs_file) {
      held.push_back(std::to_string(fd) + " " + link + (programs.contains(link) ? " (the program's)" : ""));
    }
  }
  EXPECT_EQ(held, std::vector<std::string>{}) << second;
  EXPECT_EQ(korvel.stop(SIGTERM), 0) << korvel.output();
}

TEST_F(ProgramDescriptors, AHelperThatOutlivesItsPluginKeepsNothingBoundForARestartOrAFreshStart) {
  install("leaver", "leaves_helper.js");
  auto korvel = std::make_unique<Child>(std::vector<std::string>{KORVEL_BINARY}, environment);
  ASSERT_TRUE(korvel->wait_for_line("setup complete")) << korvel->output();
  // Each start of the plugin leaves a helper; they are the test's to end, however the test ends.
  const auto helpers = [this] {
    std::vector<pid_t> pids;
    const std::string log = plugin_log("leaver");
    static const std::regex line(R"(helper (\d+))");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) pids.push_back(std::stoi((*it)[1]));
    return pids;
  };
  struct EndHelpers {
    std::function<std::vector<pid_t>()> helpers;
    ~EndHelpers() {
      for (pid_t pid : helpers()) ::kill(pid, SIGKILL);
    }
  } end_helpers{helpers};
  ASSERT_TRUE(eventually([&] { return !helpers().empty(); }, seconds(30))) << plugin_log("leaver") << korvel->output();
  const pid_t helper = helpers().front();
  // The plugin has ended by itself and its helper has come to the program: stopping the plugin
  // while it ran would have ended the helper with it.
  const auto parent_of = [](pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("PPid:")) return std::stoi(line.substr(5));
    }
    return -1;
  };
  ASSERT_TRUE(eventually([&] { return parent_of(helper) == korvel->pid(); }, seconds(30))) << korvel->output();
  ASSERT_TRUE(serves_devices(port)) << korvel->output();

  try {
    FrontEnd window(data / "open-korvel.html");
    (void)window.invoke("restart_app", nlohmann::json::object());
  } catch (const std::exception&) {
    // The answer may be lost with the program that restarts.
  }
  ASSERT_TRUE(korvel->wait_for_line("Korvel stopped")) << korvel->output();
  ASSERT_TRUE(korvel->wait_for_line("setup complete")) << korvel->output();
  // Asserted: with the port held elsewhere, a device's connection would wait on a listener nobody serves.
  ASSERT_EQ(korvel->output().find("Server failed to start"), std::string::npos) << korvel->output();
  EXPECT_TRUE(serves_devices(port)) << korvel->output();

  ASSERT_EQ(korvel->stop(SIGTERM), 0) << korvel->output();
  // The helper lives on without the program, and holds nothing of it.
  ASSERT_EQ(::kill(helper, 0), 0) << "the helper should outlive the program";
  korvel = std::make_unique<Child>(std::vector<std::string>{KORVEL_BINARY}, environment);
  ASSERT_TRUE(korvel->wait_for_line("setup complete")) << korvel->output();
  // Asserted: with the port held elsewhere, a device's connection would wait on a listener nobody serves.
  ASSERT_EQ(korvel->output().find("Server failed to start"), std::string::npos) << korvel->output();
  EXPECT_TRUE(serves_devices(port)) << korvel->output();
  EXPECT_EQ(korvel->stop(SIGTERM), 0) << korvel->output();
}

TEST_F(ProgramDescriptors, ARestartKeepsTheTokenOutOfTheEnvironmentAndNoLaunchMeanwhileTakesTheDataFolder) {
  auto korvel = std::make_unique<Child>(std::vector<std::string>{KORVEL_BINARY}, environment);
  ASSERT_TRUE(korvel->wait_for_line("setup complete")) << korvel->output();
  const std::string page = read_text(data / "open-korvel.html");
  std::smatch found;
  ASSERT_TRUE(std::regex_search(page, found, std::regex(R"(\?t=([0-9a-f]{64}))")));
  const std::string token = found[1];
  const pid_t pid = korvel->pid();

  // While the program restarts: its environment is read again and again, and other launches on the
  // same data folder keep coming.
  std::atomic<bool> restarting{true};
  std::atomic<bool> token_shown{false};
  std::atomic<int> launches{0};
  std::vector<std::string> winners;
  std::mutex winners_mutex;
  std::vector<std::thread> watchers;
  watchers.emplace_back([&] {
    while (restarting) {
      if (read_text("/proc/" + std::to_string(pid) + "/environ").find(token) != std::string::npos) token_shown = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int launcher = 0; launcher < 3; ++launcher) {
    watchers.emplace_back([&] {
      while (restarting) {
        Child second({KORVEL_BINARY}, environment);
        ++launches;
        if (second.wait_for_line("already runs for this data folder", seconds(30))) {
          second.stop(0);
        } else {
          second.stop(SIGTERM);
          std::lock_guard lock(winners_mutex);
          winners.push_back(second.output());
        }
      }
    });
  }
  struct Join {
    std::atomic<bool>& restarting;
    std::vector<std::thread>& watchers;
    ~Join() {
      restarting = false;
      for (auto& watcher : watchers) watcher.join();
    }
  } join{restarting, watchers};
  while (launches < 3) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  try {
    FrontEnd window(data / "open-korvel.html");
    (void)window.invoke("restart_app", nlohmann::json::object());
  } catch (const std::exception&) {
    // The answer may be lost with the program that restarts.
  }
  ASSERT_TRUE(korvel->wait_for_line("Korvel stopped")) << korvel->output();
  const bool came_back = korvel->wait_for_line("setup complete");
  restarting = false;
  for (auto& watcher : watchers) watcher.join();
  watchers.clear();
  ASSERT_TRUE(came_back) << korvel->output();
  EXPECT_FALSE(token_shown) << "the bridge's token was in the restarted program's environment";
  EXPECT_EQ(winners, std::vector<std::string>{}) << "a launch during the restart took the data folder";
  EXPECT_EQ(korvel->output().find("already runs for this data folder"), std::string::npos) << korvel->output();
  EXPECT_TRUE(serves_devices(port)) << korvel->output();
  EXPECT_EQ(korvel->stop(SIGTERM), 0) << korvel->output();
}

}  // namespace
}  // namespace korvel::e2e
