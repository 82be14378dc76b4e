/*
 * Checks how registry packages are turned into marketplace entries. Counts are narrowed to 32
 * bits, display fields come from the manifest and the listed version, and the offer follows from
 * the installed version, the recommended version and compatibility with the environment. The
 * functions are called directly on values built in each test, so no database or runtime is
 * involved.
 */
#include "application/services/marketplace_listing.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace korvel::application::services {
namespace {

using domain::JsonValue;

// The environment that packages are judged against: version 1.0.0 is too old for the iconset below
// that asks for 3.0.0, while the plugin that lists linux fits.
const domain::BuildEnvironment here{"1.0.0", domain::Platform::Linux};

// Out of range in either direction gives the upper limit, so -3,000,000,000 becomes 2,147,483,647
// and not the lower limit. A negative count that fits, such as -5, is kept.
TEST(MarketplaceListing, ACountOutsideThirtyTwoBitsIsWrittenAsTheLargest) {
  constexpr std::int32_t most = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t least = std::numeric_limits<std::int32_t>::min();
  EXPECT_EQ(clamp_count(3'000'000'000), most);
  EXPECT_EQ(clamp_count(-3'000'000'000), most);
  // Widened before subtracting, because least - 1 in 32 bits would overflow.
  EXPECT_EQ(clamp_count(std::int64_t{least} - 1), most);
  EXPECT_EQ(clamp_count(least), least);
  EXPECT_EQ(clamp_count(most), most);
  EXPECT_EQ(clamp_count(-5), -5);
  EXPECT_EQ(clamp_count(42), 42);
}

TEST(MarketplaceListing, APluginEntryTakesItsFieldsFromTheManifestAndTheListedVersion) {
  domain::RegistryPluginPackage package{
      .name = "deck",
      .recommended_version = "1.2.0",
      .download_count = 7,
      .manifest = JsonValue::parse(R"({"title":"Deck","author":"A","platforms":["linux"],"categories":["audio"]})"),
      .versions = {{.version = "1.1.0", .details = {"old.png"}}, {.version = "1.2.0", .details = {"new.png"}}}};
  // Installed 1.1.0 against recommended 1.2.0 gives an update. The icon is the one of 1.2.0, not
  // of the installed version, and the manifest's missing description becomes an empty string.
  const auto entry = plugin_listing(package, "1.1.0", true, here);
  EXPECT_EQ(entry.listing.title, "Deck");
  EXPECT_EQ(entry.listing.description, "");
  EXPECT_EQ(entry.listing.author, "A");
  EXPECT_EQ(entry.listing.download_count, 7);
  EXPECT_EQ(entry.listing.offer, (domain::PackageOffer{domain::OfferUpdate{"1.1.0", "1.2.0"}}));
  EXPECT_EQ(entry.icon, "new.png");
  EXPECT_EQ(entry.platforms, std::vector{domain::Platform::Linux});
  EXPECT_EQ(entry.categories, std::vector{domain::PluginCategory::Audio});
  EXPECT_TRUE(entry.development_link_overlay);

  // Without a manifest the title falls back to the package name. Without a recommended version the
  // offer is "nothing published", even though 0.1.0 is in the list and still supplies the icon.
  domain::RegistryPluginPackage bare{.name = "bare", .versions = {{.version = "0.1.0", .details = {"first.png"}}}};
  const auto listed = plugin_listing(bare, std::nullopt, false, here);
  EXPECT_EQ(listed.listing.title, "bare");
  EXPECT_EQ(listed.listing.offer,
            (domain::PackageOffer{domain::OfferBlocked{std::nullopt, domain::OfferNothingPublished{}}}));
  EXPECT_EQ(listed.icon, "first.png");
  EXPECT_TRUE(listed.platforms.empty());
}

TEST(MarketplaceListing, AnIconsetEntryChecksTheVerdictBeforeTheManualConflict) {
  domain::RegistryIconsetPackage package{
      .name = "glyphs",
      .recommended_version = "2.0.0",
      .download_count = 5'000'000'000,
      .manifest = JsonValue::parse(R"({"minAppVersion":"3.0.0","color":"stroke"})"),
      .versions = {{.version = "2.0.0", .details = {{"a.svg"}, 9'000'000'000}}}};
  // Both obstacles apply here: the manifest needs 3.0.0, and the third argument reports a manual
  // iconset. The incompatibility is the one shown.
  const auto blocked = iconset_listing(package, std::nullopt, true, here);
  EXPECT_EQ(blocked.listing.offer,
            (domain::PackageOffer{domain::OfferBlocked{
                std::nullopt, domain::OfferIncompatible{domain::RequiresNewerKorvel{"3.0.0"}}}}));
  EXPECT_EQ(blocked.listing.download_count, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(blocked.icon_count, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(blocked.preview, std::vector<std::string>{"a.svg"});
  EXPECT_EQ(blocked.color, domain::IconColorMode::Stroke);
  package.manifest.reset();
  // With the manifest gone there is no version requirement left, so the manual conflict surfaces
  // and the colour mode falls back to Original.
  const auto conflict = iconset_listing(package, std::nullopt, true, here);
  EXPECT_EQ(conflict.listing.offer,
            (domain::PackageOffer{domain::OfferBlocked{std::nullopt, domain::OfferManualIconsetConflict{}}}));
  EXPECT_EQ(conflict.color, domain::IconColorMode::Original);
}

TEST(MarketplaceListing, AnUpdateEntryNoticesOnlyTheFirstMatchingYankedVersion) {
  // 1.1.0 is listed twice, published first and yanked second. The first match decides, so an
  // installed 1.1.0 gets no notice.
  const std::vector<PublishedVersion> versions{{"1.0.0", "yanked", "broken"}, {"1.1.0", "published", std::nullopt},
                                               {"1.1.0", "yanked", "late"}};
  const auto yanked = package_update("deck", std::nullopt, versions, "1.0.0", domain::Compatible{});
  EXPECT_EQ(yanked.yanked, (YankedNotice{"broken", std::nullopt}));
  EXPECT_EQ(yanked.offer, (domain::PackageOffer{domain::OfferUpToDate{"1.0.0"}}));
  EXPECT_EQ(package_update("deck", "1.2.0", versions, "1.1.0", domain::Compatible{}).yanked, std::nullopt);
  // The notice pairs the yank reason with the recommended version, here 1.2.0; above, where
  // nothing is recommended, that second part is empty.
  EXPECT_EQ(package_update("deck", "1.2.0", versions, "1.0.0", domain::Compatible{}).yanked, (YankedNotice{"broken", "1.2.0"}));
}

}  // namespace
}  // namespace korvel::application::services
