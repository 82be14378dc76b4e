// The plugin and iconset lifecycles on real folders: checksum, staging and its leftovers, the swap
// over an installed version and its rollback, and removal.
#include "packages/install/lifecycle.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "packages/fixtures.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/zip_fixture.hpp"

namespace korvel::packages::install {
namespace {

namespace fs = std::filesystem;
using test::make_zip;
using testing::write_file;

// Yields an empty string for a missing file, so a lost manifest shows up as a failed comparison
// and not as an exception.
std::string read_installed_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The doubled braces are fmt escapes for single ones. The text carries all the keys a plugin
// manifest requires, so the catalog can list the folder it is written to.
std::string plugin_json(std::string_view id, std::string_view version) {
  return fmt::format(R"({{"name":"{}","title":"T","version":"{}","description":"D","actions":[],"apiVersion":1}})",
                     id, version);
}

// The empty checksum would fail verify_checksum, yet stage accepts such a package in the tests
// below. Staging therefore does not verify the checksum; that is a separate step for the caller.
domain::DownloadedPackage package(std::string id, std::string version, domain::PackageType type) {
  return {.package_id = std::move(id), .version = std::move(version), .checksum = "", .package_type = type};
}

// A template because the results hold different values, or none at all; it needs only a test for
// success and an error with to_string().
template <class T>
std::string failure_of(const T& result) {
  if (result) return "<success>";
  return result.error().to_string();
}

// Declaration order matters: members are initialized from top to bottom, and the catalog's
// initializer reads dir and links, then the lifecycle takes the catalog. Destruction runs the
// other way, so the temporary folder goes last.
struct PluginRoots {
  test::TempDir dir;
  std::shared_ptr<testing::MemoryPluginLinks> links = std::make_shared<testing::MemoryPluginLinks>();
  std::shared_ptr<plugin::PluginCatalog> catalog =
      plugin::PluginCatalog::create(dir / "builtin", dir / "plugins", dir / "mounts", links);
  PluginPackageLifecycle lifecycle{catalog};

  fs::path user() const { return dir / "plugins"; }
  // Asks the catalog and not the disk. A check made through it after activate or remove, with no
  // refresh in between, also proves that the lifecycle brought the catalog up to date.
  std::optional<std::string> version_of(std::string_view id) const {
    auto entries = catalog->plugins();
    for (const auto& entry : *entries) {
      if (entry.name == id) return entry.version;
    }
    return std::nullopt;
  }
};

// Upper and lower case hex are equal, but nothing is trimmed or stripped: a trailing space, a
// "sha256:" prefix and an empty checksum are all mismatches.
TEST(PackageChecksum, CaseOfLettersOnly) {
  const std::string archive = "abc";
  const std::string digest = sha256_hex(archive);
  EXPECT_EQ(digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto p = package("pkg", "1.0.0", domain::PackageType::Plugin);
  std::string upper = digest;
  // The cast to unsigned char comes first because std::toupper is undefined for negative values
  // other than EOF.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const auto& [checksum, ok] : std::vector<std::pair<std::string, bool>>{
           {digest, true}, {upper, true}, {digest + " ", false}, {"sha256:" + digest, false}, {"", false}}) {
    p.checksum = checksum;
    EXPECT_EQ(verify_checksum(p, archive).has_value(), ok) << checksum;
  }
  // The message repeats the expected checksum as it was given, in its own case, beside the
  // computed one in lower case.
  p.checksum = "AB";
  EXPECT_EQ(failure_of(verify_checksum(p, archive)), "checksum mismatch: expected AB, got " + digest);
}

TEST(PluginLifecycle, InstallsAndUpdatesInPlaceAndClearsLeftoversFirst) {
  PluginRoots roots;
  // Stands for what an earlier run left behind; the first stage call has to clear it before the
  // new package is activated.
  write_file(roots.user() / ".staging" / "left-over" / "x", "x");
  auto p = package("pkg", "1.0.0", domain::PackageType::Plugin);
  auto staged = roots.lifecycle.stage(p, make_zip({{"pkg/manifest.json", plugin_json("pkg", "1.0.0")}}));
  ASSERT_TRUE(staged.has_value()) << failure_of(staged);
  EXPECT_FALSE(fs::exists(roots.user() / ".staging" / "left-over"));
  ASSERT_TRUE(roots.lifecycle.activate(*staged).has_value());
  EXPECT_EQ(roots.version_of("pkg"), "1.0.0");

  p.version = "2.0.0";
  // A file the new version does not ship. It must be gone after the update, which shows that the
  // folder is replaced as a whole and not merged with the old one.
  write_file(roots.user() / "pkg" / "old-only.txt", "old");
  staged = roots.lifecycle.stage(p, make_zip({{"pkg/manifest.json", plugin_json("pkg", "2.0.0")}}));
  ASSERT_TRUE(staged.has_value()) << failure_of(staged);
  ASSERT_TRUE(roots.lifecycle.activate(*staged).has_value());
  EXPECT_EQ(roots.version_of("pkg"), "2.0.0");
  EXPECT_FALSE(fs::exists(roots.user() / "pkg" / "old-only.txt"));
  // Only the staging folder itself stays.
  EXPECT_TRUE(fs::is_empty(roots.user() / ".staging"));
}

TEST(PluginLifecycle, AFailedSwapKeepsTheInstalledVersionAndDropsTheStagedOne) {
  PluginRoots roots;
  write_file(roots.user() / "pkg" / "manifest.json", plugin_json("pkg", "1.0.0"));
  // The manifest was written behind the catalog's back, so the catalog has to read the folders
  // again before it knows version 1.0.0.
  roots.catalog->refresh();
  auto staged = roots.lifecycle.stage(package("pkg", "2.0.0", domain::PackageType::Plugin),
                                      make_zip({{"pkg/manifest.json", plugin_json("pkg", "2.0.0")},
                                                {"pkg/lib/a.js", "a"}}));
  ASSERT_TRUE(staged.has_value()) << failure_of(staged);
  // The staged folder loses a part it needs to be moved: its own name.
  const fs::path moved_away = staged->folder.string() + "-gone";
  // The path in staged now leads nowhere, so the move into place must fail. Whatever was done to
  // the installed folder by then has to be undone, as the file and the catalog entry below
  // confirm.
  fs::rename(staged->folder, moved_away);
  EXPECT_FALSE(roots.lifecycle.activate(*staged).has_value());
  EXPECT_EQ(read_installed_file(roots.user() / "pkg" / "manifest.json"), plugin_json("pkg", "1.0.0"));
  EXPECT_EQ(roots.version_of("pkg"), "1.0.0");

  // A staged folder whose activation fails is deleted.
  staged = roots.lifecycle.stage(package("pkg", "2.0.0", domain::PackageType::Plugin),
                                 make_zip({{"pkg/manifest.json", plugin_json("pkg", "2.0.0")}}));
  ASSERT_TRUE(staged.has_value());
  // Only the copy gets the bad id, so the original still names the folder to look for. Joined to
  // the plugin root, ".." would mean its parent; activation must refuse it and still delete the
  // staged folder.
  domain::StagedPackage bad = *staged;
  bad.package_id = "..";
  EXPECT_FALSE(roots.lifecycle.activate(bad).has_value());
  EXPECT_FALSE(fs::exists(staged->folder));
}

// A parked version is recognized by its name: package id, "-displaced-", then a UUID. It goes back
// only if the root has no folder for that id; everything else in staging is deleted.
TEST(StagingLeftovers, AStartPutsBackAVersionAnInterruptedUpdateMovedAsideAndClearsTheRest) {
  test::TempDir dir;
  const fs::path root = dir / "plugins";
  const fs::path staging = root / ".staging";
  const std::string uuid = "0b0c1d2e-3f40-4a5b-8c6d-7e8f90a1b2c3";
  // "gone": the update was cut between its two moves, so the only copy is the one moved aside.
  write_file(staging / ("gone-displaced-" + uuid) / "manifest.json", plugin_json("gone", "1.0.0"));
  // "kept": the update's move completed; the old version aside is only waste.
  write_file(root / "kept" / "manifest.json", plugin_json("kept", "2.0.0"));
  // Both versions exist here, and the one in the root wins: 2.0.0 stays and the parked 1.0.0 is
  // deleted.
  write_file(staging / ("kept-displaced-" + uuid) / "manifest.json", plugin_json("kept", "1.0.0"));
  // An extracted package never activated, a name that only looks like a parked version, and a
  // parked version whose id is not a package id.
  write_file(staging / uuid / "manifest.json", plugin_json("new", "1.0.0"));
  // "short" is no UUID, so this is not taken for a parked version of "x".
  write_file(staging / "x-displaced-short" / "f", "f");
  // Moving this one back would aim at the root's parent folder.
  write_file(staging / ("..-displaced-" + uuid) / "f", "f");

  // Only the ids put back are returned, so "kept" is not among them although its parked folder was
  // handled too.
  EXPECT_EQ(recover_staging_leftovers(root), std::vector<std::string>{"gone"});
  EXPECT_EQ(read_installed_file(root / "gone" / "manifest.json"), plugin_json("gone", "1.0.0"));
  EXPECT_EQ(read_installed_file(root / "kept" / "manifest.json"), plugin_json("kept", "2.0.0"));
  EXPECT_TRUE(fs::is_directory(staging));
  EXPECT_TRUE(fs::is_empty(staging));
  // A root without a staging folder has nothing to clear.
  EXPECT_TRUE(recover_staging_leftovers(dir / "icons").empty());
}

// The folder name differs from the name in the manifest on purpose: removal has to find the folder
// through the catalog, because joining "pkg" to the root would miss it.
TEST(PluginLifecycle, RemovalDeletesTheFolderTheCatalogReads) {
  PluginRoots roots;
  write_file(roots.user() / "some-folder" / "manifest.json", plugin_json("pkg", "1.0.0"));
  write_file(roots.user() / "other" / "manifest.json", plugin_json("other", "1.0.0"));
  roots.catalog->refresh();
  ASSERT_EQ(roots.version_of("pkg"), "1.0.0");
  EXPECT_TRUE(roots.lifecycle.remove("pkg").has_value());
  EXPECT_FALSE(fs::exists(roots.user() / "some-folder"));
  EXPECT_TRUE(fs::exists(roots.user() / "other"));
  EXPECT_FALSE(roots.version_of("pkg").has_value());
  // Not there: nothing to do.
  EXPECT_TRUE(roots.lifecycle.remove("pkg").has_value());
  // A well-formed id that is not installed counts as success, but these are errors. As paths, ""
  // and "." would mean the whole plugin root and ".." its parent, so they must never reach a
  // delete.
  for (const char* id : {"", ".", "..", "a/b", "a\\b"}) {
    EXPECT_EQ(failure_of(roots.lifecycle.remove(id)), std::string("Plugin not found: ") + id);
  }
  EXPECT_TRUE(fs::exists(roots.user() / "other"));
}

const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg"/>)";

// The archive's folder and manifest are named "set" whatever package is requested; extra entries
// must bring their own "set/" prefix.
std::string iconset_zip(std::string_view version, std::vector<test::ZipFixtureEntry> extra = {}) {
  std::vector<test::ZipFixtureEntry> entries{
      {"set/manifest.json", fmt::format(R"({{"name":"set","version":"{}","type":"iconset"}})", version)},
      {"set/icons/home.svg", svg}};
  for (auto& entry : extra) entries.push_back(std::move(entry));
  return make_zip(entries);
}

TEST(IconsetLifecycle, InstallsReplacesAndNeverTouchesHandMadeFolders) {
  test::TempDir dir;
  IconsetLifecycle lifecycle(dir / "icons");
  auto p = package("set", "1.0.0", domain::PackageType::Iconset);
  auto staged = lifecycle.stage(p, iconset_zip("1.0.0"));
  ASSERT_TRUE(staged.has_value()) << failure_of(staged);
  ASSERT_TRUE(lifecycle.activate(*staged).has_value());
  EXPECT_EQ(read_installed_file(dir / "icons" / "set" / "icons" / "home.svg"), svg);

  p.version = "2.0.0";
  staged = lifecycle.stage(p, iconset_zip("2.0.0"));
  ASSERT_TRUE(staged.has_value()) << failure_of(staged);
  ASSERT_TRUE(lifecycle.activate(*staged).has_value());
  EXPECT_NE(read_installed_file(dir / "icons" / "set" / "manifest.json").find("2.0.0"), std::string::npos);

  // Content an iconset may not hold is refused and not left in the staging folder.
  EXPECT_EQ(failure_of(lifecycle.stage(p, iconset_zip("2.0.0", {{"set/run.sh", "x"}}))),
            "rejected archive: 'run.sh' does not belong in an iconset");
  // Checks the refusal just above: run.sh passes as an archive entry and is refused for its
  // content, so the extracted folder has to be cleaned up.
  EXPECT_TRUE(fs::is_empty(dir / "icons" / ".staging"));

  // Unlike an installed set, this folder has icons but no manifest.json, and it is treated as the
  // user's own: neither stage nor remove may alter it.
  write_file(dir / "icons" / "mine" / "icons" / "a.svg", svg);
  // The archive is for "set" and would not match "mine", but the message is about the folder, so
  // the check for a hand-made folder comes before the archive's name is judged.
  EXPECT_EQ(failure_of(lifecycle.stage(package("mine", "1.0.0", domain::PackageType::Iconset), iconset_zip("1.0.0"))),
            "'mine' is already there as a folder you added yourself; rename or remove it to install 'mine' from the "
            "Marketplace");
  EXPECT_EQ(failure_of(lifecycle.remove("mine")),
            "Package 'mine' cannot be removed: it was added by hand, not installed from the Marketplace");
  EXPECT_TRUE(fs::exists(dir / "icons" / "mine"));

  EXPECT_TRUE(lifecycle.remove("set").has_value());
  EXPECT_FALSE(fs::exists(dir / "icons" / "set"));
  // Removing it again succeeds, as with plugins, while an id that is not a plain folder name is an
  // error.
  EXPECT_TRUE(lifecycle.remove("set").has_value());
  EXPECT_EQ(failure_of(lifecycle.remove("../x")), "Iconset not found: ../x");
  EXPECT_EQ(failure_of(lifecycle.remove("")), "Iconset not found: ");
}

}  // namespace
}  // namespace korvel::packages::install
