// The installation service with a registry in memory and scripted handlers: the phases of every
// outcome, one installation per package id at a time, removal, and the two package handlers.
#include "application/services/installation_service.hpp"

#include <gtest/gtest.h>

#include <future>

#include "application/fakes/blocking_runtime.hpp"
#include "application/fakes/fake_plugin_catalog.hpp"
#include "application/fakes/installation_fakes.hpp"
#include "application/services/package_handlers.hpp"
#include "support/log/capture.hpp"

namespace korvel::application::services {
namespace {

using domain::InstallationCategory;
using domain::InstallationPhaseKind;
using domain::PackageType;
using K = InstallationPhaseKind;
using test_support::CallLog;

// Builds a registry entry with one published version, 1.0.0, which is also the recommended one.
// The platforms argument is raw JSON text spliced into the manifest, so it must be a complete
// array: with ["macos"] the manifest reads {"platforms":["macos"]}.
domain::RegistryPluginPackage plugin_entry(std::string id, std::string platforms = R"(["linux","windows","macos"])") {
  domain::RegistryPluginPackage p;
  p.name = std::move(id);
  p.recommended_version = "1.0.0";
  p.manifest = domain::JsonValue::parse(R"({"platforms":)" + platforms + "}");
  domain::RegistryPluginVersion v;
  v.version = "1.0.0";
  v.status = "published";
  // An archive passes verification here when its content is the text good. The checksum case swaps
  // the content for evil and gets "expected good, got evil", so in these fakes the archive's text
  // serves as its own checksum.
  v.artifact = domain::RegistryArtifact{.checksum = "good"};
  p.versions.push_back(v);
  return p;
}

// A handler over a scripted lifecycle that records its activations.
class ScriptedHandler final : public domain::PackageHandler {
 public:
  ScriptedHandler(PackageType type, std::shared_ptr<test_support::ScriptedLifecycle> lifecycle, std::shared_ptr<CallLog> log)
      : type_(type), lifecycle_(std::move(lifecycle)), log_(std::move(log)) {}
  PackageType package_type() const override { return type_; }
  std::shared_ptr<domain::PackageLifecycle> lifecycle() const override { return lifecycle_; }
  boost::asio::awaitable<std::expected<void, domain::InstallationFailure>> activate(std::string id,
                                                                                    domain::StagedPackage staged) override {
    log_->add("activate " + id + " " + staged.folder.string());
    if (activate_failure) co_return std::unexpected(*activate_failure);
    co_return std::expected<void, domain::InstallationFailure>{};
  }
  boost::asio::awaitable<domain::Result<void>> remove(std::string id) override {
    // The prefix sets this entry apart from the lifecycle's own "remove" entries. The lifecycle is
    // not touched here, so a test sees just what the service asked of the handler.
    log_->add("handler remove " + id);
    co_return domain::Result<void>{};
  }
  std::optional<domain::InstallationFailure> activate_failure{};

 private:
  PackageType type_;
  std::shared_ptr<test_support::ScriptedLifecycle> lifecycle_;
  std::shared_ptr<CallLog> log_;
};

// A service with its fakes, for one installation scenario. Members are built in declaration order:
// log must come before lifecycle and the handlers, which copy it in their initializers, and pools
// comes first so that it is destroyed last, after the fixture has let go of the service that was
// given its executors.
struct Installation {
  test_support::BlockingRuntime pools;
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  std::shared_ptr<test_support::MemoryRegistry> registry = std::make_shared<test_support::MemoryRegistry>();
  std::shared_ptr<test_support::RecordingInstallationNotifier> notifier =
      std::make_shared<test_support::RecordingInstallationNotifier>();
  std::shared_ptr<test_support::RecordingUsage> usage = std::make_shared<test_support::RecordingUsage>();
  std::shared_ptr<test_support::ScriptedLifecycle> lifecycle = std::make_shared<test_support::ScriptedLifecycle>(log);
  std::shared_ptr<ScriptedHandler> plugins = std::make_shared<ScriptedHandler>(PackageType::Plugin, lifecycle, log);
  std::shared_ptr<ScriptedHandler> iconsets = std::make_shared<ScriptedHandler>(PackageType::Iconset, lifecycle, log);
  std::shared_ptr<InstallationService> service;

  // Without the iconset handler the service knows no lifecycle for that type, which is the refusal
  // checked in RefusesAtOnceWhatCannotBeInstalled.
  explicit Installation(bool with_iconsets = true) {
    std::vector<std::shared_ptr<domain::PackageHandler>> handlers{plugins};
    if (with_iconsets) handlers.push_back(iconsets);
    // The build is fixed at version 1.0.0 on Linux whatever machine runs the tests, so mac-only is
    // incompatible everywhere.
    service = InstallationService::create(domain::BuildEnvironment{"1.0.0", domain::Platform::Linux}, registry, notifier,
                                          handlers, usage, pools.runtime.get_executor(), pools.blocking_executor());
    registry->plugins.packages.push_back(plugin_entry("clock"));
    registry->plugins.packages.push_back(plugin_entry("mac-only", R"(["macos"])"));
    // Archives are keyed by id and version. mac-only gets none, because its platform check refuses
    // it before a download is tried.
    registry->archives["clock/1.0.0"] = "good";
  }

  // Runs one installation from start to finish and hands back its phases: it starts the service,
  // waits for the final phase, waits for the id to be free again, then forgets the phases. A
  // caller can therefore install the same id twice in a row.
  std::vector<domain::InstallationPhase> install(const std::string& id, PackageType type = PackageType::Plugin) {
    auto started = service->install_package(type, id);
    EXPECT_TRUE(started.has_value()) << started.error().to_string();
    auto phases = notifier->wait_final(id);
    // The id is released right after its final phase.
    for (int i = 0; i < 2000 && service->is_installing(id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(service->is_installing(id));
    // The recorded phases are dropped so that the next run of this id is judged on its own: the
    // repeated installation expects 5 phases, not 10.
    notifier->clear(id);
    return phases;
  }
};

std::vector<K> kinds(const std::vector<domain::InstallationPhase>& phases) {
  std::vector<K> out;
  for (const auto& phase : phases) out.push_back(phase.kind);
  return out;
}

TEST(InstallationService, ASuccessfulInstallationReportsEveryPhaseAndCountsIt) {
  Installation run;
  auto phases = run.install("clock");
  EXPECT_EQ(kinds(phases), (std::vector<K>{K::Downloading, K::Verifying, K::Extracting, K::Activating, K::Completed}));
  // Downloading leaves no entry here, as it goes through the registry. Verifying and extracting
  // show as the lifecycle's verify and stage, and the staged folder is passed on to activate.
  EXPECT_EQ(run.log->calls(), (std::vector<std::string>{"verify clock", "stage clock", "activate clock /staged/clock"}));
  ASSERT_EQ(run.usage->events().size(), 1u);
  EXPECT_EQ(run.usage->events()[0], (domain::UsageEvent{.kind = domain::UsageEventKind::PluginInstalled, .subject = "clock"}));
  EXPECT_FALSE(phases.back().failure.has_value());
  // Installing it again runs the whole sequence again.
  EXPECT_EQ(kinds(run.install("clock")).size(), 5u);
  EXPECT_EQ(run.log->calls().size(), 6u);
}

TEST(InstallationService, EachFailureEndsWithItsCategoryAfterThePhasesItReached) {
  struct Case {
    std::string name;
    std::function<void(Installation&)> arrange;
    std::string id;
    std::vector<K> phases;
    InstallationCategory category;
    std::string message;
  };
  // The cases follow the pipeline from the registry lookup to activation. The first four stop at
  // the same point, after Downloading, so the category and message have to tell them apart; the
  // later three each get one phase further.
  const std::vector<Case> cases = {
      {"registry unreachable", [](Installation& r) { r.registry->fetch_error = "error sending request for url (x)"; },
       "clock", {K::Downloading, K::Failed}, InstallationCategory::Network,
       "Infrastructure error: error sending request for url (x)"},
      {"not in the registry", [](Installation&) {}, "nothing", {K::Downloading, K::Failed}, InstallationCategory::Internal,
       "plugin 'nothing' has no installable version on the Registry"},
      {"incompatible", [](Installation&) {}, "mac-only", {K::Downloading, K::Failed}, InstallationCategory::Incompatible,
       "plugin 'mac-only' 1.0.0 does not run on this build: UnsupportedPlatform { platforms: [Macos], current: Some(Linux) }"},
      {"download fails", [](Installation& r) { r.registry->archives.clear(); }, "clock", {K::Downloading, K::Failed},
       InstallationCategory::Network, "Infrastructure error: HTTP status client error (404 Not Found)"},
      {"checksum", [](Installation& r) { r.registry->archives["clock/1.0.0"] = "evil"; }, "clock",
       {K::Downloading, K::Verifying, K::Failed}, InstallationCategory::ChecksumMismatch,
       "checksum mismatch: expected good, got evil"},
      {"archive refused",
       [](Installation& r) {
         r.lifecycle->stage_failure = domain::InstallFailure{domain::InstallFailure::RejectedArchive{"archive is empty"}};
       },
       "clock", {K::Downloading, K::Verifying, K::Extracting, K::Failed}, InstallationCategory::RejectedArchive,
       "rejected archive: archive is empty"},
      {"activation fails",
       [](Installation& r) { r.plugins->activate_failure = domain::InstallationFailure{InstallationCategory::Internal, "no"}; },
       "clock", {K::Downloading, K::Verifying, K::Extracting, K::Activating, K::Failed}, InstallationCategory::Internal,
       "no"},
  };
  for (const auto& c : cases) {
    Installation run;
    c.arrange(run);
    auto phases = run.install(c.id);
    EXPECT_EQ(kinds(phases), c.phases) << c.name;
    // Calling back() on an empty vector is undefined, and the comparison above has already
    // reported the missing phases.
    if (phases.empty()) continue;
    ASSERT_TRUE(phases.back().failure.has_value()) << c.name;
    EXPECT_EQ(phases.back().failure->category, c.category) << c.name;
    EXPECT_EQ(phases.back().failure->message, c.message) << c.name;
    EXPECT_TRUE(run.usage->events().empty()) << c.name;
  }
}

TEST(InstallationService, OneInstallationPerIdAndNoRemovalDuringIt) {
  Installation run;
  // Holds the installation at the registry fetch until release is set. The shared future can be
  // copied into the hook and waited on more than once. The promise is declared after run and so
  // destroyed first; a destroyed promise makes its future ready, so leaving the test early does
  // not keep the hook waiting.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  run.registry->before_fetch = [released] { released.wait(); };
  // This has to return while the fetch is still blocked: the release comes further down on this
  // same thread, so an install_package that waited for the fetch would hang here.
  ASSERT_TRUE(run.service->install_package(PackageType::Plugin, "clock").has_value());
  EXPECT_TRUE(run.service->is_installing("clock"));
  EXPECT_EQ(run.service->install_package(PackageType::Plugin, "clock").error().to_string(),
            "An Installation is already in progress for package: clock");
  // The key is the id alone, whatever the type.
  EXPECT_EQ(run.service->install_package(PackageType::Iconset, "clock").error().to_string(),
            "An Installation is already in progress for package: clock");
  // This waits for the coroutine's result, so the removal must be refused straight away rather
  // than queue behind the installation, which cannot finish before the release.
  auto removal = run.pools.run(run.service->remove_package(PackageType::Plugin, "clock"));
  EXPECT_EQ(removal.error().to_string(), "An Installation is already in progress for package: clock");
  release.set_value();
  EXPECT_EQ(kinds(run.notifier->wait_final("clock")),
            (std::vector<K>{K::Downloading, K::Verifying, K::Extracting, K::Activating, K::Completed}));
  // One sequence and no "handler remove" entry: the refused attempts did not reach a handler.
  EXPECT_EQ(run.log->calls(), (std::vector<std::string>{"verify clock", "stage clock", "activate clock /staged/clock"}));
}

TEST(InstallationService, RefusesAtOnceWhatCannotBeInstalled) {
  Installation run(false);
  EXPECT_EQ(run.service->install_package(PackageType::Iconset, "set").error().to_string(),
            "Infrastructure error: no iconset lifecycle is registered");
  EXPECT_EQ(run.service->package_lifecycle(PackageType::Plugin).value(), run.plugins);
  // Ids that are not one plain name: empty, the two dot folders, and names with a separator. The
  // backslash is refused too, although this build is for Linux. Each is answered as if no such
  // plugin existed.
  for (const char* id : {"", ".", "..", "a/b", "a\\b"}) {
    EXPECT_EQ(run.service->install_package(PackageType::Plugin, id).error().to_string(), std::string("Plugin not found: ") + id);
    EXPECT_FALSE(run.service->is_installing(id));
  }
  // This fixture has the iconset handler, so the refusal comes from the id and not from a missing
  // lifecycle. No phase is reported, because the refusal is the return value of the call itself.
  Installation both;
  EXPECT_EQ(both.service->install_package(PackageType::Iconset, "../x").error().to_string(), "Iconset not found: ../x");
  EXPECT_TRUE(both.notifier->phases("../x").empty());
}

TEST(InstallationService, RemovalGoesToTheHandlerAndCountsPluginsOnly) {
  Installation run;
  // Removal needs no earlier installation and no registry entry: the fixture lists no package
  // named set, and the request still reaches its handler.
  EXPECT_TRUE(run.pools.run(run.service->remove_package(PackageType::Plugin, "clock")).has_value());
  EXPECT_TRUE(run.pools.run(run.service->remove_package(PackageType::Iconset, "set")).has_value());
  EXPECT_EQ(run.log->calls(), (std::vector<std::string>{"handler remove clock", "handler remove set"}));
  EXPECT_EQ(run.usage->events(),
            (std::vector<domain::UsageEvent>{{.kind = domain::UsageEventKind::PluginRemoved, .subject = "clock"}}));
}

// ---- the plugin handler

domain::CatalogPlugin catalog_plugin(std::string id, domain::PackageOrigin origin) {
  domain::CatalogPlugin plugin;
  plugin.name = std::move(id);
  plugin.origin = origin;
  return plugin;
}

// The real plugin handler over fakes, without the installation service. The plugin service and the
// lifecycle write to one log, which makes the order of stop, swap and start visible across the
// two. The catalog holds one plugin for each origin that the removal test needs. handler stays
// last, as its initializer reads the members above it.
struct PluginHandling {
  test_support::BlockingRuntime pools;
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  std::shared_ptr<test_support::RecordingPluginService> plugins = std::make_shared<test_support::RecordingPluginService>(log);
  std::shared_ptr<test_support::ScriptedLifecycle> lifecycle = std::make_shared<test_support::ScriptedLifecycle>(log);
  std::shared_ptr<test_support::FakePluginCatalog> catalog = std::make_shared<test_support::FakePluginCatalog>(
      std::vector<domain::CatalogPlugin>{catalog_plugin("clock", domain::PackageOrigin::Installed),
                                         catalog_plugin("core", domain::PackageOrigin::BuiltIn),
                                         catalog_plugin("dev", domain::PackageOrigin::Linked)});
  PluginPackageHandler handler{plugins, catalog, lifecycle, pools.blocking_executor()};

  std::expected<void, domain::InstallationFailure> activate(const std::string& id) {
    return pools.run(handler.activate(id, domain::StagedPackage{id, "/staged"}));
  }
};

TEST(PluginPackageHandler, TheUpdateSequenceAroundTheSwap) {
  struct Case {
    std::string name;
    std::optional<domain::PluginStatus> before;
    bool swap_fails;
    std::vector<std::string> calls;
  };
  // Stop comes first in every case, even for a new plugin. After a good swap the plugin is
  // started, also when it had no status before. After a failed swap the old version is started
  // again if it had been Running or Disconnected; one that was Stopped stays stopped.
  const std::vector<Case> cases = {
      {"running, swapped", domain::PluginStatus::Running, false, {"stop clock", "swap clock", "start clock"}},
      {"new, swapped", std::nullopt, false, {"stop clock", "swap clock", "start clock"}},
      {"stopped, swap fails", domain::PluginStatus::Stopped, true, {"stop clock", "swap clock"}},
      {"running, swap fails", domain::PluginStatus::Running, true, {"stop clock", "swap clock", "start clock"}},
      {"disconnected, swap fails", domain::PluginStatus::Disconnected, true, {"stop clock", "swap clock", "start clock"}},
  };
  for (const auto& c : cases) {
    PluginHandling run;
    if (c.before) run.plugins->statuses["clock"] = *c.before;
    if (c.swap_fails) run.lifecycle->activate_error = "rename failed";
    auto activated = run.activate("clock");
    EXPECT_EQ(run.log->calls(), c.calls) << c.name;
    EXPECT_EQ(activated.has_value(), !c.swap_fails) << c.name;
    if (!activated) {
      EXPECT_EQ(activated.error(),
                (domain::InstallationFailure{InstallationCategory::Internal, "Infrastructure error: rename failed"}))
          << c.name;
    }
  }
}

TEST(PluginPackageHandler, StartFailuresAreOnlyLogged) {
  support::log::ScopedCapture logs;
  PluginHandling run;
  run.plugins->statuses["clock"] = domain::PluginStatus::Running;
  run.plugins->start_error = "spawn failed";
  // The swap worked and just the start failed, so the activation still counts as done and the
  // failure goes to the log.
  EXPECT_TRUE(run.activate("clock").has_value());
  run.lifecycle->activate_error = "rename failed";
  // This round must add no message, as two are expected from three activations. The plugin no
  // longer counts as running after the first round, so a failed swap has nothing to restart; the
  // next line sets Running again to reach the restart path.
  EXPECT_FALSE(run.activate("clock").has_value());
  run.plugins->statuses["clock"] = domain::PluginStatus::Running;
  EXPECT_FALSE(run.activate("clock").has_value());
  std::vector<std::string> messages;
  for (const auto& event : logs.events()) {
    if (event.target == "application::services::plugin_service") messages.push_back(event.message);
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"Installed package's process failed to start",
                                                "Failed to restart the previous version after a failed update"}));
}

TEST(PluginPackageHandler, Removal) {
  PluginHandling run;
  EXPECT_EQ(run.pools.run(run.handler.remove("core")).error().to_string(),
            "Package 'core' cannot be removed: it ships with Korvel");
  EXPECT_EQ(run.pools.run(run.handler.remove("nothing")).error().to_string(), "Plugin not found: nothing");
  // Both refusals come before any stop: a built-in plugin is not interrupted when its removal is
  // turned down.
  EXPECT_TRUE(run.log->calls().empty());
  run.plugins->statuses["dev"] = domain::PluginStatus::Running;
  run.plugins->statuses["clock"] = domain::PluginStatus::Running;
  // A linked plugin can be removed as well as an installed one, and in both cases the stop comes
  // before the lifecycle's remove.
  EXPECT_TRUE(run.pools.run(run.handler.remove("dev")).has_value());
  EXPECT_TRUE(run.pools.run(run.handler.remove("clock")).has_value());
  EXPECT_EQ(run.log->calls(), (std::vector<std::string>{"stop dev", "remove dev", "stop clock", "remove clock"}));
}

// ---- the iconset handler

class OriginCatalog final : public domain::IconsetCatalog {
 public:
  domain::Result<std::vector<domain::CatalogIconset>> iconsets() const override { return listed(); }
  domain::Result<std::optional<domain::CatalogIconset>> icons(std::string_view name) const override {
    for (auto& iconset : listed()) {
      if (iconset.name == name) return iconset;
    }
    // An unknown name is a success with an empty optional, not an error; turning it into "Iconset
    // not found" is left to the handler.
    return std::optional<domain::CatalogIconset>{};
  }
  domain::Result<std::optional<std::filesystem::path>> icon_path(std::string_view, std::string_view) const override {
    return std::optional<std::filesystem::path>{};
  }
  domain::Result<std::vector<domain::DevelopmentLinkView>> development_links() const override {
    return std::vector<domain::DevelopmentLinkView>{};
  }
  domain::Result<domain::DevelopmentLinkView> link(domain::IconsetLinkRecord) override {
    return std::unexpected(domain::DomainError::infrastructure(std::string("not linkable")));
  }
  domain::Result<domain::DevelopmentLinkView> unlink(std::string_view id) override {
    return std::unexpected(domain::DomainError::development_link_not_found(std::string(id)));
  }

 private:
  // One iconset each for BuiltIn, Manual, Installed and Linked, built anew on each call, so the
  // catalog has no state and a removal leaves the list as it was.
  static std::vector<domain::CatalogIconset> listed() {
    std::vector<domain::CatalogIconset> out(4);
    out[0].name = "built";
    out[0].origin = domain::PackageOrigin::BuiltIn;
    out[1].name = "hand";
    out[1].origin = domain::PackageOrigin::Manual;
    out[2].name = "market";
    out[2].origin = domain::PackageOrigin::Installed;
    out[3].name = "dev";
    out[3].origin = domain::PackageOrigin::Linked;
    return out;
  }
};

TEST(IconsetPackageHandler, RemovalByOriginAndActivationFailures) {
  test_support::BlockingRuntime pools;
  auto log = std::make_shared<CallLog>();
  auto lifecycle = std::make_shared<test_support::ScriptedLifecycle>(log);
  IconsetPackageHandler handler(std::make_shared<OriginCatalog>(), lifecycle, pools.blocking_executor());
  // The second value is the error text, or a marker for success, so both outcomes fit one
  // comparison. Built-in and manual iconsets are refused with different reasons; installed and
  // linked ones are removed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"built", "Package 'built' cannot be removed: it ships with Korvel"},
      {"hand", "Package 'hand' cannot be removed: it was added by hand, not installed from the Marketplace"},
      {"none", "Iconset not found: none"},
      {"market", "<removed>"},
      {"dev", "<removed>"},
  };
  for (const auto& [id, expected] : cases) {
    auto removed = pools.run(handler.remove(id));
    EXPECT_EQ(removed ? std::string("<removed>") : removed.error().to_string(), expected) << id;
  }
  // The three refused ids did not reach the lifecycle. Unlike for plugins, no stop is logged
  // before a remove.
  EXPECT_EQ(log->calls(), (std::vector<std::string>{"remove market", "remove dev"}));
  lifecycle->activate_error = "rename failed";
  auto activated = pools.run(handler.activate("market", domain::StagedPackage{"market", "/staged"}));
  ASSERT_FALSE(activated.has_value());
  EXPECT_EQ(activated.error(), (domain::InstallationFailure{InstallationCategory::Internal, "Infrastructure error: rename failed"}));
}

}  // namespace
}  // namespace korvel::application::services
