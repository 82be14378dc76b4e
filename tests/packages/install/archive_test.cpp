// Unpacking package archives that libzip writes here: names, kinds, folders, limits (declared and
// real), and the manifest of what was unpacked.
#include "packages/install/archive.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/uuid.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/zip_fixture.hpp"

namespace korvel::packages::install {
namespace {

namespace fs = std::filesystem;
using test::make_zip;
using test::ZipFixtureEntry;

// Matches plugin_package() in name and version, and declares no type. That is enough for a plugin,
// while the iconset case among the refusals fails on the absent type.
const std::string manifest = R"({"name":"pkg","version":"1.0.0"})";

// The checksum stays empty because extraction succeeds without looking at it; these tests cover
// only what is inside the archive.
domain::DownloadedPackage plugin_package(std::string version = "1.0.0") {
  return {.package_id = "pkg", .version = std::move(version), .checksum = "", .package_type = domain::PackageType::Plugin};
}

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists. Binary mode keeps line endings as they were written.
std::string read_archive_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Folds both outcomes into one string, so a table row can expect success by naming "<extracted>"
// and a wrong outcome prints its reason.
std::string failure_text(const std::expected<fs::path, domain::InstallFailure>& result) {
  return result ? std::string("<extracted>") : result.error().to_string();
}

// Compares the kinds of the components, not their text. A "." counts only in first place, and
// doubled or trailing separators add nothing. A drive name is absolute only with a root after it:
// "C:pkg/x" is not, "C:/pkg/x" is, and "/pkg/x" lacks the drive. A UNC name yields its prefix
// alone and still counts as absolute.
TEST(PackageArchive, NamesSplitTheWindowsWay) {
  using K = NameComponent::Kind;
  struct Case {
    std::string name;
    std::vector<K> kinds;
    bool absolute;
  };
  const std::vector<Case> cases = {
      {"pkg/./x", {K::Normal, K::Normal}, false},
      {"pkg\\a//b/", {K::Normal, K::Normal, K::Normal}, false},
      {"./pkg/x", {K::Current, K::Normal, K::Normal}, false},
      {"/pkg/x", {K::Root, K::Normal, K::Normal}, false},
      {"C:pkg/x", {K::Prefix, K::Normal, K::Normal}, false},
      {"C:/pkg/x", {K::Prefix, K::Root, K::Normal, K::Normal}, true},
      {"\\\\server\\share\\x", {K::Prefix}, true},
      {"pkg/../x", {K::Normal, K::Parent, K::Normal}, false},
      {"", {}, false},
  };
  for (const auto& c : cases) {
    const SplitName split = split_windows_name(c.name);
    std::vector<K> kinds;
    for (const auto& component : split.components) kinds.push_back(component.kind);
    EXPECT_EQ(kinds, c.kinds) << c.name;
    EXPECT_EQ(split.absolute, c.absolute) << c.name;
  }
}

// The names mix "/", "\" and an inner "." on purpose: "pkg/./lib/a.js" and "pkg\lib\b.js" must
// land in the same lib folder, with the leading "pkg" stripped. The empty folder has an entry of
// its own and must be created although no file lies in it.
TEST(PackageArchive, UnpacksBelowTheTopLevelFolder) {
  test::TempDir staging;
  const std::string archive = make_zip({{"pkg/", ""},
                                        {"pkg/manifest.json", manifest},
                                        {"pkg/./lib/a.js", "a"},
                                        {"pkg\\lib\\b.js", "b", true},
                                        {"pkg/empty/", ""}});
  auto folder = extract_package_archive(plugin_package(), archive, staging.path());
  ASSERT_TRUE(folder.has_value()) << failure_text(folder);
  // The result is a new folder directly below staging, named by a UUID and not by the package id.
  EXPECT_EQ(folder->parent_path(), staging.path());
  EXPECT_TRUE(support::is_canonical_uuid(folder->filename().string()));
  EXPECT_EQ(read_archive_file(*folder / "manifest.json"), manifest);
  EXPECT_EQ(read_archive_file(*folder / "lib" / "a.js"), "a");
  EXPECT_EQ(read_archive_file(*folder / "lib" / "b.js"), "b");
  EXPECT_TRUE(fs::is_directory(*folder / "empty"));
}

// The whole message is compared, so a row also fixes which check answers first. Rows that start
// with the good entry place valid content ahead of the bad one, so the final emptiness check would
// notice files written before the refusal.
TEST(PackageArchive, RefusedArchivesLeaveNothingBehind) {
  const ZipFixtureEntry good("pkg/manifest.json", manifest);
  struct Case {
    std::string name;
    std::string archive;
    std::string expected;
    // Rows that leave this out ask for the plugin; only the last row replaces it.
    domain::DownloadedPackage package = plugin_package();
  };
  auto iconset = plugin_package();
  iconset.package_type = domain::PackageType::Iconset;
  // The mode 0120777 is octal: the Unix symlink type plus permissions 0777, with the link's target
  // as the entry's content. A manifest value of the wrong JSON type is reported like an absent
  // one, which is why the number 1 as version shows up as '<missing>'. The lone "{" is one byte
  // long, so its end of input is reported at column 2.
  const std::vector<Case> cases = {
      {"not a zip", "not a zip", "rejected archive: not a valid archive: Not a zip archive"},
      {"escapes", make_zip({good, {"pkg/../x", "x"}}), "rejected archive: entry escapes its package folder: pkg/../x"},
      {"current first", make_zip({{"./pkg/x", "x"}}), "rejected archive: entry has an invalid path: ./pkg/x"},
      {"rooted", make_zip({{"/pkg/x", "x"}}), "rejected archive: entry has an invalid path: /pkg/x"},
      {"drive no root", make_zip({{"C:pkg/x", "x"}}), "rejected archive: entry has an invalid path: C:pkg/x"},
      {"drive root", make_zip({{"C:/pkg/x", "x"}}), "rejected archive: entry has an absolute path: C:/pkg/x"},
      {"unc", make_zip({{"//host/share/x", "x"}}), "rejected archive: entry has an absolute path: //host/share/x"},
      {"symlink", make_zip({good, {"pkg/link", "manifest.json", false, 0120777}}),
       "rejected archive: entry is a symlink: pkg/link"},
      {"two tops", make_zip({{"a/x", "x"}, {"b/y", "y"}}),
       "rejected archive: archive contains more than one top-level folder: 'a' and 'b'"},
      {"wrong case", make_zip({{"Pkg/manifest.json", manifest}}),
       "rejected archive: archive's top-level folder 'Pkg' does not match package 'pkg'"},
      {"only the folder", make_zip({{"pkg/", ""}}),
       "rejected archive: manifest.json is missing or unreadable: No such file or directory"},
      {"bad json", make_zip({{"pkg/manifest.json", "{"}}),
       "rejected archive: manifest.json is not valid JSON: EOF while parsing an object at line 1 column 2"},
      {"other name", make_zip({{"pkg/manifest.json", R"({"name":"other","version":"1.0.0"})"}}),
       "rejected archive: manifest name 'other' does not match the requested package 'pkg'"},
      {"numeric version", make_zip({{"pkg/manifest.json", R"({"name":"pkg","version":1})"}}),
       "rejected archive: manifest version '<missing>' does not match the requested version '1.0.0'"},
      {"plugin typed iconset", make_zip({{"pkg/manifest.json", R"({"name":"pkg","version":"1.0.0","type":"iconset"})"}}),
       "rejected archive: manifest type 'iconset' does not match the requested plugin"},
      {"iconset without type", make_zip({good}), "rejected archive: manifest type '<missing>' does not match the requested iconset",
       iconset},
  };
  for (const auto& c : cases) {
    // A fresh folder for each row keeps one row's leftovers from failing the next.
    test::TempDir staging;
    EXPECT_EQ(failure_text(extract_package_archive(c.package, c.archive, staging.path())), c.expected) << c.name;
    EXPECT_TRUE(fs::is_empty(staging.path())) << c.name;
  }
  test::TempDir staging;
  // An archive of nothing but its end record.
  const std::string empty = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  EXPECT_EQ(failure_text(extract_package_archive(plugin_package(), empty, staging.path())),
            "rejected archive: archive is empty");
}

TEST(PackageArchive, LimitsOnDeclaredSizes) {
  const ZipFixtureEntry good("pkg/manifest.json", manifest);
  // The manifest is 32 bytes long. Four entries exceed 3, and 2001 bytes exceed 2000. In the total
  // row each file fits alone, but 32 + 1500 + 1500 = 3032 exceeds 3000. The ratio row's 600 bytes
  // lie above the floor of 500 and shrink to far less than a tenth. Rows with the flag set to true
  // keep their data from shrinking, so 1900 equal letters still fit.
  ArchiveLimits small{.max_entries = 3, .max_total_bytes = 3000, .max_entry_bytes = 2000, .ratio_floor_bytes = 500,
                      .max_ratio = 10};
  struct Case {
    std::string name;
    std::string archive;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"entries", make_zip({good, {"pkg/a", ""}, {"pkg/b", ""}, {"pkg/c", ""}}),
       "rejected archive: archive has more than 3 entries"},
      {"entry", make_zip({good, {"pkg/a", std::string(2001, 'a'), true}}), "rejected archive: entry is too large: pkg/a"},
      {"ratio", make_zip({good, {"pkg/a", std::string(600, 'a')}}), "rejected archive: entry is too large: pkg/a"},
      {"total", make_zip({good, {"pkg/a", std::string(1500, 'a'), true}, {"pkg/b", std::string(1500, 'b'), true}}),
       "rejected archive: archive expands to more than 3000 bytes"},
      {"fits", make_zip({good, {"pkg/a", std::string(1900, 'a'), true}}), "<extracted>"},
  };
  for (const auto& c : cases) {
    test::TempDir staging;
    EXPECT_EQ(failure_text(extract_package_archive(plugin_package(), c.archive, staging.path(), small)), c.expected)
        << c.name;
  }
}

TEST(PackageArchive, TheBytesReallyInflatedCountWhenTheSizesLie) {
  // 3 MiB of zeros announced as 4096 bytes in both headers: the declared sizes pass, the inflated
  // ones pass the ratio floor at a ratio far above 100.
  const std::string zeros(3 * 1024 * 1024, '\0');
  std::string archive = make_zip({{"pkg/manifest.json", manifest}, {"pkg/big", zeros}});
  // Sizes are little-endian: 00 00 30 00 is 0x300000, or 3145728, and 00 10 00 00 is 0x1000, or
  // 4096. The explicit length 4 is needed because both patterns contain zero bytes, at which a
  // plain C string would end.
  archive = test::patch_bytes(std::move(archive), std::string("\x00\x00\x30\x00", 4), std::string("\x00\x10\x00\x00", 4));
  test::TempDir staging;
  EXPECT_EQ(failure_text(extract_package_archive(plugin_package(), archive, staging.path())),
            "rejected archive: entry is too large: pkg/big");
  // The lie shows only while inflating, when part of the entry may already be on disk, so the
  // cleanup has to cover a half-written package too.
  EXPECT_TRUE(fs::is_empty(staging.path()));
}

}  // namespace
}  // namespace korvel::packages::install
