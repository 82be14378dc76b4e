// The built program's set-up and exit with what plugins and stored settings can throw at them: a
// plugin whose helper left its process group and holds its pipes, and a development link whose
// manifest is a FIFO. Set-up completes, SIGTERM ends the program promptly with code 0, and nothing
// of a plugin outlives it. A set-up that fails while the front-end's page waits for it answers the
// page and ends the program soon after.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "e2e/front_end.hpp"
#include "e2e/program_child.hpp"
#include "server/support/http_client.hpp"
#include "test_support/program_launch.hpp"
#include "test_support/slowdown.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

// Ended: no such process, or only a zombie left for whoever adopted it to reap.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  return !std::getline(stat, text) || text.find(") Z ") != std::string::npos;
}

class ProgramLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    prepare_database(data.path());
    test_support::write_program_settings(data.path(), port);
  }

  void install(const std::string& id, const std::string& script) { install_fixture_plugin(data.path(), id, script); }

  // The stored settings with `member` added at the top level.
  void store(const std::string& member, const nlohmann::json& value) {
    nlohmann::json stored = nlohmann::json::parse(read_text(data / "store.json"));
    stored[member] = value;
    std::ofstream(data / "store.json") << stored.dump();
  }

  test::TempDir data;
  std::uint16_t port = free_port();
};

TEST_F(ProgramLifecycle, APluginsHelperOutsideItsGroupGoesWithTheProgramsPromptExit) {
  install("helper", "detached_helper.js");
  Child korvel({KORVEL_BINARY}, test_support::program_environment(data.path()));
  ASSERT_TRUE(korvel.wait_for_line("setup complete")) << korvel.output();
  const fs::path log = data / "plugins" / "helper" / "logs" / "helper.log";
  ASSERT_TRUE(eventually([&] { return read_text(log).find("INFO helper ") != std::string::npos; }, seconds(30)))
      << read_text(log) << korvel.output();
  const std::string line = read_text(log);
  const pid_t helper = std::stoi(line.substr(line.find("INFO helper ") + 12));
  ASSERT_FALSE(ended(helper));

  const auto asked = steady_clock::now();
  EXPECT_EQ(korvel.stop(SIGTERM), 0) << korvel.output();
  EXPECT_LT(steady_clock::now() - asked, test::slowed(seconds(2))) << korvel.output();
  EXPECT_EQ(korvel.output().find("Failed to stop all Plugin processes"), std::string::npos) << korvel.output();
  EXPECT_TRUE(eventually([&] { return ended(helper); }, test::slowed(seconds(2)))) << "the helper outlived the program";
}

TEST_F(ProgramLifecycle, ADevelopmentLinkWhoseManifestIsAFifoIsReportedAndTheSetUpGoesOn) {
  fs::create_directories(data / "built");
  ASSERT_EQ(::mkfifo((data / "built" / "manifest.json").c_str(), 0600), 0);
  store("developmentLinks",
        {{"plugins",
          {{{"packageId", "piped"}, {"sourcePath", data.path().string()}, {"builtPath", (data / "built").string()}}}},
         {"iconsets", nlohmann::json::array()}});

  Child korvel({KORVEL_BINARY}, test_support::program_environment(data.path()));
  ASSERT_TRUE(korvel.wait_for_line("setup complete", seconds(30))) << korvel.output();
  const nlohmann::json descriptor = nlohmann::json::parse(read_text(data / "korvel-control.json"));
  const server::testkit::ClientResponse links =
      server::testkit::get(descriptor.at("port").get<std::uint16_t>(),
                           descriptor.at("basePath").get<std::string>() + "/development-links",
                           {{"x-korvel-control-version", "1"}});
  ASSERT_EQ(links.status, 200u) << links.body;
  const nlohmann::json listed = nlohmann::json::parse(links.body);
  ASSERT_EQ(listed.size(), 1u) << links.body;
  EXPECT_EQ(listed[0].value("state", ""), "broken") << links.body;
  EXPECT_NE(listed[0].value("error", "").find("Not a regular file"), std::string::npos) << links.body;

  EXPECT_EQ(korvel.stop(SIGTERM), 0) << korvel.output();
}

// Another process holds the database through the whole start, so set-up fails once the pool has
// waited its half minute for a connection; the page's call made meanwhile waits for set-up. It is
// answered with the failure, and the program ends soon after it has told of it, not once the
// bridge's stop has waited out its graces for a call that would never be answered.
TEST(ProgramSetUpFailure, ACallThatWaitsForAFailingSetUpIsAnsweredAndTheProgramEndsSoonAfter) {
  test::TempDir data;
  test_support::write_program_settings(data.path(), free_port());
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open((data / "db.sqlite").c_str(), &holder), SQLITE_OK);
  struct Close {
    sqlite3* db;
    ~Close() { sqlite3_close(db); }
  } close{holder};
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE; CREATE TABLE held (x);", nullptr, nullptr, nullptr), SQLITE_OK);

  Child korvel({KORVEL_BINARY}, test_support::program_environment(data.path()));
  const fs::path launch_file = data / "open-korvel.html";
  ASSERT_TRUE(eventually([&] { return fs::exists(launch_file); }, seconds(30))) << korvel.output();
  std::future<std::string> answer = std::async(std::launch::async, [&launch_file] {
    try {
      return FrontEnd(launch_file).invoke("get_settings", nlohmann::json::object()).dump();
    } catch (const std::exception& error) {
      return std::string(error.what());
    }
  });
  ASSERT_TRUE(korvel.wait_for_line("Database setup failed", seconds(90))) << korvel.output();
  const auto told = steady_clock::now();
  EXPECT_EQ(korvel.stop(0, seconds(60)), 101) << korvel.output();
  // Below the two graces of 5 s that the unanswered call took, also in a slower build (unscaled:
  // the graces are timers).
  EXPECT_LT(steady_clock::now() - told, seconds(8)) << korvel.output();
  ASSERT_EQ(answer.wait_for(seconds(10)), std::future_status::ready);
  EXPECT_NE(answer.get().find("Database setup failed: sqlite: timed out waiting for connection"), std::string::npos);
}

}  // namespace
}  // namespace korvel::e2e
