// The marketplace commands through invoke_dispatch over the marketplace service, with a registry
// and catalogs of the test's making, and the installation service without package handlers.

#include <gtest/gtest.h>

#include "desktop/frontend/commands/system.hpp"
#include "harness.hpp"

namespace korvel::desktop::frontend::commands {
namespace {

using test::failure;
using test::success;
using test::text_of;

// Serves whatever the test has put in its fields at the moment of the fetch. The fields have no
// lock, so change them only between calls, when no command is running.
class TestRegistry final : public domain::RegistryPort {
 public:
  boost::asio::awaitable<domain::Result<domain::RegistryPluginCatalogue>> fetch_plugins() override {
    // Tested before the catalogue is read, so filled packages do not hide the failure.
    if (unreachable) co_return std::unexpected(domain::DomainError::infrastructure("connection refused"));
    co_return plugins;
  }
  boost::asio::awaitable<domain::Result<domain::RegistryIconsetCatalogue>> fetch_iconsets() override {
    if (unreachable) co_return std::unexpected(domain::DomainError::infrastructure("connection refused"));
    co_return iconsets;
  }
  boost::asio::awaitable<domain::Result<std::string>> download(std::string, std::string) override {
    co_return std::unexpected(domain::DomainError::infrastructure("no downloads here"));
  }
  bool unreachable = false;
  domain::RegistryPluginCatalogue plugins;
  domain::RegistryIconsetCatalogue iconsets;
};

// Each query returns a fresh copy of the fields, so a test can change an entry between two calls
// and the next query shows it. Linking and unlinking always fail.
class ListedPlugins final : public domain::PluginCatalog {
 public:
  domain::Result<std::vector<domain::CatalogPlugin>> plugins() const override { return listed; }
  std::vector<domain::PluginLoadError> load_errors() const override { return {}; }
  domain::Result<std::vector<domain::DevelopmentLinkView>> development_links() const override { return links; }
  domain::Result<domain::DevelopmentLinkView> link(domain::PluginDevelopmentLinkRecord) override {
    return std::unexpected(domain::DomainError::infrastructure("read-only"));
  }
  domain::Result<domain::DevelopmentLinkView> unlink(std::string_view) override {
    return std::unexpected(domain::DomainError::infrastructure("read-only"));
  }
  std::vector<domain::CatalogPlugin> listed;
  std::vector<domain::DevelopmentLinkView> links;
};

class ListedIconsets final : public domain::IconsetCatalog {
 public:
  domain::Result<std::vector<domain::CatalogIconset>> iconsets() const override { return listed; }
  // Lookups of a single iconset or icon file find nothing; the icons that get_iconsets lists come
  // from the entries in `listed`.
  domain::Result<std::optional<domain::CatalogIconset>> icons(std::string_view) const override { return std::nullopt; }
  domain::Result<std::optional<std::filesystem::path>> icon_path(std::string_view, std::string_view) const override {
    return std::nullopt;
  }
  domain::Result<std::vector<domain::DevelopmentLinkView>> development_links() const override {
    return std::vector<domain::DevelopmentLinkView>{};
  }
  domain::Result<domain::DevelopmentLinkView> link(domain::IconsetLinkRecord) override {
    return std::unexpected(domain::DomainError::infrastructure("read-only"));
  }
  domain::Result<domain::DevelopmentLinkView> unlink(std::string_view) override {
    return std::unexpected(domain::DomainError::infrastructure("read-only"));
  }
  std::vector<domain::CatalogIconset> listed;
};


// Takes raw JSON so that a test can leave members out or give odd values, such as a minAppVersion
// that is not a version.
domain::JsonValue manifest(std::string_view text) { return domain::JsonValue::parse(text); }

// Sets only the fields that decide offers and update checks; the others keep their defaults.
domain::CatalogPlugin plugin(std::string name, std::string version, domain::PackageOrigin origin) {
  domain::CatalogPlugin entry;
  entry.name = std::move(name);
  entry.version = std::move(version);
  entry.origin = origin;
  return entry;
}

// The version is optional here, unlike a plugin's: a hand-made folder may have none, and the
// answers then show null.
domain::CatalogIconset iconset(std::string name, std::optional<std::string> version, domain::PackageOrigin origin) {
  domain::CatalogIconset entry;
  entry.name = std::move(name);
  entry.version = std::move(version);
  entry.origin = origin;
  return entry;
}

class MarketplaceCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Version 1.0.0 on Linux is what the expected verdicts are measured against: a package that
    // needs 2.0.0 is blocked, and one for macOS alone is unsupported.
    runtime->marketplace_service = std::make_shared<application::services::MarketplaceService>(
        domain::BuildEnvironment{"1.0.0", domain::Platform::Linux}, plugins, iconsets, registry,
        harness.executor());
    runtime->installation_service = application::services::InstallationService::create(
        domain::BuildEnvironment{"1.0.0", domain::Platform::Linux}, registry, nullptr, {}, nullptr,
        harness.executor(), harness.executor());
    // The state shares this AppRuntime object, so a test can still add a service after SetUp, as
    // the get_iconsets test does.
    harness.state->manage(runtime);
  }

  std::shared_ptr<TestRegistry> registry = std::make_shared<TestRegistry>();
  std::shared_ptr<ListedPlugins> plugins = std::make_shared<ListedPlugins>();
  std::shared_ptr<ListedIconsets> iconsets = std::make_shared<ListedIconsets>();
  std::shared_ptr<AppRuntime> runtime = std::make_shared<AppRuntime>();
  // Declared last and so destroyed first: its threads are joined before the fixture lets go of the
  // fakes and the runtime.
  test::Harness harness;
};

// Four registry packages go in and two come out. Being for another platform removes a package from
// the list, whereas an unsupported API version keeps it there with a blocked offer.
TEST_F(MarketplaceCommands, BrowsingPluginsMergesTheRegistryWithTheCatalogAndLeavesOutOtherPlatforms) {
  // Three values change on the way out. The download count of 5,000,000,000 does not fit a signed
  // 32-bit integer and is held at 2147483647. The platforms come out as windows, linux although
  // the manifest names linux first. The icon is taken from the details of version 0.9.0, the
  // recommended one.
  domain::RegistryPluginPackage clock{.name = "clock",
                                      .recommended_version = "0.9.0",
                                      .download_count = 5'000'000'000,
                                      .manifest = manifest(R"({"title":"Clock","author":"Ann","platforms":["linux","windows"],
                                                              "categories":["utilities"]})"),
                                      .versions = {{.version = "0.9.0", .details = {.icon = "clock.svg"}}}};
  domain::RegistryPluginPackage mac_only{.name = "mac", .recommended_version = "1.0.0",
                                         .manifest = manifest(R"({"platforms":["macos"]})")};
  // Without a manifest it names no platform at all, and the expected answer leaves it out as well.
  domain::RegistryPluginPackage no_manifest{.name = "bare", .recommended_version = "1.0.0"};
  // Runs on Linux but asks for API version 2, so it is listed as incompatible. It has no title and
  // no version details, so the title falls back to the name and the icon is null.
  domain::RegistryPluginPackage future{.name = "future",
                                       .manifest = manifest(R"({"platforms":["linux"],"apiVersion":2})")};
  future.recommended_version = "2.0.0";
  registry->plugins.packages = {clock, mac_only, no_manifest, future};
  // The built-in 0.2.0 is older than the recommended 0.9.0, which makes clock's offer an update.
  plugins->listed = {plugin("clock", "0.2.0", domain::PackageOrigin::BuiltIn)};
  // A broken link does not count as an overlay, so the first answer says false; only the state
  // changes before the second call.
  plugins->links = {domain::DevelopmentLinkView{.package_id = "clock", .state = domain::DevelopmentLinkState::Broken}};

  // Goes through text_of so that a rejection would show up as readable text in the mismatch.
  EXPECT_EQ(text_of(harness.call("browse_plugins")),
            (success(
                R"([{"name":"clock","title":"Clock","description":"","author":"Ann","license":null,"homepage":null,)"
                R"("repository":null,"recommendedVersion":"0.9.0","downloadCount":2147483647,)"
                R"("offer":{"kind":"update","installedVersion":"0.2.0","version":"0.9.0"},"icon":"clock.svg",)"
                R"("platforms":["windows","linux"],"categories":["utilities"],"developmentLinkOverlay":false},)"
                R"({"name":"future","title":"future","description":"","author":null,"license":null,"homepage":null,)"
                R"("repository":null,"recommendedVersion":"2.0.0","downloadCount":0,)"
                R"("offer":{"kind":"blocked","installedVersion":null,"reason":{"kind":"incompatible",)"
                R"("verdict":{"kind":"unsupportedApiVersion","apiVersion":2}}},"icon":null,)"
                R"("platforms":["linux"],"categories":[],"developmentLinkOverlay":false}])")));

  plugins->links[0].state = domain::DevelopmentLinkState::Active;
  const Answer overlaid = harness.call("browse_plugins");
  ASSERT_TRUE(overlaid.has_value());
  // Only clock has the utilities category, so this fragment cannot match the entry of another
  // package.
  EXPECT_NE(overlaid->find(R"("categories":["utilities"],"developmentLinkOverlay":true})"), std::string::npos);

  // Two browses have succeeded by now, yet the answer must be the error: an earlier catalogue is
  // not served in its place.
  registry->unreachable = true;
  EXPECT_EQ(harness.call("browse_plugins"), Answer(failure("Infrastructure error: connection refused")));
}

// Nothing is left out here: each of the three packages is blocked for a different reason and still
// appears.
TEST_F(MarketplaceCommands, BrowsingIconsetsListsEveryPackageWithTheManualFolderConflict) {
  // Has a version but no recommended one, so there is nothing to offer. The icon count and preview
  // still come from its 0.1.0 entry.
  domain::RegistryIconsetPackage bare{.name = "bare"};
  bare.versions = {{.version = "0.1.0", .details = {.preview = {"a.svg"}, .icon_count = 12}}};
  // Its minAppVersion cannot be read as a version, yet the reason given is the folder conflict and
  // not an incompatibility.
  domain::RegistryIconsetPackage hand{.name = "hand", .recommended_version = "1.0.0",
                                      .manifest = manifest(R"({"color":"stroke","minAppVersion":"not a version"})")};
  // Needs 2.0.0 while the app is 1.0.0, so the verdict carries the required version along.
  domain::RegistryIconsetPackage newer{.name = "newer", .recommended_version = "1.0.0",
                                       .manifest = manifest(R"({"minAppVersion":"2.0.0"})")};
  registry->iconsets.packages = {bare, hand, newer};
  // A manual folder named like the registry package blocks the install. It has no version, so
  // installedVersion stays null.
  iconsets->listed = {iconset("hand", std::nullopt, domain::PackageOrigin::Manual)};
  EXPECT_EQ(harness.call("browse_iconsets"),
            Answer(success(
                R"([{"name":"bare","title":"bare","description":"","author":null,"license":null,"homepage":null,)"
                R"("repository":null,"recommendedVersion":null,"downloadCount":0,)"
                R"("offer":{"kind":"blocked","installedVersion":null,"reason":{"kind":"nothingPublished"}},)"
                R"("iconCount":12,"preview":["a.svg"],"color":"original"},)"
                R"({"name":"hand","title":"hand","description":"","author":null,"license":null,"homepage":null,)"
                R"("repository":null,"recommendedVersion":"1.0.0","downloadCount":0,)"
                R"("offer":{"kind":"blocked","installedVersion":null,"reason":{"kind":"manualIconsetConflict"}},)"
                R"("iconCount":0,"preview":[],"color":"stroke"},)"
                R"({"name":"newer","title":"newer","description":"","author":null,"license":null,"homepage":null,)"
                R"("repository":null,"recommendedVersion":"1.0.0","downloadCount":0,)"
                R"("offer":{"kind":"blocked","installedVersion":null,"reason":{"kind":"incompatible",)"
                R"("verdict":{"kind":"requiresNewerKorvel","minAppVersion":"2.0.0"}}},)"
                R"("iconCount":0,"preview":[],"color":"original"}])")));
}

// Starts from what is installed, so a package this platform cannot run is reported with a blocked
// offer, where browsing would drop it.
TEST_F(MarketplaceCommands, UpdateChecksCoverOnlyTheInstalledPackagesTheRegistryLists) {
  domain::RegistryPluginPackage mac{.name = "mac", .recommended_version = "2.0.0",
                                    .manifest = manifest(R"({"platforms":["macos"]})")};
  // Withdraws the version that is installed, 1.0.0, so the answer has a yanked part with the
  // reason and the recommended 2.0.0 to move to.
  mac.versions = {{.version = "1.0.0", .status = "yanked", .reason = "broken"}};
  domain::RegistryPluginPackage lamp{.name = "lamp", .recommended_version = "1.0.0",
                                     .manifest = manifest(R"({"platforms":["linux"]})")};
  // The status is compared exactly: "Yanked" with a capital does not count, and the answer has
  // yanked as null.
  lamp.versions = {{.version = "3.0.0", .status = "Yanked"}};
  domain::RegistryPluginPackage builtin{.name = "builtin", .recommended_version = "9.0.0"};
  registry->plugins.packages = {mac, lamp, builtin};
  // Of these four only mac and lamp are reported. The builtin plugin is missing although the
  // registry has 9.0.0 against its 1.0.0, and unlisted has no registry entry to compare with.
  // Lamp's 3.0.0 is above the recommended 1.0.0, which counts as up to date, so no downgrade is
  // offered.
  plugins->listed = {plugin("mac", "1.0.0", domain::PackageOrigin::Installed),
                     plugin("builtin", "1.0.0", domain::PackageOrigin::BuiltIn),
                     plugin("unlisted", "1.0.0", domain::PackageOrigin::Installed),
                     plugin("lamp", "3.0.0", domain::PackageOrigin::Installed)};
  EXPECT_EQ(harness.call("check_plugin_updates"),
            Answer(success(
                R"([{"packageId":"mac","installedVersion":"1.0.0","recommendedVersion":"2.0.0",)"
                R"("offer":{"kind":"blocked","installedVersion":"1.0.0","reason":{"kind":"incompatible",)"
                R"("verdict":{"kind":"unsupportedPlatform","platforms":["macos"],"current":"linux"}}},)"
                R"("yanked":{"reason":"broken","recommendedVersion":"2.0.0"}},)"
                R"({"packageId":"lamp","installedVersion":"3.0.0","recommendedVersion":"1.0.0",)"
                R"("offer":{"kind":"upToDate","installedVersion":"3.0.0"},"yanked":null}])")));

  domain::RegistryIconsetPackage shipped{.name = "shipped", .recommended_version = "1.1.0"};
  domain::RegistryIconsetPackage manual{.name = "manual", .recommended_version = "1.1.0"};
  registry->iconsets.packages = {shipped, manual};
  // Iconsets differ from plugins here: the built-in one is checked and gets its update from 1.0.0
  // to 1.1.0, while the manual one is passed over despite having the same versions.
  iconsets->listed = {iconset("manual", "1.0.0", domain::PackageOrigin::Manual),
                      iconset("shipped", "1.0.0", domain::PackageOrigin::BuiltIn)};
  EXPECT_EQ(harness.call("check_iconset_updates"),
            Answer(success(R"([{"packageId":"shipped","installedVersion":"1.0.0","recommendedVersion":"1.1.0",)"
                           R"("offer":{"kind":"update","installedVersion":"1.0.0","version":"1.1.0"},"yanked":null}])")));
}

// The registry lists neither package, yet the errors name the missing lifecycle for the requested
// package type, so that is what gets reported.
TEST_F(MarketplaceCommands, InstallingAndRemovingWithoutALifecycleIsRefused) {
  EXPECT_EQ(harness.call("install_package", R"({"packageType":"plugin","packageId":"clock"})"),
            Answer(failure("Infrastructure error: no plugin lifecycle is registered")));
  EXPECT_EQ(harness.call("remove_package", R"({"packageType":"iconset","packageId":"icons"})"),
            Answer(failure("Infrastructure error: no iconset lifecycle is registered")));
}

TEST_F(MarketplaceCommands, APackageNotInstalledIsOfferedForInstallAndTheInstalledIconsetsListTheirIcons) {
  // The plugin catalog is empty, so the offer is an install, which has no installedVersion member,
  // whereas a blocked offer carries it as null.
  registry->plugins.packages = {domain::RegistryPluginPackage{
      .name = "fresh", .recommended_version = "1.2.0", .manifest = manifest(R"({"platforms":["linux"]})")}};
  EXPECT_EQ(text_of(harness.call("browse_plugins")),
            success(R"([{"name":"fresh","title":"fresh","description":"","author":null,"license":null,"homepage":null,)"
                    R"("repository":null,"recommendedVersion":"1.2.0","downloadCount":0,)"
                    R"("offer":{"kind":"install","version":"1.2.0"},"icon":null,"platforms":["linux"],"categories":[],)"
                    R"("developmentLinkOverlay":false}])"));

  auto one = iconset("one", "1.0.0", domain::PackageOrigin::Installed);
  one.title = "One";
  one.color = domain::IconColorMode::Fill;
  one.icons = {"a.svg"};
  auto two = iconset("two", std::nullopt, domain::PackageOrigin::Manual);
  // The quotes in the second name check that icon names are escaped in the answer.
  two.icons = {"a.svg", "b \"q\".svg"};
  // The answer keeps this order. An iconset without icons gives an empty array, and a missing
  // title stays empty where browsing would use the name.
  iconsets->listed = {iconset("none", std::nullopt, domain::PackageOrigin::BuiltIn), one, two};
  // SetUp leaves this service out, so it has to be set before get_iconsets is called.
  runtime->iconset_service = std::make_shared<application::services::IconsetService>(iconsets, harness.executor());
  EXPECT_EQ(text_of(harness.call("get_iconsets")),
            success(R"([{"name":"none","title":"","version":null,"color":"original","origin":"built-in","icons":[]},)"
                    R"({"name":"one","title":"One","version":"1.0.0","color":"fill","origin":"installed",)"
                    R"("icons":[{"name":"a.svg"}]},)"
                    R"({"name":"two","title":"","version":null,"color":"original","origin":"manual",)"
                    R"("icons":[{"name":"a.svg"},{"name":"b \"q\".svg"}]}])"));
}

}  // namespace
}  // namespace korvel::desktop::frontend::commands
