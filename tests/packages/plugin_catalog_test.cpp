/*
 * Runs PluginCatalog against real folders in a temporary directory. The tests lay out manifests
 * under a built-in root and a user root, open the catalog, and compare its plugin list, load
 * errors and development links with exact expectations. Linking adds two more places to check: the
 * link store, which holds the records, and the mount folder, which holds one symlink per working
 * link. A catalog reads the disk when it is created, so fixtures are normally written before
 * open(), and later changes on disk are picked up through refresh(). The last test swaps in a
 * store that makes overlapping saves visible.
 */
#include "packages/plugin/catalog.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include "packages/fixtures.hpp"
#include "support/log/capture.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::packages::plugin {
namespace {

namespace fs = std::filesystem;
using domain::DevelopmentLinkState;
using domain::PackageOrigin;
using domain::PluginLoadError;
using domain::PluginLoadErrorCode;
using testing::plugin_manifest;
using testing::write_file;

}  // namespace
}  // namespace korvel::packages::plugin

namespace korvel::domain {
// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in the namespace of
// PluginLoadError and outside the unnamed one. That is why the test namespace is closed and opened
// again around it. Without it a failed comparison would not show the errors in this readable form.
void PrintTo(const PluginLoadError& error, std::ostream* out) {
  *out << "{" << error.package << ", " << error.message << ", " << as_str(error.code) << "}";
}
}  // namespace korvel::domain

namespace korvel::packages::plugin {
namespace {

// Joins name and origin, as in "clock@built-in", and keeps the list order, so one comparison
// checks which plugins are listed, where each came from and how they are sorted.
std::vector<std::string> names_of(const std::vector<domain::CatalogPlugin>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.name + "@" + std::string(domain::as_str(entry.origin)));
  return out;
}

// GoogleTest builds a new fixture for each test, so folders and stored links never carry over. The
// path helpers only compute paths: a root exists once a test writes into it or the catalog makes
// it.
class PluginCatalogTest : public ::testing::Test {
 protected:
  fs::path builtin() const { return dir / "resources" / "plugins"; }
  fs::path user() const { return dir / "data" / "plugins"; }
  fs::path mount() const { return dir / "data" / "development-plugins"; }

  // The catalog gets the same store object the fixture holds, so a test can seed `links->stored`
  // before opening, read it afterwards, or make saves fail midway.
  std::shared_ptr<PluginCatalog> open() { return PluginCatalog::create(builtin(), user(), mount(), links); }

  // A Built Plugin Folder of `id` outside both roots, with an entry point.
  fs::path built_folder(std::string_view id, std::string_view name = "") {
    // Putting the build in dist also creates its parent, dev/<id>, which link_record names as the
    // source package. Both paths have to exist for a link request to be accepted.
    const fs::path folder = dir / "dev" / std::string(id) / "dist";
    write_file(folder / "index.js", "");
    write_file(folder / "manifest.json", plugin_manifest(name.empty() ? id : name, R"("main":"index.js")"));
    return folder;
  }

  // Neither path is checked or made here, so a test can pass a built folder that does not exist to
  // get a broken link.
  domain::PluginDevelopmentLinkRecord link_record(std::string_view id, const fs::path& built) {
    return {std::string(id), (dir / "dev" / std::string(id)).string(), built.string()};
  }

  test::TempDir dir;
  std::shared_ptr<testing::MemoryPluginLinks> links = std::make_shared<testing::MemoryPluginLinks>();
};

TEST_F(PluginCatalogTest, MissingRootsGiveAnEmptyCatalogAndTheMountFolderIsMade) {
  auto catalog = open();
  EXPECT_TRUE(catalog->plugins()->empty());
  EXPECT_TRUE(catalog->load_errors().empty());
  EXPECT_TRUE(catalog->development_links()->empty());
  EXPECT_TRUE(fs::is_directory(mount()));
}

// The user folders are named in the order they are expected to be read, so the error list follows
// a to j. Folder d without a manifest, the invalid name in k and the plain file produce neither an
// entry nor an error.
TEST_F(PluginCatalogTest, AFixtureTreeGivesItsEntriesAndLoadErrorsInOrder) {
  // The icon file is written on the next line but missing.html never is. A missing asset only
  // empties its own field: the plugin stays listed, with no load error.
  write_file(builtin() / "clock" / "manifest.json", plugin_manifest("clock", R"("icon":"img/icon.png","editor":"missing.html")"));
  write_file(builtin() / "clock" / "img" / "icon.png", "png");
  write_file(builtin() / "system" / "manifest.json", plugin_manifest("system"));
  write_file(user() / "a" / "manifest.json", plugin_manifest("x"));
  write_file(user() / "b" / "manifest.json", plugin_manifest("x"));
  // Both system and clock exist as built-in plugins here, but they are reported differently: this
  // one as BuiltinIdShadowed, and folder i below, which reuses clock, as DuplicateId.
  write_file(user() / "c" / "manifest.json", plugin_manifest("system"));
  write_file(user() / "d" / "readme.txt", "no manifest");
  write_file(user() / "e" / "manifest.json", R"({"name":"broken",)");
  // Valid JSON with a wrongly typed title counts as MissingField, not InvalidJson. Column 26 in
  // the expected message is the position of the 5.
  write_file(user() / "f" / "manifest.json", R"({"name":"titled","title":5})");
  // An empty third argument leaves apiVersion out of the manifest, while "2" in the next one
  // declares an unsupported version.
  write_file(user() / "g" / "manifest.json", plugin_manifest("old", "", ""));
  write_file(user() / "h" / "manifest.json", plugin_manifest("new", "", "2"));
  // Folder h is rejected for its version but still claims the id "new", so h2 is reported as a
  // duplicate of h although its own manifest would load.
  write_file(user() / "h2" / "manifest.json", plugin_manifest("new"));
  write_file(user() / "i" / "manifest.json", plugin_manifest("clock"));
  write_file(user() / "j" / "manifest.json", plugin_manifest("C:evil"));
  write_file(user() / "k" / "manifest.json", "{\"name\":\"\xff\"}");
  write_file(user() / "plain-file", "not a folder");

  auto catalog = open();
  EXPECT_EQ(names_of(*catalog->plugins()), (std::vector<std::string>{"clock@built-in", "system@built-in", "x@installed"}));
  const auto clock = catalog->plugins()->front();
  // Asset paths come back prefixed with the plugin's folder name, relative to the root and not to
  // the plugin.
  EXPECT_EQ(clock.icon, "clock/img/icon.png");
  EXPECT_EQ(clock.editor, std::nullopt);
  EXPECT_EQ(clock.folder, "clock");
  // The first field is the folder name for duplicates, unparsable JSON and an unusable id (b, e,
  // h2, i, j). Otherwise it is the manifest's name, so folder c appears as "system" and f as
  // "titled".
  EXPECT_EQ(
      catalog->load_errors(),
      (std::vector<PluginLoadError>{
          {"b", "Duplicate plugin id 'x': conflicts with 'a'", PluginLoadErrorCode::DuplicateId},
          {"system", "User plugin 'system' shadows a built-in plugin id", PluginLoadErrorCode::BuiltinIdShadowed},
          {"e", "Manifest contains invalid JSON: EOF while parsing an object at line 1 column 18",
           PluginLoadErrorCode::InvalidJson},
          {"titled",
           "Manifest is missing a required field: invalid type: integer `5`, expected a string at line 1 column 26",
           PluginLoadErrorCode::MissingField},
          {"old", "Plugin 'old' is missing required field 'apiVersion'", PluginLoadErrorCode::MissingField},
          {"new", "Plugin 'new' declares unsupported apiVersion 2; only version 1 is supported",
           PluginLoadErrorCode::UnsupportedApiVersion},
          {"h2", "Duplicate plugin id 'new': conflicts with 'h'", PluginLoadErrorCode::DuplicateId},
          {"i", "Duplicate plugin id 'clock': conflicts with 'clock'", PluginLoadErrorCode::DuplicateId},
          {"j", "Plugin 'C:evil': package id must be a single non-empty path component", PluginLoadErrorCode::MissingField},
      }));
}

// The manifest mixes accepted spellings with near misses. "Navigation" with a capital does not set
// the navigation flag, and "Query" with a capital leaves a source as a push source. The key
// "mixed" is declared once each way, so both source queries answer true for it.
TEST_F(PluginCatalogTest, DeclarationsAreConvertedAndAnsweredByTheQueries) {
  write_file(builtin() / "deck" / "manifest.json", plugin_manifest("deck", R"(
    "editorPlacement":"Navigation",
    "actions":[{"name":"Toggle it","type":"toggle","context":"item"},{"name":"Free","type":"free"}],
    "sources":[{"key":"vol","name":"Volume","type":"number","context":"item"},
               {"key":"scene","name":"Scene","type":"string","resolve":"query","operand":{"options":"scenes"},
                "params":[{"key":"p","name":"P","editor":"select","options":"inputs"}]},
               {"key":"mixed","name":"M","type":"t","resolve":"Query","operand":"outputs"},
               {"key":"mixed","name":"M","type":"t","resolve":"query","operand":{"options":7}}],
    "events":[{"type":"changed","name":"Changed","fields":[{"key":"f","name":"F","type":"number","operand":{"options":"levels"}}]}])"));
  auto catalog = open();
  ASSERT_EQ(catalog->plugins()->size(), 1u);
  // `deck` refers into this list, so the list is kept in a local for as long as the reference is
  // used.
  const auto listed = catalog->plugins();
  const auto& deck = listed->front();
  EXPECT_FALSE(deck.navigation);
  EXPECT_FALSE(deck.actions[0].standalone);
  EXPECT_TRUE(deck.actions[1].standalone);

  EXPECT_TRUE(catalog->has_plugin("deck"));
  EXPECT_FALSE(catalog->has_plugin("Deck"));
  // Actions are looked up by their type, not by their display name, and case matters.
  EXPECT_TRUE(catalog->has_action("deck", "toggle"));
  EXPECT_FALSE(catalog->has_action("deck", "Toggle it"));
  EXPECT_TRUE(catalog->has_push_source("deck", "vol"));
  EXPECT_FALSE(catalog->has_query_source("deck", "vol"));
  EXPECT_TRUE(catalog->has_query_source("deck", "scene"));
  EXPECT_TRUE(catalog->has_push_source("deck", "mixed"));
  EXPECT_TRUE(catalog->has_query_source("deck", "mixed"));
  EXPECT_TRUE(catalog->source_requires_item("deck", "vol"));
  EXPECT_FALSE(catalog->source_requires_item("deck", "scene"));
  // An unknown source, or a source of an unknown plugin, is answered as requiring an item, the
  // stricter of the two answers.
  EXPECT_TRUE(catalog->source_requires_item("deck", "nothing"));
  EXPECT_TRUE(catalog->source_requires_item("other", "vol"));
  // Options keys are gathered from three places: a source's operand, a select parameter and an
  // event field's operand. An operand that is a plain string ("outputs") or whose options value is
  // a number (7) adds none.
  for (const auto* key : {"scenes", "inputs", "levels"}) EXPECT_TRUE(catalog->has_options_source("deck", key)) << key;
  for (const auto* key : {"outputs", "7", "vol", "toggle"}) EXPECT_FALSE(catalog->has_options_source("deck", key)) << key;
  EXPECT_TRUE(catalog->has_event("deck", "changed"));
  EXPECT_FALSE(catalog->has_event("deck", "Changed"));
  EXPECT_FALSE(catalog->has_event("other", "changed"));
}

// The target file exists, so the empty fields can't come from a missing file. The icon's written
// path looks local and only leaves the folder once the symlink is resolved, while the editor
// leaves it through "..".
TEST_F(PluginCatalogTest, AnAssetReachedThroughALinkOutOfThePluginFolderIsLeftOut) {
  write_file(dir / "secret.png", "png");
  write_file(builtin() / "deck" / "manifest.json", plugin_manifest("deck", R"("icon":"icon.png","editor":"../secret.png")"));
  fs::create_symlink(dir / "secret.png", builtin() / "deck" / "icon.png");
  auto catalog = open();
  ASSERT_EQ(catalog->plugins()->size(), 1u);
  EXPECT_EQ(catalog->plugins()->front().icon, std::nullopt);
  EXPECT_EQ(catalog->plugins()->front().editor, std::nullopt);
}

TEST_F(PluginCatalogTest, ALinkShadowsAnInstalledPluginUntilItIsRemoved) {
  write_file(user() / "mine" / "manifest.json", plugin_manifest("mine"));
  auto catalog = open();
  const fs::path built = built_folder("mine");

  const auto before = catalog->snapshot().value();
  // The id is trimmed before use, so the view, the stored record and the mount entry all say
  // "mine". unlink does not trim, as the last check shows: " mine" is not found, and its own space
  // follows the one after the colon.
  auto view = catalog->link({"  mine\t", (dir / "dev" / "mine").string(), built.string()});
  ASSERT_TRUE(view) << view.error().to_string();
  EXPECT_EQ(view->package_id, "mine");
  EXPECT_EQ(view->state, DevelopmentLinkState::Active);
  EXPECT_TRUE(view->installed);
  EXPECT_TRUE(view->shadowing);
  // The built path is stored in canonical form, so the expectation must be canonical too, or it
  // would differ where the temporary directory is itself reached through a symlink.
  EXPECT_EQ(view->built_path, fs::canonical(built).string());
  EXPECT_EQ(names_of(*catalog->plugins()), std::vector<std::string>{"mine@linked"});
  // A snapshot taken earlier stays as it was; the refresh swapped in a new list.
  EXPECT_EQ(names_of(*before), std::vector<std::string>{"mine@installed"});
  EXPECT_EQ(names_of(**catalog->snapshot()), std::vector<std::string>{"mine@linked"});
  EXPECT_EQ(catalog->plugins()->front().folder, "mine");
  EXPECT_EQ(fs::read_symlink(mount() / "mine"), fs::canonical(built));
  ASSERT_EQ(links->stored.size(), 1u);
  EXPECT_EQ(links->stored[0].package_id, "mine");

  auto removed = catalog->unlink("mine");
  ASSERT_TRUE(removed) << removed.error().to_string();
  EXPECT_EQ(removed->state, DevelopmentLinkState::Inactive);
  EXPECT_TRUE(removed->installed);
  EXPECT_FALSE(removed->shadowing);
  EXPECT_EQ(names_of(*catalog->plugins()), std::vector<std::string>{"mine@installed"});
  // symlink_status looks at the entry itself. A plain exists() follows the link and would also
  // report false for a dangling one left behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(mount() / "mine")));
  EXPECT_TRUE(links->stored.empty());
  EXPECT_TRUE(fs::exists(built / "manifest.json"));

  EXPECT_EQ(catalog->unlink(" mine").error().to_string(), "Development Link not found:  mine");
}

TEST_F(PluginCatalogTest, ALinkRequestIsRefusedWithItsReason) {
  auto catalog = open();
  const fs::path good = built_folder("good");
  const fs::path source = dir / "dev" / "good";
  // Writes the manifest straight into dev/<name>, without a dist folder, and names it after the id
  // it will be linked under. The name check then passes and the refusal comes from the rule under
  // test.
  const auto built_with = [&](std::string_view name, std::string_view extra, std::string_view api = "1") {
    const fs::path folder = dir / "dev" / std::string(name);
    write_file(folder / "manifest.json", plugin_manifest(name, extra, api));
    write_file(folder / "present.js", "");
    return folder.string();
  };
  // outside.js leads to a real file, so link.js resolves, but to a place outside its folder. The
  // refusal is therefore for escaping and not for a missing asset. built_with has to run before
  // link.js is made, because it creates the folder the link goes into.
  fs::create_symlink(dir / "dev" / "good" / "dist" / "index.js", dir / "outside.js");
  const std::string escaping = built_with("escaping", R"("main":"link.js")");
  fs::create_symlink(dir / "outside.js", dir / "dev" / "escaping" / "link.js");
  write_file(dir / "a-file", "");

  struct Case {
    domain::PluginDevelopmentLinkRecord record;
    std::string message;
  };
  const std::string id_text = "Invalid Development Link: package id must be a single non-empty path component";
  const std::vector<Case> cases{
      {{"", source.string(), good.string()}, id_text},
      {{"..", source.string(), good.string()}, id_text},
      {{"a/b", source.string(), good.string()}, id_text},
      {{"a\\b", source.string(), good.string()}, id_text},
      {{"C:good", source.string(), good.string()}, id_text},
      {{"good", (dir / "nowhere").string(), good.string()},
       "Invalid Development Link: source package path is not accessible: " + (dir / "nowhere").string() +
           ": No such file or directory"},
      {{"good", source.string(), (dir / "gone").string()},
       "Invalid Development Link: Built Plugin Folder path is not accessible: " + (dir / "gone").string() +
           ": No such file or directory"},
      {{"good", (dir / "a-file").string(), good.string()},
       "Invalid Development Link: source package is not a directory: " + fs::canonical(dir / "a-file").string()},
      {{"v2", source.string(), built_with("v2", "", "2")}, "Invalid Development Link: manifest apiVersion must be 1, got Some(2)"},
      {{"v0", source.string(), built_with("v0", "", "")}, "Invalid Development Link: manifest apiVersion must be 1, got None"},
      {{"up", source.string(), built_with("up", R"("icon":"../icon.png")")},
       "Invalid Development Link: manifest asset path escapes the Built Plugin Folder: ../icon.png"},
      {{"abs", source.string(), built_with("abs", R"("main":"/etc/passwd")")},
       "Invalid Development Link: manifest asset path escapes the Built Plugin Folder: /etc/passwd"},
      {{"missing", source.string(), built_with("missing", R"("actions":[{"name":"a","type":"a","editor":"ui.html"}])")},
       "Invalid Development Link: manifest asset does not exist: ui.html"},
      {{"escaping", source.string(), escaping},
       "Invalid Development Link: manifest asset path escapes the Built Plugin Folder: link.js"},
      {{"mine", source.string(), good.string()},
       "Invalid Development Link: built manifest name 'good' does not match linked package id 'mine'"},
  };
  // One catalog serves all cases, so the checks after the loop also show that no refused request
  // left a record or a view behind.
  for (const auto& c : cases) {
    auto refused = catalog->link(c.record);
    ASSERT_FALSE(refused) << c.record.package_id;
    EXPECT_EQ(refused.error().to_string(), c.message) << c.record.package_id;
  }
  EXPECT_TRUE(links->stored.empty());
  EXPECT_TRUE(catalog->development_links()->empty());
}

TEST_F(PluginCatalogTest, ALinkCannotStandInForABuiltInPlugin) {
  write_file(builtin() / "clock" / "manifest.json", plugin_manifest("clock"));
  auto catalog = open();
  // "system" has no folder under the built-in root here, yet it is refused just like "clock",
  // which has one. The request itself succeeds and the problem is reported as a Broken view,
  // unlike the refusals in the test before.
  for (const std::string id : {"system", "clock"}) {
    auto view = catalog->link(link_record(id, built_folder(id)));
    ASSERT_TRUE(view) << view.error().to_string();
    EXPECT_EQ(view->state, DevelopmentLinkState::Broken);
    EXPECT_EQ(view->error, "Development Link '" + id + "' cannot shadow a built-in Plugin");
  }
  EXPECT_EQ(names_of(*catalog->plugins()), std::vector<std::string>{"clock@built-in"});
  // "clock" was linked after "system", yet the error for "system" comes last, so the errors do not
  // follow the order of linking.
  EXPECT_EQ(catalog->load_errors().back(),
            (PluginLoadError{"system", "Development Link is broken: Development Link 'system' cannot shadow a built-in Plugin",
                             PluginLoadErrorCode::DevelopmentLinkBroken}));
  EXPECT_TRUE(fs::is_empty(mount()));
}

TEST_F(PluginCatalogTest, AFailingLinkStoreChangesNothing) {
  auto catalog = open();
  ASSERT_TRUE(catalog->link(link_record("kept", built_folder("kept"))));
  // Set only after "kept" is linked, so one good link exists when both the next link and the
  // unlink fail to save. The refresh that follows would expose any half-made change in memory or
  // in the mount folder.
  links->fail_saves = true;
  EXPECT_EQ(catalog->link(link_record("other", built_folder("other"))).error().to_string(),
            "Infrastructure error: store.json read-only");
  EXPECT_EQ(catalog->unlink("kept").error().to_string(), "Infrastructure error: store.json read-only");
  catalog->refresh();
  EXPECT_EQ(names_of(*catalog->plugins()), std::vector<std::string>{"kept@linked"});
  ASSERT_EQ(catalog->development_links()->size(), 1u);
  EXPECT_TRUE(fs::is_symlink(mount() / "kept"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(mount() / "other")));
}

TEST_F(PluginCatalogTest, StoredLinksAreReadBackBrokenWhenTheirFolderIsGoneAndBadIdsAreDropped) {
  const fs::path built = built_folder("dev");
  // Four records become two views. Of the two for "dev" the later one wins, since the first points
  // to a folder that does not exist and the link still loads. "../up" is dropped as an invalid id,
  // and "lost" is kept but Broken.
  links->stored = {link_record("dev", dir / "old"), link_record("dev", built), link_record("../up", built),
                   link_record("lost", dir / "lost")};
  // Must be in place before open(), because the dropped record is logged while the catalog is
  // being created.
  support::log::ScopedCapture capture;
  auto catalog = open();
  EXPECT_EQ(capture.find("Stored Development Link with an invalid package id dropped").size(), 1u);
  EXPECT_EQ(names_of(*catalog->plugins()), std::vector<std::string>{"dev@linked"});
  auto views = *catalog->development_links();
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].package_id, "dev");
  EXPECT_EQ(views[1].package_id, "lost");
  EXPECT_EQ(views[1].state, DevelopmentLinkState::Broken);
  EXPECT_EQ(views[1].error, "Built Plugin Folder does not exist: " + (dir / "lost").string());

  fs::remove_all(built);
  catalog->refresh();
  EXPECT_TRUE(catalog->plugins()->empty());
  EXPECT_EQ((*catalog->development_links())[0].state, DevelopmentLinkState::Broken);
  EXPECT_FALSE(fs::exists(fs::symlink_status(mount() / "dev")));
}

TEST_F(PluginCatalogTest, TheMountPassClearsStaleEntriesAndLeavesLinkTargetsAlone) {
  const fs::path built = built_folder("dev");
  links->stored = {link_record("dev", built)};
  // The mount folder is seeded with three leftovers: a real directory under the id of a stored
  // link, a stray file, and a symlink to a folder with content. Opening has to replace the first
  // with a symlink and remove the other two, without deleting through the last one.
  write_file(mount() / "dev" / "stale.txt", "a real directory where the link belongs");
  write_file(mount() / "stray-file", "");
  write_file(dir / "keep" / "precious.txt", "still here");
  fs::create_directory_symlink(dir / "keep", mount() / "old-link");

  auto catalog = open();
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(mount())) entries.push_back(entry.path().filename().string());
  EXPECT_EQ(entries, std::vector<std::string>{"dev"});
  EXPECT_TRUE(fs::is_symlink(mount() / "dev"));
  EXPECT_TRUE(fs::exists(dir / "keep" / "precious.txt"));
  EXPECT_TRUE(fs::exists(built / "manifest.json"));
}

// Saves that overlap lose a change unless link and unlink run one at a time: the first save waits
// briefly for a second one to start.
class OverlapDetectingLinks final : public domain::PluginLinkStore {
 public:
  std::vector<domain::PluginDevelopmentLinkRecord> load() const override { return {}; }
  domain::Result<void> save(std::vector<domain::PluginDevelopmentLinkRecord> links) override {
    std::unique_lock hold(mutex_);
    ++saves_;
    changed_.notify_all();
    // Waiting releases the mutex, so a second save can get in. If the calls overlapped, the second
    // would store its list and the first would then overwrite it with a list lacking that link,
    // leaving one record. When they run one at a time, the first save gives up after 200 ms and
    // the second stores both.
    if (saves_ == 1) changed_.wait_for(hold, std::chrono::milliseconds(200), [this] { return saves_ > 1; });
    stored = std::move(links);
    return {};
  }
  std::vector<domain::PluginDevelopmentLinkRecord> stored;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int saves_ = 0;
};

TEST_F(PluginCatalogTest, LinksMadeAtTheSameTimeAreBothSaved) {
  auto store = std::make_shared<OverlapDetectingLinks>();
  auto catalog = PluginCatalog::create(builtin(), user(), mount(), store);
  // Both folders are built before the thread starts, so the two link calls are all that runs at
  // the same time.
  const auto first = link_record("first", built_folder("first"));
  const auto second = link_record("second", built_folder("second"));
  std::jthread other([&] { EXPECT_TRUE(catalog->link(first)); });
  EXPECT_TRUE(catalog->link(second));
  // The store is read without its mutex below, so the other thread has to be finished first.
  other.join();
  EXPECT_EQ(store->stored.size(), 2u);
  EXPECT_EQ(catalog->development_links()->size(), 2u);
}

}  // namespace
}  // namespace korvel::packages::plugin
