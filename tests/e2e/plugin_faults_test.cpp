// The program with plugins that misbehave on purpose installed beside a well-behaved one: one dies
// before it connects, one dies right after it connected, one never connects, one floods both of its
// outputs, and one connects but answers no request. Devices keep pressing and getting answers, the
// well-behaved plugin keeps answering, no plugin is started again behind the user's back, the
// flood's log keeps its bound, and SIGINT still ends everything promptly.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "e2e/program_child.hpp"
#include "persistence/pool.hpp"
#include "server/support/http_client.hpp"
#include "test_support/program_launch.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The processes still running from the data folder's plugin scripts.
std::vector<std::string> processes_from(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code ignored;
  for (fs::directory_iterator it("/proc", ignored), end; !ignored && it != end; it.increment(ignored)) {
    const std::string pid = it->path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command = read_text(it->path() / "cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    if (command.find(folder.string()) != std::string::npos) found.push_back(pid + ": " + command);
  }
  return found;
}

struct Installed {
  std::string id;
  std::string script;
  std::string actions = "[]";
};

class PluginFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    prepare_database(data.path());
    // Item 10's press runs the good plugin's action and then moves the item on; item 11's press
    // asks the deaf plugin first.
    auto handles = persistence::create_pool(data.path());
    ASSERT_TRUE(handles);
    ASSERT_TRUE(handles->writer.lock()->execute_script(R"sql(
      UPDATE action SET position = 1 WHERE uuid IN ('a1', 'a2');
      UPDATE trigger SET type = 'press' WHERE item_id = 11;
      INSERT INTO action (uuid, action_list_id, type, "group", position, settings) VALUES
        ('p1', 1, 'toggle', 'good', 0, '{}'), ('p2', 2, 'listen', 'deaf', 0, '{}');
    )sql"));
    test_support::write_program_settings(data.path(), port);
    const fs::path fixtures = KORVEL_PLUGIN_FIXTURES;
    for (const Installed& plugin : std::vector<Installed>{
             {"good", "plugin.js", R"([{"name":"A","type":"toggle","context":"item","produces":[]}])"},
             {"deaf", "deaf.js", R"([{"name":"A","type":"listen","context":"item","produces":[]}])"},
             {"starter", "exits.js"},
             {"crasher", "connects_and_crashes.js"},
             {"hang", "silent.js"},
             {"flood", "flood.js"}}) {
      const fs::path folder = data / "plugins" / plugin.id;
      fs::create_directories(folder);
      fs::copy_file(fixtures / plugin.script, folder / plugin.script);
      std::ofstream(folder / "manifest.json") << fmt::format(
          R"({{"name":"{}","title":"{}","version":"1.0.0","description":"","apiVersion":1,"main":"{}","actions":{}}})",
          plugin.id, plugin.id, plugin.script, plugin.actions);
    }
    environment = test_support::program_environment(data.path());
    environment.push_back("NODE_PATH=" + (fixtures / "node_modules").string());
  }

  std::string plugin_log(const std::string& id) const { return read_text(data / "plugins" / id / "logs" / (id + ".log")); }

  test::TempDir data;
  std::uint16_t port = free_port();
  std::vector<std::string> environment;
};

TEST_F(PluginFaults, NoMisbehavingPluginStallsDevicesOtherPluginsOrTheExit) {
  Child korvel({KORVEL_BINARY}, environment);
  ASSERT_TRUE(korvel.wait_for_line("setup complete")) << korvel.output();
  for (const std::string id : {"good", "deaf"}) {
    ASSERT_TRUE(eventually([&] { return plugin_log(id).find("authenticated") != std::string::npos; }, seconds(30)))
        << id << " never connected:\n" << plugin_log(id) << korvel.output();
  }

  server::testkit::WsClient phone(port, "/ws/client");
  phone.send_text(registration("Known", "known-uuid"));
  ASSERT_EQ(next_event(phone).value("event", ""), "clientState") << korvel.output();
  // The deaf plugin is asked and never answers; the press after it is still served at once, and the
  // well-behaved plugin answers its part.
  phone.send_text(press(11));
  ASSERT_TRUE(eventually([&] { return plugin_log("deaf").find("ignored request trigger") != std::string::npos; },
                         seconds(10)))
      << plugin_log("deaf");
  for (int round = 0; round < 3; ++round) {
    const auto pressed = steady_clock::now();
    const nlohmann::json event = press_until_answered(phone, 10);
    ASSERT_EQ(event.value("event", ""), "itemsState") << korvel.output();
    EXPECT_EQ(event.at("payload").at(0).at("id"), 10) << event.dump();
    EXPECT_LT(steady_clock::now() - pressed, seconds(5)) << "a press waited behind the deaf plugin";
  }
  // The plugin's output reaches its log after the press was answered, so the third line may still be
  // on its way.
  EXPECT_TRUE(eventually([&] { return count_of(plugin_log("good"), "trigger toggle 10") >= 3; }, seconds(10)))
      << plugin_log("good");
  EXPECT_EQ(count_of(plugin_log("good"), "trigger toggle 10"), 3u) << plugin_log("good");

  // Another device connecting now is served just as fast.
  server::testkit::WsClient tablet(port, "/ws/client");
  const auto registered = steady_clock::now();
  tablet.send_text(registration("Tablet", {}, "tablet"));
  EXPECT_EQ(next_event(tablet).value("event", ""), "clientState") << korvel.output();
  EXPECT_LT(steady_clock::now() - registered, seconds(5));

  // The plugins that died stay down: the runtime starts each plugin once and never again by itself.
  ASSERT_TRUE(eventually([&] { return plugin_log("crasher").find("ERROR crashing") != std::string::npos; }, seconds(10)))
      << plugin_log("crasher");
  std::this_thread::sleep_for(milliseconds(500));
  korvel.read_some(milliseconds(100));
  for (const std::string id : {"good", "deaf", "starter", "crasher", "hang", "flood"}) {
    EXPECT_EQ(count_of(korvel.output(), "Spawning Plugin process plugin=" + id + " "), 1u) << id << "\n" << korvel.output();
  }
  EXPECT_NE(plugin_log("starter").find("ERROR cannot start"), std::string::npos) << plugin_log("starter");

  // The flood is kept within the file's bound (it is compacted to its last 1000 lines once it passes
  // it), and none of it reaches the program's own log. The bound is checked once the program has
  // stopped, when no append or compaction is under way.
  ASSERT_TRUE(eventually([&] { return count_of(plugin_log("flood"), "\n") >= 1000; }, seconds(10)));
  EXPECT_EQ(korvel.output().find("out 1 xxxx"), std::string::npos);

  const auto interrupted = steady_clock::now();
  EXPECT_EQ(korvel.stop(SIGINT), 0) << korvel.output();
  EXPECT_LT(steady_clock::now() - interrupted, seconds(10)) << korvel.output();
  EXPECT_EQ(processes_from(data.path()), std::vector<std::string>{});
  EXPECT_LE(count_of(plugin_log("flood"), "\n"), 2000u);
}

}  // namespace
}  // namespace korvel::e2e
