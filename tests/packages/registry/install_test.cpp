// An installation and an update of a running plugin end to end: the registry client fetches and
// downloads from a fake registry over TLS, the archive is checked and unpacked into the installed
// plugins folder, and the plugin's process (a recording stand-in here) is stopped and started around
// the swap.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "application/fakes/installation_fakes.hpp"
#include "packages/registry/fake_registry.hpp"
#include "packages/registry/client.hpp"
#include "packages/fixtures.hpp"
#include "packages/install/installation_factory.hpp"
#include "packages/install/staging.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/zip_fixture.hpp"

namespace korvel::packages::registry {
namespace {

namespace fs = std::filesystem;
using domain::InstallationPhaseKind;
using K = InstallationPhaseKind;

// Reads in binary mode, so line endings are compared as they were unpacked. A missing file gives
// an empty string, which fails the comparison with the expected script.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Only the version varies. The empty actions list is spelled json::array() because empty braces
// would give null.
std::string manifest(const std::string& version) {
  return nlohmann::json{{"name", "com.example.clock"}, {"title", "Clock"},   {"version", version},
                        {"description", "D"},          {"actions", nlohmann::json::array()}, {"apiVersion", 1},
                        {"main", "index.js"}}
      .dump();
}

// Lists a single package with a single version, which is also the recommended one. The size stays
// 1 whatever the archive holds, and the tests expect installations to complete all the same; the
// checksum is the value that has to match.
std::string catalogue(const std::string& version, const std::string& checksum) {
  nlohmann::json artifact{{"objectKey", "k"}, {"checksum", checksum}, {"size", 1}, {"sourceCommit", "c"},
                          {"publishedAt", "2026-12-01T00:00:00Z"}};
  // In nlohmann's brace syntax a list made up only of name and value pairs becomes an object and
  // any other list an array. The extra braces around the version entry, and those around package
  // below, therefore make arrays of one object.
  nlohmann::json package{{"name", "com.example.clock"},
                         {"recommendedVersion", version},
                         {"downloadCount", 5},
                         {"manifest", {{"platforms", {"linux", "windows"}}, {"apiVersion", 1}}},
                         {"versions", {{{"version", version}, {"status", "published"}, {"artifact", artifact}}}}};
  return nlohmann::json{{"packages", {package}}}.dump();
}

// Holds what one installation needs: real client, catalogue and service, with recording fakes for
// the notifier and the plugin's process. The registry is a member ahead of the service, so its
// address and authority file are known when the constructor body builds the client.
struct EndToEnd {
  test::TempDir dir;
  testing::FakeRegistry registry;
  boost::asio::thread_pool runtime{2};
  boost::asio::thread_pool blocking{2};
  std::shared_ptr<test_support::CallLog> log = std::make_shared<test_support::CallLog>();
  std::shared_ptr<test_support::RecordingPluginService> plugins =
      std::make_shared<test_support::RecordingPluginService>(log);
  std::shared_ptr<test_support::RecordingInstallationNotifier> notifier =
      std::make_shared<test_support::RecordingInstallationNotifier>();
  std::shared_ptr<packages::plugin::PluginCatalog> catalog = packages::plugin::PluginCatalog::create(
      dir / "builtin", dir / "plugins", dir / "mounts", std::make_shared<packages::testing::MemoryPluginLinks>());
  std::shared_ptr<application::services::InstallationService> service;

  EndToEnd() {
    RegistryClientOptions options;
    options.ca_file = registry.ca_file().string();
    auto client = std::make_shared<RegistryClient>(registry.url(), blocking.get_executor(), options);
    service = packages::make_installation_service(
        {.app_version = "1.0.0",
         .registry = client,
         .notifier = notifier,
         .usage = std::make_shared<test_support::RecordingUsage>(),
         .plugin_service = plugins,
         .plugin_catalog = catalog,
         .iconset_catalog = std::make_shared<packages::iconset::IconsetCatalog>(
             dir / "icons", dir / "iconsets", std::make_shared<packages::testing::MemoryIconsetLinks>()),
         .runtime = runtime.get_executor(),
         .blocking = blocking.get_executor()});
  }
  // Joining waits for the work still queued on the pools. It happens before any member is
  // destroyed, so no task runs against a service, catalogue or registry that is already gone.
  ~EndToEnd() {
    blocking.join();
    runtime.join();
  }

  // The checksum is taken from the very bytes offered for download, so verification succeeds.
  // Publishing again replaces the catalogue, which then lists only the new version, while the
  // older download path keeps its answer.
  void publish(const std::string& version, const std::string& script) {
    const std::string archive = test::make_zip({{"com.example.clock/manifest.json", manifest(version)},
                                                {"com.example.clock/index.js", script}});
    registry.answer("/v1/plugins", {.body = catalogue(version, packages::install::sha256_hex(archive))});
    registry.answer("/v1/download/com.example.clock/" + version, {.body = archive});
  }

  // Runs one installation to its final phase and returns the kinds in order. A phase carrying a
  // failure fails the test with its message, so this suits only installations expected to succeed.
  // EXPECT is used because ASSERT cannot return from a function with a result.
  std::vector<K> install() {
    EXPECT_TRUE(service->install_package(domain::PackageType::Plugin, "com.example.clock").has_value());
    auto phases = notifier->wait_final("com.example.clock");
    std::vector<K> kinds;
    for (const auto& phase : phases) {
      kinds.push_back(phase.kind);
      if (phase.failure) ADD_FAILURE() << phase.failure->message;
    }
    // The id is given up right after the final phase; the next installation starts afresh.
    for (int i = 0; i < 2000 && service->is_installing("com.example.clock"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Without clearing, the next wait_final for this id could still see the phases of this run.
    notifier->clear("com.example.clock");
    return kinds;
  }

  // Asks the catalogue and not the disk, so a match shows that the catalogue took in the new
  // version as well.
  std::optional<std::string> installed_version() const {
    auto entries = catalog->plugins();
    for (const auto& entry : *entries) {
      if (entry.name == "com.example.clock") return entry.version;
    }
    return std::nullopt;
  }
};

TEST(PackageInstallation, InstallsThenUpdatesARunningPluginThroughTheRegistry) {
  EndToEnd run;
  const std::vector<K> all{K::Downloading, K::Verifying, K::Extracting, K::Activating, K::Completed};
  run.publish("1.0.0", "// one");
  EXPECT_EQ(run.install(), all);
  EXPECT_EQ(run.installed_version(), "1.0.0");
  EXPECT_EQ(read(run.dir / "plugins" / "com.example.clock" / "index.js"), "// one");
  // The stop is logged even for the first installation, when no earlier version was there to run.
  EXPECT_EQ(run.log->calls(), (std::vector<std::string>{"stop com.example.clock", "start com.example.clock"}));
  ASSERT_EQ(run.plugins->plugin_status("com.example.clock")->status, domain::PluginStatus::Running);

  run.publish("2.0.0", "// two");
  EXPECT_EQ(run.install(), all);
  EXPECT_EQ(run.installed_version(), "2.0.0");
  EXPECT_EQ(read(run.dir / "plugins" / "com.example.clock" / "index.js"), "// two");
  // The log keeps adding up over both installations, so the first pair of calls appears again.
  EXPECT_EQ(run.log->calls(), (std::vector<std::string>{"stop com.example.clock", "start com.example.clock",
                                                        "stop com.example.clock", "start com.example.clock"}));
  EXPECT_TRUE(fs::is_empty(run.dir / "plugins" / ".staging"));
  // Each installation asks for the catalogue afresh before it downloads, which is how the second
  // one learns of 2.0.0.
  EXPECT_EQ(run.registry.requests(),
            (std::vector<std::string>{"/v1/plugins", "/v1/download/com.example.clock/1.0.0", "/v1/plugins",
                                      "/v1/download/com.example.clock/2.0.0"}));
}

// The download is replaced after publishing, so the catalogue still carries the checksum of the
// first archive. The replacement is a well-formed plugin with the same manifest, which leaves the
// checksum as the only reason to refuse it. The empty log shows that the plugin's process was not
// touched.
TEST(PackageInstallation, ATamperedArchiveNeverReachesThePluginsFolder) {
  EndToEnd run;
  run.publish("1.0.0", "// one");
  run.registry.answer("/v1/download/com.example.clock/1.0.0",
                      {.body = test::make_zip({{"com.example.clock/manifest.json", manifest("1.0.0")},
                                               {"com.example.clock/index.js", "// not what was published"}})});
  EXPECT_TRUE(run.service->install_package(domain::PackageType::Plugin, "com.example.clock").has_value());
  auto phases = run.notifier->wait_final("com.example.clock");
  // Three phases instead of the five of a full run. The check is fatal because back() needs a
  // non-empty list.
  ASSERT_EQ(phases.size(), 3u);
  EXPECT_EQ(phases.back().failure->category, domain::InstallationCategory::ChecksumMismatch);
  EXPECT_FALSE(fs::exists(run.dir / "plugins" / "com.example.clock"));
  EXPECT_TRUE(run.log->calls().empty());
}

}  // namespace
}  // namespace korvel::packages::registry
