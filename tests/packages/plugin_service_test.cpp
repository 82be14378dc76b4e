// The plugin service over the real catalog of a temp folder and the runtime: the listing with each
// plugin's live status and connections, the catalog's problems, lookups, and the starts that need
// no process.

#include "packages/plugin/service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "application/services/package_handlers.hpp"
#include "packages/fixtures.hpp"
#include "packages/plugin/catalog.hpp"
#include "server/support/runtime.hpp"
#include "support/log/capture.hpp"
#include "test_support/plugin_runtime_fakes.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::packages::plugin {
namespace {

using domain::PluginStatus;
using testing::plugin_manifest;
using testing::write_file;

struct ServiceBed {
  explicit ServiceBed(std::function<void(PluginRuntime::Options&)> adjust = {}) {
    write_file(dir / "user" / "clock" / "manifest.json",
               plugin_manifest("clock", R"("main":"index.js","actions":[{"name":"Tick","type":"tick","context":"item"},
                   {"name":"Free","type":"free","produces":[{"key":"n","name":"N","type":"number"}]}])"));
    write_file(dir / "user" / "clock" / "index.js", "");
    write_file(dir / "user" / "idle" / "manifest.json", plugin_manifest("idle"));
    write_file(dir / "user" / "idle2" / "manifest.json", plugin_manifest("lights", R"("main":"index.js")"));
    write_file(dir / "user" / "broken" / "manifest.json", "{ not json");
    catalog = PluginCatalog::create(dir / "builtin", dir / "user", dir / "mounts",
                                    std::make_shared<testing::MemoryPluginLinks>());
    PluginRuntime::Options options;
    options.node = [] { return std::expected<std::filesystem::path, std::string>(KORVEL_NODE); };
    if (adjust) adjust(options);
    runtime = PluginRuntime::create(rt.executor(), catalog, {dir / "builtin", dir / "user", dir / "mounts"},
                                    [] { return std::uint16_t{1}; }, grants, status, options);
    service = std::make_shared<PluginService>(catalog, runtime, connections, rt.blocking());
  }

  test::TempDir dir;
  server::testkit::Runtime rt;
  std::shared_ptr<PluginCatalog> catalog;
  std::shared_ptr<test::RecordingStatus> status = std::make_shared<test::RecordingStatus>();
  std::shared_ptr<test::RecordingGrants> grants = std::make_shared<test::RecordingGrants>();
  std::shared_ptr<korvel::test::ListedConnections> connections = std::make_shared<korvel::test::ListedConnections>();
  std::shared_ptr<PluginRuntime> runtime;
  std::shared_ptr<PluginService> service;
};

const PluginDto& named(const std::vector<PluginDto>& list, std::string_view name) {
  for (const PluginDto& dto : list)
    if (dto.name == name) return dto;
  throw std::runtime_error("not listed: " + std::string(name));
}

TEST(PluginService, ListsEveryPluginWithItsStatusAndTheConnectionsOfARunningOne) {
  ServiceBed bed;
  const std::vector<domain::ConnectionEntry> two = {{"a", "Desk lamp", true}, {"b", "Hall", false}};
  bed.connections->lists = {{"clock", two}, {"lights", two}};
  bed.status->update("clock", {PluginStatus::Running, {}, {}});
  bed.status->update("lights", {PluginStatus::Disconnected, {}, {}});

  domain::Result<std::vector<PluginDto>> listed = bed.service->list_plugins();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  const PluginDto& clock = named(*listed, "clock");
  EXPECT_EQ(clock.status, PluginStatus::Running);
  EXPECT_EQ(clock.connections, two);
  EXPECT_EQ(clock.origin, "installed");
  EXPECT_EQ(clock.editor_placement, "settings");
  ASSERT_EQ(clock.actions.size(), 2u);
  EXPECT_EQ(clock.actions[0], (PluginActionDto{"Tick", "tick", {}, {}, {}, "item"}));
  EXPECT_EQ(clock.actions[1], (PluginActionDto{"Free", "free", {}, {}, {{"n", "N", "number"}}, "standalone"}));
  EXPECT_FALSE(clock.error_code);
  // Connections belong only to a running plugin.
  EXPECT_TRUE(named(*listed, "lights").connections.empty());
  const PluginDto& idle = named(*listed, "idle");
  EXPECT_EQ(idle.status, PluginStatus::Available);
  EXPECT_FALSE(idle.error_message);
}

TEST(PluginService, AFailedStartShowsItsCodeAndMessage) {
  ServiceBed bed;
  bed.status->update("lights", {PluginStatus::Error, "SPAWN_FAILED", "Could not start the Plugin process: gone"});
  domain::Result<std::vector<PluginDto>> listed = bed.service->list_plugins();
  ASSERT_TRUE(listed);
  const PluginDto& lights = named(*listed, "lights");
  EXPECT_EQ(lights.status, PluginStatus::Error);
  EXPECT_EQ(lights.error_code, "SPAWN_FAILED");
  EXPECT_EQ(lights.error_message, "Could not start the Plugin process: gone");
}

TEST(PluginService, LooksPluginsUpExactlyAndListsTheCatalogsProblems) {
  ServiceBed bed;
  EXPECT_EQ(bed.service->find_plugin("clock"), "1.0.0");
  EXPECT_EQ(bed.service->find_plugin("Clock"), std::nullopt);
  domain::Result<domain::CatalogPlugin> missing = bed.service->get_plugin("Clock");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Plugin not found: Clock");
  const std::vector<PluginErrorDto> errors = bed.service->plugin_errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].name, "broken");
  EXPECT_EQ(errors[0].error_code, "INVALID_JSON");
  EXPECT_FALSE(errors[0].message.empty());
}

TEST(PluginService, APluginWithoutEntryPointStartsNoProcessAndReadsAvailable) {
  ServiceBed bed;
  for (const char* operation : {"start", "stop", "restart"}) {
    SCOPED_TRACE(operation);
    const std::string name = operation;
    auto call = name == "start" ? bed.service->start_plugin("idle")
                : name == "stop" ? bed.service->stop_plugin("idle")
                                 : bed.service->restart_plugin("idle");
    domain::Result<domain::PluginStatusRecord> answered = bed.rt.run(std::move(call));
    ASSERT_TRUE(answered) << answered.error().to_string();
    EXPECT_EQ(*answered, domain::PluginStatusRecord{});
  }
  // The runtime was never asked: no report, no grant issued or revoked.
  EXPECT_TRUE(bed.status->history().empty());
  EXPECT_TRUE(bed.grants->calls().empty());
  EXPECT_EQ(bed.service->plugin_status("idle"), domain::PluginStatusRecord{});
  EXPECT_FALSE(bed.service->plugin_status("nobody"));
  domain::Result<domain::PluginStatusRecord> unknown = bed.rt.run(bed.service->start_plugin("nobody"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "Plugin not found: nobody");
  domain::Result<domain::DevelopmentLinkView> unlinked = bed.rt.run(bed.service->unlink_development_link("clock"));
  ASSERT_FALSE(unlinked);
  EXPECT_EQ(unlinked.error().to_string(), "Development Link not found: clock");
}


using testing::eventually;

TEST(PluginService, ARestartWhoseStopFailsIsLoggedAndStartsTheProcessAllTheSame) {
  // The plugin's log files are written on a pool the test can hold. Output beyond the log's queue
  // bound then holds the supervision up, and the process's end, queued behind that output, is not
  // seen in time: the stop times out. The process says when the kernel has taken all its output.
  testing::HeldPool files(false);
  ServiceBed bed([&](PluginRuntime::Options& options) {
    options.log_files = files.executor();
    options.stop_limit = std::chrono::milliseconds(300);
  });
  const std::filesystem::path go = bed.dir / "go";
  const std::filesystem::path written = bed.dir / "written";
  write_file(bed.dir / "user" / "clock" / "index.js",
             fmt::format("const fs = require('fs');\n"
                         "const wait = setInterval(() => {{\n"
                         "  if (!fs.existsSync('{}')) return;\n"
                         "  clearInterval(wait);\n"
                         "  process.stdout.write(('x'.repeat(999) + '\\n').repeat(1300),\n"
                         "                       () => fs.writeFileSync('{}', ''));\n"
                         "}}, 10);\n"
                         "setInterval(() => {{}}, 1000);\n",
                         go.string(), written.string()));
  ASSERT_TRUE(bed.rt.run(bed.service->start_plugin("clock")));
  files.hold();
  write_file(go, "");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(written); }));

  support::log::ScopedCapture capture;
  auto restarted = boost::asio::co_spawn(bed.rt.executor(), bed.service->restart_plugin("clock"),
                                         boost::asio::use_future);
  ASSERT_TRUE(eventually([&] { return capture.contains("Failed to stop Plugin during restart"); }));
  // The start opens the plugin's log on the same pool.
  files.release();
  ASSERT_EQ(restarted.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  domain::Result<domain::PluginStatusRecord> answered = restarted.get();
  ASSERT_TRUE(answered) << answered.error().to_string();

  auto warned = capture.find("Failed to stop Plugin during restart", "application::services::plugin_service");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, support::log::Level::warn);
  EXPECT_EQ(warned[0].field("plugin"), "clock");
  EXPECT_EQ(warned[0].field("error"), "Infrastructure error: Timed out waiting for Plugin process 'clock' to terminate");
  // A second process runs, under the second grant.
  EXPECT_EQ(bed.rt.run(bed.runtime->current_generation("clock")), std::optional<std::uint64_t>{2});
  (void)bed.rt.run(bed.runtime->stop_all_plugins(), std::chrono::seconds(15));
}

// The swap of an installation: the package's folder appears in the user plugins and the catalog is
// read again.
class FolderLifecycle final : public domain::PackageLifecycle {
 public:
  FolderLifecycle(std::filesystem::path user, std::shared_ptr<PluginCatalog> catalog)
      : user_(std::move(user)), catalog_(std::move(catalog)) {}
  std::expected<void, domain::InstallFailure> verify(const domain::DownloadedPackage&, std::string_view) const override {
    return {};
  }
  std::expected<domain::StagedPackage, domain::InstallFailure> stage(const domain::DownloadedPackage&,
                                                                     std::string) override {
    return domain::StagedPackage{};
  }
  domain::Result<void> activate(domain::StagedPackage staged) override {
    write_file(user_ / staged.package_id / "manifest.json", plugin_manifest(staged.package_id, R"("main":"index.js")"));
    write_file(user_ / staged.package_id / "index.js", "setInterval(() => {}, 1000);\n");
    catalog_->refresh();
    return {};
  }
  void discard(domain::StagedPackage) override {}
  domain::Result<void> remove(std::string_view) override { return {}; }

 private:
  std::filesystem::path user_;
  std::shared_ptr<PluginCatalog> catalog_;
};

TEST(PluginService, AFirstInstallationStopsThroughTheRuntimeBeforeTheNewProcessStarts) {
  ServiceBed bed;
  auto lifecycle = std::make_shared<FolderLifecycle>(bed.dir / "user", bed.catalog);
  application::services::PluginPackageHandler handler(bed.service, bed.catalog, lifecycle, bed.rt.blocking());
  auto activated = bed.rt.run(handler.activate("fresh", domain::StagedPackage{"fresh", bed.dir / "staged"}));
  ASSERT_TRUE(activated) << activated.error().message;
  // The runtime's stop revoked any earlier grant and reported the plugin stopped, then it started.
  EXPECT_EQ(bed.grants->calls(), (std::vector<std::string>{"revoke fresh", "issue fresh 1"}));
  EXPECT_EQ(bed.status->history(), (std::vector<std::string>{"fresh stopped", "fresh starting"}));
  (void)bed.rt.run(bed.runtime->stop_all_plugins(), std::chrono::seconds(15));
}

TEST(PluginService, OnceTheExitHasStoppedThePluginsAStartOrARestartIsRefusedAndTouchesNothing) {
  ServiceBed bed;
  ASSERT_TRUE(bed.rt.run(bed.service->stop_all_plugins_for_exit(), std::chrono::seconds(15)));
  const std::vector<std::string> reports = bed.status->history();
  for (const char* name : {"start", "restart"}) {
    SCOPED_TRACE(name);
    auto call = std::string(name) == "start" ? bed.service->start_plugin("clock") : bed.service->restart_plugin("clock");
    domain::Result<domain::PluginStatusRecord> answered = bed.rt.run(std::move(call));
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error().to_string(), "Infrastructure error: The program is exiting: no Plugin is started");
    EXPECT_EQ(bed.status->history(), reports);
  }
}

TEST(PluginService, RemovingALinkStopsItsProcessAndStartsTheInstalledCopyOnlyWhenTheLinkedOneWasActive) {
  for (const bool active : {true, false}) {
    ServiceBed bed;
    write_file(bed.dir / "dev" / "clock" / "dist" / "manifest.json", plugin_manifest("clock", R"("main":"index.js")"));
    write_file(bed.dir / "dev" / "clock" / "dist" / "index.js", "");
    ASSERT_TRUE(bed.catalog->link({"clock", (bed.dir / "dev" / "clock").string(),
                                   (bed.dir / "dev" / "clock" / "dist").string()}));
    if (active) bed.status->update("clock", {PluginStatus::Running, {}, {}});

    domain::Result<domain::DevelopmentLinkView> removed = bed.rt.run(bed.service->unlink_development_link("clock"));
    ASSERT_TRUE(removed) << removed.error().to_string();
    EXPECT_EQ(removed->state, domain::DevelopmentLinkState::Inactive);
    EXPECT_TRUE(removed->installed);
    EXPECT_EQ(bed.catalog->plugins()->front().origin, domain::PackageOrigin::Installed);
    std::vector<std::string> expected = {"clock stopped"};
    if (active) expected = {"clock running", "clock stopped", "clock starting"};
    std::vector<std::string> history = bed.status->history();
    history.resize(std::min(history.size(), expected.size()));
    EXPECT_EQ(history, expected) << "active: " << active;
    (void)bed.rt.run(bed.runtime->stop_all_plugins(), std::chrono::seconds(15));
  }
}

}  // namespace
}  // namespace korvel::packages::plugin
