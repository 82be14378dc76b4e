/*
 * Checks the files embedded in the program and the application context built around them. Most
 * tests use a table made from the fixture folder and compare it with the files on disk or with
 * fixed hashes. One reads the program's own table, whose content varies with the build, and so
 * works out the expected hashes from the table itself. Scripts are tied to a page by their SHA-256
 * hashes, which must come in the key order of the files.
 */
#include "desktop/context/application_context.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace korvel::desktop::context {

// Made by the embedding step from tests/fixtures/frontend.
EmbeddedAssetTable fixture_asset_table();

namespace {

std::string fixture_file(const std::string& relative) {
  // `relative` is a table key and brings its own leading slash. Binary mode keeps the bytes as
  // stored, and a file that cannot be opened reads as an empty string.
  std::ifstream in(std::string(KORVEL_FIXTURES_DIR) + "/frontend" + relative, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string sha256_source(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  // The 32 digest bytes become 44 base64 characters, and EVP_EncodeBlock adds a terminating zero
  // that `length` leaves out, so 45 of the 64 bytes are used.
  unsigned char encoded[64] = {};
  const int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  // The single quotes are part of a hash source in a content security policy, so they belong to
  // the compared text.
  return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length)) + "'";
}

TEST(EmbeddedAssets, EveryFileIsStoredCompressedUnderItsKeyInKeyOrder) {
  const EmbeddedAssetTable table = fixture_asset_table();
  std::vector<std::string> keys;
  for (const EmbeddedAsset& asset : table.list()) keys.emplace_back(asset.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"/assets/a.js", "/assets/b.js", "/assets/fonts/subset.woff2",
                                            "/assets/style.css", "/index.html"}));
  for (const std::string& key : keys) {
    const std::optional<std::string> bytes = table.get(key);
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(*bytes, fixture_file(key)) << key;
  }
  // Random bytes do not compress: the entry is larger than the file and still served whole.
  const auto font = std::find_if(table.list().begin(), table.list().end(),
                                 [](const EmbeddedAsset& a) { return a.key == "/assets/fonts/subset.woff2"; });
  EXPECT_GT(font->compressed.size(), font->size);
  // The page itself compresses.
  EXPECT_LT(table.list().back().compressed.size(), table.list().back().size);
}

TEST(EmbeddedAssets, UnknownKeysYieldNothing) {
  const EmbeddedAssetTable table = fixture_asset_table();
  // Only whole keys match: a missing leading slash is not added, `/` does not lead to the index
  // page, and neither a prefix such as `/assets/a.j` nor a key with a slash too many finds
  // anything.
  for (const char* key : {"/favicon.ico", "index.html", "/", "", "/assets", "/assets/a.j", "/index.html/"}) {
    EXPECT_EQ(table.get(key), std::nullopt) << key;
  }
}

TEST(EmbeddedAssets, EveryPageGetsOneScriptHashPerScriptInKeyOrder) {
  const EmbeddedAssetTable table = fixture_asset_table();
  const std::vector<std::string> expected = {"'sha256-J7NODctwd1t9znAcX/duW4AaVjRsVfHuYvL1QPg3aQ0='",
                                             "'sha256-wHT/WBaVtyJ9TMkMsYghER+cBSQcFPFtCe1FmHEzzDc='"};
  // `/other.html` is not in the table and still gets both hashes, so they do not depend on the
  // page asked for.
  for (const char* page : {"/index.html", "/other.html"}) {
    std::vector<std::string> texts;
    for (const ContentSecurityHash& hash : table.csp_hashes(page)) {
      EXPECT_EQ(hash.kind, ContentSecurityHash::Kind::script);
      texts.emplace_back(hash.text);
    }
    EXPECT_EQ(texts, expected) << page;
  }
}

TEST(EmbeddedAssets, TheProgramsTableHoldsAPageThatRevealsTheWindow) {
  const EmbeddedAssetTable table = embedded_asset_table();
  const std::optional<std::string> page = table.get("/index.html");
  ASSERT_TRUE(page);
  // Until the front-end is built, the page in its place shows the version.
  if (page->find("not part of this build") != std::string::npos) {
    EXPECT_NE(page->find("Version 0.9.0"), std::string::npos);
  }
  // Each script of the table is covered by its hash.
  std::vector<std::string> scripts;
  std::string all_scripts;
  for (const EmbeddedAsset& asset : table.list()) {
    if (!asset.key.ends_with(".js")) continue;
    const std::optional<std::string> bytes = table.get(asset.key);
    ASSERT_TRUE(bytes);
    // Gathered in list order, so the comparison below checks the order of the hashes as well as
    // their values.
    scripts.push_back(sha256_source(*bytes));
    all_scripts += *bytes;
  }
  std::vector<std::string> hashes;
  for (const ContentSecurityHash& hash : table.csp_hashes("/index.html")) hashes.emplace_back(hash.text);
  EXPECT_EQ(hashes, scripts);
  // The shell context creates the main window hidden, so some script has to name the command that
  // reveals it.
  EXPECT_NE(all_scripts.find("reveal_main_window"), std::string::npos);
}

TEST(ApplicationContextTest, CarriesTheIdentityTheHiddenMainWindowAndTheIcon) {
  const ApplicationContext context = build_shell_context(fixture_asset_table());
  EXPECT_EQ(context.configuration.product_name, "Korvel");
  EXPECT_EQ(context.package_information.name, context.configuration.product_name);
  EXPECT_EQ(context.configuration.version, "0.9.0");
  EXPECT_EQ(context.package_information.version, (SemanticVersion{0, 9, 0}));
  ASSERT_EQ(context.configuration.windows.size(), 1u);
  const WindowConfig& window = context.configuration.windows.front();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "Korvel");
  EXPECT_FALSE(window.visible);
  EXPECT_FALSE(window.drag_drop_enabled);
  EXPECT_EQ(window.min_width, window.width);
  EXPECT_EQ(window.min_height, window.height);
  EXPECT_EQ(context.tray_icon, std::nullopt);
  EXPECT_EQ(context.application_icon_file, std::nullopt);
  ASSERT_TRUE(context.default_window_icon);
  EXPECT_EQ(context.default_window_icon->width, 32u);
  // A row of 32 pixels at 4 bytes each takes 128 bytes, so 4096 bytes make 32 rows.
  EXPECT_EQ(context.default_window_icon->rgba.size(), 4096u);
  // The context serves the table it was given.
  EXPECT_EQ(context.assets.get("/index.html"), fixture_file("/index.html"));
}

}  // namespace
}  // namespace korvel::desktop::context
