// Reading the registry's catalogue bodies: what is read, what is defaulted and what makes the whole
// catalogue unreadable.
#include "packages/registry/wire.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvel::packages::registry {
namespace {

const std::string artifact =
    R"({"objectKey":"k","checksum":"ab","size":12,"sourceCommit":"c","publishedAt":"2026-01-01T00:00:00Z"})";

// Builds a catalogue of one package with one version by joining text, so malformed or repeated
// members can be put in as well. Both arguments must start with a comma, since each follows an
// existing member: ,"icon":1 gives "status":"published","icon":1 inside the version, while
// package_members land after the versions array.
std::string package_with(const std::string& version_members, const std::string& package_members = "") {
  return R"({"packages":[{"name":"p","downloadCount":3,"versions":[{"version":"1.0.0","status":"published")" +
         version_members + "}]" + package_members + "}]}";
}

// Besides the values read, this fixes what is tolerated: surrounding spaces, unknown members, a
// negative download count, a repeated key inside the free-form manifest, and a null manifest
// counting as absent. The preview is a plain string here, which does no harm because a plugin's
// preview is not read.
TEST(RegistryWire, ReadsAFullPluginCatalogue) {
  const std::string body = R"( {"extra":1,"packages":[{"name":"com.x","recommendedVersion":"1.2.0","downloadCount":-1,
      "manifest":{"platforms":["linux"],"k":{"k":1},"k":2},"other":[1],
      "versions":[{"version":"1.2.0","status":"yanked","reason":"bad","manifest":null,"artifact":)" +
                           artifact + R"(,"icon":"i.svg","preview":"ignored"}]}]} )";
  auto read = read_plugin_catalogue(body);
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_EQ(read->packages.size(), 1u);
  const auto& p = read->packages[0];
  EXPECT_EQ(p.name, "com.x");
  EXPECT_EQ(p.recommended_version, "1.2.0");
  EXPECT_EQ(p.download_count, -1);
  ASSERT_TRUE(p.manifest.has_value());
  EXPECT_EQ((*p.manifest)["platforms"][0], "linux");
  ASSERT_EQ(p.versions.size(), 1u);
  const auto& v = p.versions[0];
  EXPECT_EQ(v.status, "yanked");
  EXPECT_EQ(v.reason, "bad");
  EXPECT_FALSE(v.manifest.has_value());
  ASSERT_TRUE(v.artifact.has_value());
  EXPECT_EQ(v.artifact->checksum, "ab");
  EXPECT_EQ(v.artifact->size, 12);
  EXPECT_EQ(v.details.icon, "i.svg");
}

// The repeated, numeric icon is ignored for an icon set, while the plugin reader refuses either
// fault in the cases further down. A missing preview reads as an empty list and a missing icon
// count as 0.
TEST(RegistryWire, IconsetDetailsAndTheirDefaults) {
  auto with = read_iconset_catalogue(package_with(R"(,"preview":["a","b"],"iconCount":7,"icon":1,"icon":2)"));
  ASSERT_TRUE(with.has_value()) << with.error();
  EXPECT_EQ(with->packages[0].versions[0].details.preview, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(with->packages[0].versions[0].details.icon_count, 7);
  auto without = read_iconset_catalogue(package_with(""));
  ASSERT_TRUE(without.has_value()) << without.error();
  EXPECT_TRUE(without->packages[0].versions[0].details.preview.empty());
  EXPECT_EQ(without->packages[0].versions[0].details.icon_count, 0);
  EXPECT_FALSE(without->packages[0].recommended_version.has_value());
  EXPECT_FALSE(without->packages[0].versions[0].artifact.has_value());
}

// For these optional members null means the same as leaving them out. That does not hold for every
// member: a null name or a null preview is refused below.
TEST(RegistryWire, EmptyCatalogueAndOptionalNulls) {
  auto empty = read_plugin_catalogue(R"({"packages":[]})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->packages.empty());
  auto nulls = read_plugin_catalogue(package_with(R"(,"artifact":null,"reason":null,"icon":null)",
                                                  R"(,"recommendedVersion":null,"manifest":null)"));
  ASSERT_TRUE(nulls.has_value()) << nulls.error();
  EXPECT_FALSE(nulls->packages[0].recommended_version.has_value());
  EXPECT_FALSE(nulls->packages[0].versions[0].artifact.has_value());
}

// nested(3) gives [[[]]].
std::string nested(int levels) {
  std::string open(static_cast<std::size_t>(levels), '['), close(static_cast<std::size_t>(levels), ']');
  return open + close;
}

// Puts the count in as text, so spellings such as 3.0 or 1e3 reach the reader unchanged. It
// replaces the first 3 in the body, which is the download count as long as package_with has no 3
// before it.
std::string with_download_count(const std::string& count) {
  std::string body = package_with("");
  return body.replace(body.find("3"), 1, count);
}

TEST(RegistryWire, BodiesThatAreRefused) {
  struct Case {
    const char* name;
    std::string body;
    // False sends the body to the icon set reader, the one that reads preview and iconCount.
    bool plugins = true;
  };
  // Each body breaks one rule. 9223372036854775808 is 2^63, one more than a signed 64-bit integer
  // holds. The manifest with 125 brackets sits inside three outer levels, which makes 128, one
  // beyond the deepest body accepted at the end of this test.
  const std::vector<Case> cases = {
      {"empty object", "{}"},
      {"trailing text", R"({"packages":[]} x)"},
      {"packages not an array", R"({"packages":{}})"},
      {"packages twice", R"({"packages":[],"packages":[]})"},
      {"download count as float", with_download_count("3.0")},
      {"download count with exponent", with_download_count("1e3")},
      {"download count too large", with_download_count("9223372036854775808")},
      {"name missing", R"({"packages":[{"downloadCount":1,"versions":[]}]})"},
      {"name null", R"({"packages":[{"name":null,"downloadCount":1,"versions":[]}]})"},
      {"name twice", R"({"packages":[{"name":"a","name":"a","downloadCount":1,"versions":[]}]})"},
      {"status missing", R"({"packages":[{"name":"a","downloadCount":1,"versions":[{"version":"1"}]}]})"},
      {"icon twice", package_with(R"(,"icon":"a","icon":"b")")},
      {"icon not a string", package_with(R"(,"icon":1)")},
      {"preview null", package_with(R"(,"preview":null)"), false},
      {"icon count float", package_with(R"(,"iconCount":2.0)"), false},
      {"artifact without checksum", package_with(R"(,"artifact":{"objectKey":"k","size":1,"sourceCommit":"c","publishedAt":"t"})")},
      {"artifact size float", package_with(R"(,"artifact":{"objectKey":"k","checksum":"c","size":1.5,"sourceCommit":"c","publishedAt":"t"})")},
      {"manifest nested too deep", package_with("", R"(,"manifest":)" + nested(125))},
  };
  for (const auto& c : cases) {
    // Only the refusal is checked, not the wording of the error, so messages can change freely.
    const bool read = c.plugins ? read_plugin_catalogue(c.body).has_value() : read_iconset_catalogue(c.body).has_value();
    EXPECT_FALSE(read) << c.name;
  }
  // 127 levels in all (catalogue, packages, package and 124 in the manifest) are still read.
  EXPECT_TRUE(read_plugin_catalogue(package_with("", R"(,"manifest":)" + nested(124))).has_value());
}

}  // namespace
}  // namespace korvel::packages::registry
