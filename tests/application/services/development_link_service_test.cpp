/*
 * Checks the service that presents the development links of plugins and iconsets as one list. The
 * fakes hold fixed links and note what they are asked, so a test can tell which collaborator a
 * request reached. Listing and linking go to the two catalogs, while removing a plugin link goes
 * through the plugin service. Catalog reads run on a separate pool, and the helpers wait for the
 * result before a test looks at what the fakes recorded.
 */
#include "application/services/development_link_service.hpp"

#include <thread>

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "application/fakes/fake_plugin_catalog.hpp"
#include "test_support/async_run.hpp"

namespace korvel::application::services {
namespace {

using domain::DevelopmentLinkView;
using domain::DomainError;
using domain::PackageType;

// Plugin links from a fixed list; link and unlink remember what they were asked.
class LinkedPlugins final : public domain::PluginCatalog {
 public:
  domain::Result<std::vector<domain::CatalogPlugin>> plugins() const override { return std::vector<domain::CatalogPlugin>{}; }
  std::vector<domain::PluginLoadError> load_errors() const override { return {}; }
  domain::Result<std::vector<DevelopmentLinkView>> development_links() const override {
    // Notes the reading thread for the check on the blocking pool. The member is mutable because
    // the catalog interface makes this call const.
    listed_on = std::this_thread::get_id();
    return views;
  }
  domain::Result<DevelopmentLinkView> link(domain::PluginDevelopmentLinkRecord record) override {
    // Keeps the whole record, so a test can compare the paths as well as the id.
    linked.push_back(record);
    return DevelopmentLinkView{.kind = PackageType::Plugin, .package_id = record.package_id};
  }
  domain::Result<DevelopmentLinkView> unlink(std::string_view) override {
    // Answers an error so that a plugin link removed through the catalog, bypassing the plugin
    // service, fails the unlink test.
    return std::unexpected(DomainError::infrastructure(std::string("the plugin service removes plugin links")));
  }
  std::vector<DevelopmentLinkView> views;
  std::vector<domain::PluginDevelopmentLinkRecord> linked;
  mutable std::thread::id listed_on;
};

// The iconset counterpart, whose unlink does succeed: iconset links are removed through their
// catalog directly.
class LinkedIconsets final : public domain::IconsetCatalog {
 public:
  domain::Result<std::vector<domain::CatalogIconset>> iconsets() const override { return std::vector<domain::CatalogIconset>{}; }
  domain::Result<std::optional<domain::CatalogIconset>> icons(std::string_view) const override { return std::nullopt; }
  domain::Result<std::optional<std::filesystem::path>> icon_path(std::string_view, std::string_view) const override {
    return std::nullopt;
  }
  domain::Result<std::vector<DevelopmentLinkView>> development_links() const override {
    // Lets a test fail one of the two sources while the other keeps answering.
    if (broken) return std::unexpected(DomainError::infrastructure(std::string("no iconset roots")));
    return views;
  }
  domain::Result<DevelopmentLinkView> link(domain::IconsetLinkRecord record) override {
    return DevelopmentLinkView{.kind = PackageType::Iconset, .package_id = record.package_id};
  }
  domain::Result<DevelopmentLinkView> unlink(std::string_view package_id) override {
    // The id arrives as a view, so the record keeps a string of its own that outlives the call.
    unlinked.emplace_back(package_id);
    return DevelopmentLinkView{.kind = PackageType::Iconset, .package_id = std::string(package_id)};
  }
  std::vector<DevelopmentLinkView> views;
  std::vector<std::string> unlinked;
  bool broken = false;
};

// Only the unlink call records anything; the other methods return default results to satisfy the
// interface.
class UnlinkingPlugins final : public domain::PluginService {
 public:
  boost::asio::awaitable<domain::Result<domain::PluginStatusRecord>> start_plugin(std::string) override { co_return domain::PluginStatusRecord{}; }
  boost::asio::awaitable<domain::Result<domain::PluginStatusRecord>> stop_plugin(std::string) override { co_return domain::PluginStatusRecord{}; }
  boost::asio::awaitable<domain::Result<domain::PluginStatusRecord>> restart_plugin(std::string) override { co_return domain::PluginStatusRecord{}; }
  domain::Result<domain::PluginStatusRecord> plugin_status(std::string_view) override { return domain::PluginStatusRecord{}; }
  boost::asio::awaitable<domain::Result<void>> stop_process(std::string) override { co_return domain::Result<void>{}; }
  boost::asio::awaitable<domain::Result<DevelopmentLinkView>> unlink_development_link(std::string package_id) override {
    unlinked.push_back(package_id);
    // The inactive state is set explicitly, so the test can see that this answer reached the
    // caller.
    co_return DevelopmentLinkView{.kind = PackageType::Plugin, .package_id = package_id,
                                  .state = domain::DevelopmentLinkState::Inactive};
  }
  boost::asio::awaitable<domain::Result<void>> stop_all_plugins() override { co_return domain::Result<void>{}; }
  std::vector<std::string> unlinked;
};

class DevelopmentLinks : public ::testing::Test {
 protected:
  // One link of each kind, with different ids, so every test starts with "clock" taken by a plugin
  // and "glyphs" by an iconset.
  DevelopmentLinks() {
    plugins->views = {{.kind = PackageType::Plugin, .package_id = "clock"}};
    iconsets->views = {{.kind = PackageType::Iconset, .package_id = "glyphs"}};
  }
  std::shared_ptr<LinkedPlugins> plugins = std::make_shared<LinkedPlugins>();
  std::shared_ptr<LinkedIconsets> iconsets = std::make_shared<LinkedIconsets>();
  std::shared_ptr<UnlinkingPlugins> runtime = std::make_shared<UnlinkingPlugins>();
  // The body runs before any member is destroyed, so joining here lets work still on the pool
  // finish while the catalogs it uses exist.
  ~DevelopmentLinks() override { blocking.join(); }

  // The catalogs are called on the blocking pool, never on the caller's thread.
  auto list() { return test_support::run_async(service.list()); }
  // Wraps the coroutine in a blocking call. The id is moved in, so it does not hang on the
  // caller's string.
  auto get(std::string id) { return test_support::run_async(service.get(std::move(id))); }
  auto create(domain::DevelopmentLinkRequest request) {
    return test_support::run_async(service.create(std::move(request)));
  }

  boost::asio::thread_pool blocking{1};
  // Declared last because its initializer uses the fakes and the pool's executor, which must
  // already be constructed.
  CatalogDevelopmentLinkService service{plugins, runtime, iconsets, blocking.get_executor()};
};

// Plugins come before iconsets. Ids are matched by case, so "Clock" finds nothing, which is an
// empty success and not an error. When one catalog fails, the whole list fails with that error
// instead of returning the half that could be read.
TEST_F(DevelopmentLinks, ListAndGetCoverBothKindsInOrder) {
  auto listed = list();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].package_id, "clock");
  EXPECT_EQ((*listed)[1].package_id, "glyphs");
  EXPECT_NE(plugins->listed_on, std::this_thread::get_id()) << "the catalog was read on the caller's thread";
  EXPECT_EQ(get("glyphs").value()->kind, PackageType::Iconset);
  EXPECT_EQ(get("Clock").value(), std::nullopt);
  iconsets->broken = true;
  EXPECT_EQ(list().error().to_string(), "Infrastructure error: no iconset roots");
}

// An id may be linked under one type at a time, across both catalogs. "clock" is a plugin, so an
// iconset of that name is refused, and the message names the type in the way. Linking "clock" as a
// plugin again is not refused here but handed to the plugin catalog with its paths unchanged.
TEST_F(DevelopmentLinks, CreateRefusesAnIdLinkedWithTheOtherTypeAndPassesTheSameTypeOn) {
  EXPECT_EQ(create({PackageType::Iconset, "clock", "/src/clock", ""}).error().to_string(),
            "Invalid Development Link: 'clock' is already linked with type 'plugin'; unlink it first");
  EXPECT_EQ(create({PackageType::Plugin, "glyphs", "/src", "/src/dist"}).error().to_string(),
            "Invalid Development Link: 'glyphs' is already linked with type 'iconset'; unlink it first");
  ASSERT_TRUE(create({PackageType::Plugin, "clock", "/src/clock", "/src/clock/dist"}));
  EXPECT_EQ(plugins->linked, (std::vector<domain::PluginDevelopmentLinkRecord>{{"clock", "/src/clock", "/src/clock/dist"}}));
  // An id linked nowhere passes the check and reaches the catalog of its type.
  EXPECT_EQ(create({PackageType::Iconset, "new", "/src/new", ""}).value().kind, PackageType::Iconset);
}

// The type of the existing link decides the route, as the caller gives only an id. Unlike a
// lookup, removing an unknown id is an error.
TEST_F(DevelopmentLinks, UnlinkSendsAPluginLinkThroughThePluginService) {
  EXPECT_EQ(test_support::run_async(service.unlink("clock")).value().state, domain::DevelopmentLinkState::Inactive);
  EXPECT_EQ(runtime->unlinked, std::vector<std::string>{"clock"});
  EXPECT_TRUE(test_support::run_async(service.unlink("glyphs")));
  EXPECT_EQ(iconsets->unlinked, std::vector<std::string>{"glyphs"});
  EXPECT_EQ(test_support::run_async(service.unlink("none")).error().to_string(), "Development Link not found: none");
}

}  // namespace
}  // namespace korvel::application::services
