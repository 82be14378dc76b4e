/*
 * Drives an IconsetCatalog over a temporary tree holding a user folder, a built-in folder and
 * development sources, with the link store kept in memory. A test lays out files, opens the
 * catalog, then compares what listing, path lookup, linking and unlinking give back, in places
 * together with the captured log lines. Catalog and test share one link store, so a test can
 * preset links, make saves fail or read what was saved. Preset links have to be in the store
 * before the catalog is opened, because they are checked at that point.
 */
#include "packages/iconset/catalog.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "packages/fixtures.hpp"
#include "support/log/capture.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::packages::iconset {
namespace {

namespace fs = std::filesystem;
using domain::CatalogIconset;
using domain::DevelopmentLinkState;
using domain::IconColorMode;
using domain::PackageOrigin;
using testing::write_file;

const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg"/>)";

// Nothing here creates the user or built-in folder, so each test decides by its own writes which
// side holds an iconset.
class IconsetCatalogTest : public ::testing::Test {
 protected:
  fs::path user() const { return dir / "data" / "icons"; }
  fs::path builtin() const { return dir / "resources" / "iconsets"; }
  // The catalog gets the fixture's own store rather than a copy, which is why setting `fail_saves`
  // later still reaches a catalog that is already open.
  std::unique_ptr<IconsetCatalog> open() { return std::make_unique<IconsetCatalog>(user(), builtin(), links); }

  // A linkable source folder of `id` with one icon.
  fs::path source(std::string_view id) {
    const fs::path folder = dir / "dev" / std::string(id);
    // The manifest name has to equal the id or linking is refused. There is no version, so a
    // linked iconset is listed without one. For "glyphs" the doubled braces come out as
    // {"type":"iconset","name":"glyphs","title":"Dev glyphs"}.
    write_file(folder / "manifest.json", fmt::format(R"({{"type":"iconset","name":"{}","title":"Dev {}"}})", id, id));
    write_file(folder / "icons" / "dev.svg", svg);
    return folder;
  }

  test::TempDir dir;
  std::shared_ptr<testing::MemoryIconsetLinks> links = std::make_shared<testing::MemoryIconsetLinks>();
};

TEST_F(IconsetCatalogTest, EachIconsetIsListedOnceWithItsOriginTitleAndColour) {
  // The user folder also has a "shared", which replaces this one whole: b.svg must not turn up
  // among the listed icons.
  write_file(builtin() / "shared" / "icons" / "b.svg", svg);
  write_file(builtin() / "basic" / "manifest.json", R"({"type":"iconset","version":"1.0.0","title":"Basic","color":"stroke"})");
  write_file(builtin() / "basic" / "icons" / "x.svg", svg);
  write_file(user() / "shared" / "manifest.json", R"({"type":"iconset","version":"2.0.0","color":"fill"})");
  // The extension is matched whatever its case, and the expected order puts capitals first, so
  // LOGO.SVG precedes a.png. notes.txt and the bare .svg drop out. The directory x.svg still
  // counts in the listing, although icon_path refuses such an entry.
  write_file(user() / "shared" / "icons" / "LOGO.SVG", svg);
  write_file(user() / "shared" / "icons" / "a.png", "png");
  write_file(user() / "shared" / "icons" / "notes.txt", "");
  write_file(user() / "shared" / "icons" / ".svg", "");
  fs::create_directories(user() / "shared" / "icons" / "x.svg");
  // The title is used even without a version, but the folder then counts as Manual; "shared"
  // declares a version and so comes out as Installed.
  write_file(user() / "noversion" / "manifest.json", R"({"type":"iconset","title":"No Version"})");
  // A manifest of another type, or of an unknown one as in "broken", is set aside: the title falls
  // back to the folder name and a warning is logged.
  write_file(user() / "plugin-typed" / "manifest.json", R"({"type":"plugin","title":"Ignored"})");
  write_file(user() / "broken" / "manifest.json", R"({"type":"Iconset"})");
  // An empty folder is still listed, while a folder starting with a dot and a plain file in the
  // root are not.
  fs::create_directories(user() / "empty");
  fs::create_directories(user() / ".staging" / "x");
  write_file(user() / "file-in-root", "");

  support::log::ScopedCapture capture;
  auto listed = open()->iconsets();
  ASSERT_TRUE(listed) << listed.error().to_string();
  EXPECT_EQ(*listed,
            (std::vector<CatalogIconset>{
                {"basic", "Basic", {"x.svg"}, "1.0.0", IconColorMode::Stroke, PackageOrigin::BuiltIn},
                {"broken", "broken", {}, std::nullopt, IconColorMode::Original, PackageOrigin::Manual},
                {"empty", "empty", {}, std::nullopt, IconColorMode::Original, PackageOrigin::Manual},
                {"noversion", "No Version", {}, std::nullopt, IconColorMode::Original, PackageOrigin::Manual},
                {"plugin-typed", "plugin-typed", {}, std::nullopt, IconColorMode::Original, PackageOrigin::Manual},
                {"shared", "shared", {"LOGO.SVG", "a.png", "x.svg"}, "2.0.0", IconColorMode::Fill, PackageOrigin::Installed},
            }));
  EXPECT_EQ(capture.find((user() / "plugin-typed").string() +
                         " does not declare type \"iconset\"; treating the folder as a manual iconset")
                .size(),
            1u);
  // Column 9 is the opening quote of the value: in {"type":"Iconset"} the brace is column 1, the
  // key with its quotes takes 2 to 7 and the colon is 8. The type is case-sensitive.
  EXPECT_EQ(capture.find((user() / "broken").string() +
                         ": invalid manifest.json: unknown variant `Iconset`, expected `plugin` or `iconset` at line 1 "
                         "column 9; treating the folder as a manual iconset")
                .size(),
            1u);
}

TEST_F(IconsetCatalogTest, AMissingUserFolderIsCreatedAndAnUnreadableIconsetIsLeftOut) {
  write_file(builtin() / "fine" / "icons" / "a.svg", svg);
  write_file(builtin() / "locked" / "icons" / "a.svg", svg);
  // Without permissions the icons folder cannot be read, yet that must cost the listing just this
  // one iconset and not fail it as a whole.
  fs::permissions(builtin() / "locked" / "icons", fs::perms::none);
  support::log::ScopedCapture capture;
  auto listed = open()->iconsets();
  // Restored before the first assertion, since a failing ASSERT returns at once and would leave a
  // locked folder in the temporary tree.
  fs::permissions(builtin() / "locked" / "icons", fs::perms::owner_all);
  ASSERT_TRUE(listed) << listed.error().to_string();
  EXPECT_TRUE(fs::is_directory(user()));
  // Permission bits do not stop root, so "locked" would be listed too; the checks above hold for
  // root as well and have already run.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().name, "fine");
  EXPECT_EQ(capture.find("Iconset left out of the listing: it cannot be read").size(), 1u);
}

TEST_F(IconsetCatalogTest, IconPathsResolveOnlyPlainSupportedFilesInsideTheIconsetsIcons) {
  write_file(user() / "set" / "icons" / "home.svg", svg);
  write_file(user() / "set" / "icons" / "photo.BMP", "");
  // A real file just outside icons/, so that "../secret.svg" and the symlink below are refused for
  // where they lead and not because the target is missing.
  write_file(user() / "set" / "secret.svg", svg);
  fs::create_directories(user() / "set" / "icons" / "dir.svg");
  fs::create_symlink(user() / "set" / "secret.svg", user() / "set" / "icons" / "leak.svg");
  auto catalog = open();
  EXPECT_EQ(catalog->icon_path("set", "home.svg").value(), user() / "set" / "icons" / "home.svg");
  // A refusal is a successful result holding no path, not an error, hence value() before the
  // comparison. photo.BMP and dir.svg do exist, but one has an unsupported extension and the other
  // is a directory.
  for (const auto* file : {"..", "../secret.svg", "a\\b.svg", ".hidden.svg", "photo.BMP", "dir.svg", "leak.svg", "none.svg"}) {
    EXPECT_EQ(catalog->icon_path("set", file).value(), std::nullopt) << file;
  }
  for (const auto* name : {"C:set", "..", ".set", "missing"}) {
    EXPECT_EQ(catalog->icon_path(name, "home.svg").value(), std::nullopt) << name;
  }
}

TEST_F(IconsetCatalogTest, AnActiveLinkHidesTheFolderOfItsIdUntilItBreaks) {
  write_file(user() / "glyphs" / "manifest.json", R"({"type":"iconset","version":"1.0.0"})");
  write_file(user() / "glyphs" / "icons" / "installed.svg", svg);
  auto catalog = open();
  const fs::path folder = source("glyphs");

  // The spaces around the id are trimmed, as the view and the later lookups by "glyphs" show.
  auto view = catalog->link({" glyphs ", folder.string()});
  ASSERT_TRUE(view) << view.error().to_string();
  EXPECT_EQ(view->package_id, "glyphs");
  EXPECT_EQ(view->source_path, fs::canonical(folder).string());
  EXPECT_EQ(view->state, DevelopmentLinkState::Active);
  // The user folder's manifest has a version, so the id counts as installed, and the working link
  // in front of it makes it shadowed.
  EXPECT_TRUE(view->installed);
  EXPECT_TRUE(view->shadowing);
  ASSERT_EQ(links->stored.size(), 1u);

  auto listed = *catalog->iconsets();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], (CatalogIconset{"glyphs", "Dev glyphs", {"dev.svg"}, std::nullopt, IconColorMode::Original,
                                       PackageOrigin::Linked}));
  // The path lies in the canonical source folder: linked icons are served from where they are
  // developed.
  EXPECT_EQ(catalog->icon_path("glyphs", "dev.svg").value(), fs::canonical(folder) / "icons" / "dev.svg");

  // Breaks the link behind the catalog's back. The next call must notice by itself, log it and let
  // the installed folder show again, while the link stays recorded until it is removed.
  fs::remove_all(folder / "icons");
  support::log::ScopedCapture capture;
  auto views = *catalog->development_links();
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].state, DevelopmentLinkState::Broken);
  EXPECT_EQ(views[0].error, "the iconset has no icons/ folder");
  EXPECT_TRUE(views[0].installed);
  EXPECT_FALSE(views[0].shadowing);
  EXPECT_EQ(capture.find("Iconset Development Link is broken", "packages::iconset::links").size(), 1u);
  EXPECT_EQ((*catalog->iconsets())[0].origin, PackageOrigin::Installed);

  auto removed = catalog->unlink("glyphs");
  ASSERT_TRUE(removed) << removed.error().to_string();
  // The view returned by unlink describes the state after removal, and the installed folder is
  // left in place.
  EXPECT_EQ(removed->state, DevelopmentLinkState::Inactive);
  EXPECT_TRUE(removed->installed);
  EXPECT_FALSE(removed->shadowing);
  EXPECT_TRUE(links->stored.empty());
  EXPECT_EQ(catalog->unlink("glyphs").error().to_string(), "Development Link not found: glyphs");
}

TEST_F(IconsetCatalogTest, AnIconEditedInPlaceShowsAtTheNextListing) {
  auto catalog = open();
  const fs::path folder = source("glyphs");
  // Times long settled, and the same before and after the edit: only the icon's content tells.
  const auto settled = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // Has to run after each write, because writing moves the icon's time. The folders are included
  // so that no time in the source differs between the two checks.
  const auto settle = [&] {
    for (const fs::path& path : {folder, folder / "manifest.json", folder / "icons", folder / "icons" / "dev.svg"}) {
      fs::last_write_time(path, settled);
    }
  };
  settle();
  ASSERT_TRUE(catalog->link({"glyphs", folder.string()}));
  ASSERT_EQ((*catalog->development_links())[0].state, DevelopmentLinkState::Active);

  // Overwrites the existing file, so the entries of icons/ stay the same while the content gains
  // an onload attribute.
  write_file(folder / "icons" / "dev.svg", R"svg(<svg xmlns="http://www.w3.org/2000/svg" onload="x()"/>)svg");
  settle();
  auto views = *catalog->development_links();
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].state, DevelopmentLinkState::Broken);
  EXPECT_EQ(views[0].error, "'icons/dev.svg' contains an event-handler attribute (on\xE2\x80\xA6=)");
  // No user or built-in folder has this id, so once the link is broken there is nothing to fall
  // back on.
  EXPECT_EQ(catalog->icon_path("glyphs", "dev.svg").value(), std::nullopt);
}

TEST_F(IconsetCatalogTest, ARemovedLinkIsNotServedAgainByAListingThatRanMeanwhile) {
  auto catalog = open();
  const fs::path folder = source("glyphs");
  std::atomic<bool> stop{false};
  // Keeps re-checking links while the main thread links and unlinks, so that a check begun before
  // a removal may finish after it and must not bring the link back.
  std::thread lister([&] {
    while (!stop) (void)catalog->development_links();
  });
  int served_after_removal = 0;
  // Up to 200 rounds of 20 lookups. Hits are counted rather than asserted on the spot, so that the
  // loop ends normally and the thread is joined first.
  for (int round = 0; round < 200 && served_after_removal == 0; ++round) {
    ASSERT_TRUE(catalog->link({"glyphs", folder.string()}));
    ASSERT_TRUE(catalog->unlink("glyphs"));
    for (int look = 0; look < 20; ++look) {
      if (catalog->icon_path("glyphs", "dev.svg").value()) ++served_after_removal;
    }
  }
  stop = true;
  lister.join();
  EXPECT_EQ(served_after_removal, 0);
}

TEST_F(IconsetCatalogTest, LinkRequestsAreRefusedWithTheirReasonAndAFailingStoreChangesNothing) {
  auto catalog = open();
  const fs::path folder = source("glyphs");
  const std::string id_text = "Invalid Development Link: package id must be a single non-empty path component";
  // The folder is valid throughout, so the id alone causes the refusal.
  for (const auto* id : {"", ".", "..", "a/b", "a\\b", "c:glyphs"}) {
    EXPECT_EQ(catalog->link({id, folder.string()}).error().to_string(), id_text) << id;
  }
  EXPECT_EQ(catalog->link({"glyphs", (dir / "nowhere").string()}).error().to_string(),
            "Invalid Development Link: iconset source package path is not accessible: " + (dir / "nowhere").string() +
                ": No such file or directory");
  EXPECT_EQ(catalog->link({"other", folder.string()}).error().to_string(),
            "Invalid Development Link: manifest name 'glyphs' does not match package id 'other'");
  // With a valid request the failure now comes from saving. The link must not stay active in
  // memory when it could not be stored.
  links->fail_saves = true;
  EXPECT_EQ(catalog->link({"glyphs", folder.string()}).error().to_string(), "Infrastructure error: store.json read-only");
  EXPECT_TRUE(catalog->development_links()->empty());
  EXPECT_EQ(catalog->icon_path("glyphs", "dev.svg").value(), std::nullopt);
}

TEST_F(IconsetCatalogTest, StoredLinksAreCheckedAtStartAndAManualFolderIsNotInstalled) {
  // A folder without a manifest is Manual, so the view reports neither installed nor shadowing,
  // yet the link still takes its place in the listing.
  fs::create_directories(user() / "glyphs" / "icons");
  // Both sources are valid folders; the second record is dropped for its id "../up" alone.
  links->stored = {{"glyphs", source("glyphs").string()}, {"../up", source("up").string()}};
  support::log::ScopedCapture capture;
  auto catalog = open();
  EXPECT_EQ(capture.find("Stored Development Link with an invalid package id dropped").size(), 1u);
  auto views = *catalog->development_links();
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].state, DevelopmentLinkState::Active);
  EXPECT_FALSE(views[0].installed);
  EXPECT_FALSE(views[0].shadowing);
  EXPECT_EQ((*catalog->iconsets())[0].origin, PackageOrigin::Linked);
}

}  // namespace
}  // namespace korvel::packages::iconset
