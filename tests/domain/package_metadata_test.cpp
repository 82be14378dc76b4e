/*
 * Follows a package from its manifest to the action offered for it. Manifest JSON is read
 * leniently into metadata, the metadata and the build environment give a compatibility verdict,
 * and the verdict then limits which catalogue version may be selected and which offer is made.
 * Small helpers build the JSON, metadata and catalogue versions, and verdicts are mostly compared
 * through describe() so that the expectations read as text.
 */
#include "domain/package_metadata.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "domain/compatibility.hpp"
#include "domain/development_link.hpp"
#include "domain/package_offer.hpp"

namespace korvel::domain {
namespace {

JsonValue json(std::string_view text) { return JsonValue::parse(text); }

// An id must be usable as a single directory name, so separators and the two dot entries are
// refused on each system, not just where they matter. A single letter followed by a colon is
// refused because Windows reads it as a drive: "c:clock" fails, but "clock:2" passes.
TEST(PackageIds, AreOnePlainPathComponentOnEverySystem) {
  for (const auto* id : {"clock", "My Plugin", "a.b", "clock:2", ".hidden", "1"}) EXPECT_TRUE(is_valid_package_id(id)) << id;
  for (const auto* id : {"", ".", "..", "a/b", "/abs", "a\\b", "C:", "c:clock", "Z:x", "x:y"}) {
    EXPECT_FALSE(is_valid_package_id(id)) << id;
  }
  // The length of 3 is needed to get the NUL into the view; without it the id would end after "a"
  // and be valid.
  EXPECT_FALSE(is_valid_package_id(std::string_view("a\0b", 3)));
}

// One bad field costs its whole group but no other. The numeric description makes the common group
// empty, valid title included, while versions, platforms and categories are still read.
TEST(PluginMetadata, GroupsAreReadOnTheirOwnAndAnUnreadableGroupIsAbsent) {
  EXPECT_EQ(PluginMetadata::from_manifest(std::nullopt), PluginMetadata{});
  EXPECT_EQ(PluginMetadata::from_manifest(JsonValue(nullptr)), PluginMetadata{});

  const auto read = PluginMetadata::from_manifest(json(R"({
    "title": "Deck", "description": 5, "minAppVersion": "1.2.0", "apiVersion": 1,
    "platforms": ["linux", "windows", "beos", "windows", {"macos": null}, "Linux", 3],
    "categories": ["Gaming", "gaming", "music"]})"));
  EXPECT_EQ(read.common, CommonMetadata{});
  EXPECT_EQ(read.min_app_version, "1.2.0");
  EXPECT_EQ(read.api_version, 1u);
  // Unknown names, wrong case and non-names are dropped one by one, and duplicates collapse. An
  // object with the name as its key counts as that name, which is how macos gets in. The result
  // has a fixed order, not the manifest's: linux comes first there but last here.
  EXPECT_EQ(read.platforms, (std::vector{Platform::Windows, Platform::Macos, Platform::Linux}));
  EXPECT_EQ(read.categories, (std::vector{PluginCategory::Music, PluginCategory::Gaming}));

  // A null field is merely absent and leaves its group intact, so the title survives. Keys are
  // case-sensitive, so "Author" is not taken as the author.
  const auto common = PluginMetadata::from_manifest(json(R"({"title":"T","homepage":null,"Author":"x","minAppVersion":3})"));
  EXPECT_EQ(common.common.title, "T");
  EXPECT_EQ(common.common.homepage, std::nullopt);
  EXPECT_EQ(common.common.author, std::nullopt);
  EXPECT_EQ(common.min_app_version, std::nullopt);
  // Missing platforms give no value at all, which differs from a list that is present but empty.
  EXPECT_EQ(common.platforms, std::nullopt);
  EXPECT_TRUE(common.categories.empty());
}

// Each group reads the array from its own first position. A single element therefore serves as
// both title and minimum version, and it is no API version because it is a string. With two
// elements the common group takes both and the minimum version stays absent.
TEST(PluginMetadata, TheArrayFormTakesFieldsByPosition) {
  const auto two = PluginMetadata::from_manifest(json(R"(["Title", "Text"])"));
  EXPECT_EQ(two.common.title, "Title");
  EXPECT_EQ(two.common.description, "Text");
  EXPECT_EQ(two.min_app_version, std::nullopt);
  EXPECT_EQ(two.platforms, std::nullopt);
  const auto one = PluginMetadata::from_manifest(json(R"(["1.0.0"])"));
  EXPECT_EQ(one.common.title, "1.0.0");
  EXPECT_EQ(one.min_app_version, "1.0.0");
  EXPECT_EQ(one.api_version, std::nullopt);
}

// The number 4294967296 is 2^32, one more than a 32-bit unsigned integer can hold. 1.0 is refused
// as well, because a JSON number with a fraction part is not read as an integer, even when it is
// whole.
TEST(PluginMetadata, ApiVersionsOutsideU32OrNotIntegersAreAbsent) {
  for (const auto* value : {R"("1")", "-1", "1.0", "4294967296"}) {
    EXPECT_EQ(PluginMetadata::from_manifest(json(std::string(R"({"apiVersion":)") + value + "}")).api_version,
              std::nullopt)
        << value;
  }
  // A value that is not an array makes the platforms absent, while an array without a known name
  // gives an empty list.
  EXPECT_EQ(PluginMetadata::from_manifest(json(R"({"platforms":"windows"})")).platforms, std::nullopt);
  EXPECT_EQ(PluginMetadata::from_manifest(json(R"({"platforms":["beos"]})")).platforms, std::vector<Platform>{});
}

// The colour may be a string or an object keyed by the name, in exact lower case. It is a group of
// its own, so an unreadable colour leaves the title in place.
TEST(IconsetMetadata, ReadsTheColourByItsExactName) {
  EXPECT_EQ(IconsetMetadata::from_manifest(json(R"({"color":"fill"})")).color, IconColorMode::Fill);
  EXPECT_EQ(IconsetMetadata::from_manifest(json(R"({"color":{"stroke":null}})")).color, IconColorMode::Stroke);
  for (const auto* text : {R"({"color":"Fill"})", R"({"color":null})", R"({"color":1})"}) {
    const auto read = IconsetMetadata::from_manifest(json(text));
    EXPECT_EQ(read.color, std::nullopt) << text;
  }
  EXPECT_EQ(IconsetMetadata::from_manifest(json(R"({"color":"Fill","title":"Kept"})")).common.title, "Kept");
}

PluginMetadata plugin(std::string_view manifest) { return PluginMetadata::from_manifest(json(manifest)); }

// The first failing check decides: platform, then API version, then program version. The row with
// macos, API 2 and version 9.0.0 fails all three and reports only the platform.
TEST(CompatibilityVerdict, PlatformThenApiThenProgramVersionDecide) {
  const auto here = BuildEnvironment{"1.4.0", Platform::Linux};
  struct Case {
    std::string manifest;
    std::string described;
  };
  // Missing platforms count as an empty list, which supports nothing. Pre-releases sort below
  // their release, so 1.4.0-beta.1 is met by 1.4.0 but 1.4.1-rc.1 is not. A minimum that is not a
  // three-part version, such as "soon" or "2.0", is no obstacle.
  const std::vector<Case> cases{
      {R"({})", "UnsupportedPlatform { platforms: [], current: Some(Linux) }"},
      {R"({"platforms":[]})", "UnsupportedPlatform { platforms: [], current: Some(Linux) }"},
      {R"({"platforms":["macos"],"apiVersion":2,"minAppVersion":"9.0.0"})",
       "UnsupportedPlatform { platforms: [Macos], current: Some(Linux) }"},
      {R"({"platforms":["windows","linux"],"apiVersion":2})", "UnsupportedApiVersion { api_version: 2 }"},
      {R"({"platforms":["linux"]})", "Compatible"},
      {R"({"platforms":["linux"],"minAppVersion":"1.4.0"})", "Compatible"},
      {R"({"platforms":["linux"],"minAppVersion":"1.4.1"})", "RequiresNewerKorvel { min_app_version: \"1.4.1\" }"},
      {R"({"platforms":["linux"],"minAppVersion":"1.4.0-beta.1"})", "Compatible"},
      {R"({"platforms":["linux"],"minAppVersion":"1.4.1-rc.1"})", "RequiresNewerKorvel { min_app_version: \"1.4.1-rc.1\" }"},
      {R"({"platforms":["linux"],"minAppVersion":"soon"})", "Compatible"},
      {R"({"platforms":["linux"],"minAppVersion":"2.0"})", "Compatible"},
      {R"({"platforms":["linux"],"minAppVersion":"2.0.0.0"})", "Compatible"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(compute_verdict(plugin(c.manifest), here)), c.described) << c.manifest;
  // When the build's platform is unknown, even a plugin that lists a platform is unsupported.
  EXPECT_EQ(describe(compute_verdict(plugin(R"({"platforms":["linux"]})"), BuildEnvironment{"1.0.0", std::nullopt})),
            "UnsupportedPlatform { platforms: [Linux], current: None }");
  // Iconsets are judged by program version alone: the empty platform list and API version 9 would
  // both stop a plugin but are passed over here.
  const auto iconset = IconsetMetadata::from_manifest(json(R"({"platforms":[],"apiVersion":9,"minAppVersion":"2.0.0"})"));
  EXPECT_EQ(describe(compute_iconset_verdict(iconset, here)), "RequiresNewerKorvel { min_app_version: \"2.0.0\" }");
  EXPECT_EQ(describe(compute_iconset_verdict(IconsetMetadata{}, here)), "Compatible");
}

TEST(CompatibilityVerdict, ThisBuildNamesItsOwnPlatform) {
#if defined(__linux__)
  EXPECT_EQ(BuildEnvironment::for_this_build("0.9.0"), (BuildEnvironment{"0.9.0", Platform::Linux}));
#endif
}

// Builds a published catalogue version; without an artifact it stands for one that has no archive
// to install.
RegistryPluginVersion version(std::string text, bool with_artifact) {
  RegistryPluginVersion out{.version = std::move(text), .status = "published"};
  if (with_artifact) out.artifact = RegistryArtifact{.checksum = "ab12"};
  return out;
}

// Selection does not fall back to another version. "bare" recommends 2.0.0, which has no archive,
// and fails although 1.0.0 has one; "unlisted" recommends a version missing from its list. "deck"
// lists 1.1.0 twice, and the entry with the archive is found.
TEST(VersionSelection, OnlyTheRecommendedVersionWithAnArchiveIsInstalled) {
  const auto here = BuildEnvironment{"1.0.0", Platform::Linux};
  const JsonValue runs_here = json(R"({"platforms":["linux"]})");
  RegistryPluginCatalogue catalogue{{
      {.name = "deck", .recommended_version = "1.1.0", .manifest = runs_here,
       .versions = {version("1.1.0", true), version("1.1.0", false)}},
      {.name = "bare", .recommended_version = "2.0.0", .manifest = runs_here,
       .versions = {version("1.0.0", true), version("2.0.0", false)}},
      {.name = "unlisted", .recommended_version = "3.0.0", .manifest = runs_here, .versions = {version("2.0.0", true)}},
      {.name = "none", .manifest = runs_here, .versions = {version("1.0.0", true)}},
      {.name = "mac", .recommended_version = "1.0.0", .manifest = json(R"({"platforms":["macos"]})"),
       .versions = {version("1.0.0", false)}},
  }};
  EXPECT_EQ(select_plugin_version(catalogue, "deck", here),
            (SelectedVersion{"deck", "1.1.0", "ab12", PackageType::Plugin}));
  // An unknown id, a name in the wrong case and a package without a usable recommendation all end
  // in the same message.
  for (const auto* id : {"bare", "unlisted", "none", "Deck", "missing"}) {
    const auto failed = select_plugin_version(catalogue, id, here);
    ASSERT_FALSE(failed) << id;
    EXPECT_EQ(failed.error(), (InstallationFailure{InstallationCategory::Internal,
                                                   fmt::format("plugin '{}' has no installable version on the Registry", id)}));
  }
  // This version has no archive either, yet the failure is Incompatible, so the verdict has to be
  // consulted before the archive is looked for.
  EXPECT_EQ(select_plugin_version(catalogue, "mac", here).error(),
            (InstallationFailure{InstallationCategory::Incompatible,
                                 "plugin 'mac' 1.0.0 does not run on this build: UnsupportedPlatform { platforms: [Macos], "
                                 "current: Some(Linux) }"}));
  RegistryIconsetCatalogue iconsets{{{.name = "glyphs", .recommended_version = "1.0.0",
                                      .versions = {{.version = "1.0.0", .artifact = RegistryArtifact{.checksum = "cd"}}}}}};
  EXPECT_EQ(select_iconset_version(iconsets, "glyphs", here), (SelectedVersion{"glyphs", "1.0.0", "cd", PackageType::Iconset}));
}

// The category mirrors the kind of install failure, and the message carries its text, here with a
// "rejected archive: " prefix before the detail.
TEST(InstallationFailure, TakesTheCategoryOfTheInstallFailure) {
  EXPECT_EQ(InstallationFailure::from_install_failure({InstallFailure::ChecksumMismatch{"a", "b"}}).category,
            InstallationCategory::ChecksumMismatch);
  const auto rejected = InstallationFailure::from_install_failure({InstallFailure::RejectedArchive{"bad entry"}});
  EXPECT_EQ(rejected, (InstallationFailure{InstallationCategory::RejectedArchive, "rejected archive: bad entry"}));
  EXPECT_EQ(InstallationFailure::from_install_failure({InstallFailure::Conflict{"x"}}).category, InstallationCategory::Conflict);
}

// An installed package with nothing newer recommended is up to date, even when the verdict is bad;
// the verdict matters only once there is something to install or update to. An installed version
// that cannot be compared, such as "custom", is offered the update. For a new package an
// incompatible verdict takes precedence over a conflict with a manually added one.
TEST(PackageOffers, FollowTheInstalledAndRecommendedVersionsAndTheVerdict) {
  const CompatibilityVerdict ok = Compatible{};
  const CompatibilityVerdict old = RequiresNewerKorvel{"9.0.0"};
  const std::optional<std::string> none;
  struct Case {
    std::optional<std::string> installed;
    std::optional<std::string> recommended;
    CompatibilityVerdict verdict;
    bool manual;
    PackageOffer offer;
  };
  const std::vector<Case> cases{
      {none, none, ok, false, OfferBlocked{none, OfferNothingPublished{}}},
      {"1.0.0", none, old, false, OfferUpToDate{"1.0.0"}},
      {"1.0.0", "1.0.0", old, false, OfferUpToDate{"1.0.0"}},
      {"2.0.0", "1.0.0", ok, false, OfferUpToDate{"2.0.0"}},
      {"1.0.0", "1.1.0", ok, false, OfferUpdate{"1.0.0", "1.1.0"}},
      {"1.0.0", "1.1.0", old, false, OfferBlocked{"1.0.0", OfferIncompatible{old}}},
      {"custom", "1.1.0", ok, false, OfferUpdate{"custom", "1.1.0"}},
      {none, "1.1.0", ok, false, OfferInstall{"1.1.0"}},
      {none, "1.1.0", ok, true, OfferBlocked{none, OfferManualIconsetConflict{}}},
      {none, "1.1.0", old, true, OfferBlocked{none, OfferIncompatible{old}}},
  };
  // The rows have no name, so the index is printed to tell which one failed.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(decide_offer(c.installed, c.recommended, c.verdict, c.manual), c.offer) << "case " << i;
  }
}

}  // namespace
}  // namespace korvel::domain
