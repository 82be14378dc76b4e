// The built program's set-up and exit with what plugins and stored settings can throw at them: a
// plugin whose helper left its process group and holds its pipes, and a development link whose
// manifest is a FIFO. Set-up completes, SIGTERM ends the program promptly with code 0, and nothing
// of a plugin outlives it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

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

}  // namespace
}  // namespace korvel::e2e
