/*
 * Checks the iconset rules from the smallest unit upwards: a file name, the content of an SVG, an
 * icons/ folder, a link source folder and a staged package. Failures are compared by their exact
 * text, so the tests also fix which rule is reported when several could apply. The folder tests
 * build a "set" directory in a temporary tree and often change it step by step, so a file that
 * broke one rule is removed before the next rule is tried.
 */
#include "packages/iconset/validation.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "packages/fixtures.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::packages::iconset {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

const std::string path_svg = R"(<svg xmlns="http://www.w3.org/2000/svg"><path d="M0 0"/></svg>)";
// The eight signature bytes of a PNG followed by four more, 12 bytes in all. That is enough to
// pass as a PNG here, so the image itself need not decode.
const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "data";

// Folds success and failure into one string, so that a table can hold "ok" or the expected message
// in the same field.
std::string result_of(const Check& check) { return check ? "ok" : check.error(); }

TEST(IconNames, FollowTheKebabCaseRuleWithALowerCaseExtension) {
  for (const auto* name : {"home.svg", "arrow-left.png", "a1-b2-c3.webp", "x.jpeg", "9.gif"}) {
    EXPECT_TRUE(icon_stem(name)) << name;
  }
  // The stem is made of groups of lower-case letters or digits joined by single hyphens, which
  // rules out capitals, underscores, double or outer hyphens, further dots and an empty stem. The
  // extension must be lower case, unlike in the catalog's listing, which accepts LOGO.SVG.
  for (const auto* name : {"Home.svg", "home.SVG", "arrow_left.png", "arrow--left.png", "-home.png", "home-.png",
                           "home", ".svg", "home.tiff", "icon.bmp", "a.b.c", "a.b.jpg"}) {
    EXPECT_FALSE(icon_stem(name)) << name;
  }
}

struct SvgCase {
  std::string content;
  std::string result;
};

TEST(SvgRules, RefuseActiveContentAndOutsideReferences) {
  // The order of rules shows in the rows: invalid UTF-8 is reported before anything else, and a
  // script element before a javascript: URL. Matching ignores case, and a refused reference is
  // quoted in lower case, so Other.svg#a comes back as other.svg#a. An event handler counts when
  // whitespace precedes it, which a hyphen, the start of the text or a vertical tab does not
  // provide. Spaces and quotes around a reference are dropped before the test for '#', and an
  // empty reference is refused.
  const std::vector<SvgCase> cases{
      {path_svg, "ok"},
      {"\xff<svg>", "is not a UTF-8 SVG"},
      {"<html></html>", "is not an SVG image"},
      {"<SVG><SCRIPT>x</SCRIPT></SVG>", "contains a <script> element"},
      {"<svg><script/><a href='javascript:x'/></svg>", "contains a <script> element"},
      {"<svg><foreignObject/></svg>", "contains a <foreignObject> element"},
      {"<!DOCTYPE svg><svg/>", "contains a DOCTYPE declaration"},
      {"<svg><!ENTITY x 'y'></svg>", "contains an entity declaration"},
      {"<svg><a href=\"JavaScript:alert(1)\"/></svg>", "contains a javascript: URL"},
      {"<svg onload=\"x\"/>", "contains an event-handler attribute (on\xE2\x80\xA6=)"},
      {"<svg\n\tONCLICK \t= 'x'/>", "contains an event-handler attribute (on\xE2\x80\xA6=)"},
      {"<svg data-onload=\"x\"/>", "ok"},
      {"onload=1<svg/>", "ok"},
      {"<svg\vonload=1/>", "ok"},
      {"<svg><use href=\"#a\"/><use xlink:href = ' #b '/><rect fill=\"url( '#grad' )\"/></svg>", "ok"},
      {"<svg><use xlink:href=\"Other.svg#a\"/></svg>",
       "references 'other.svg#a' outside itself; only in-document references ('#id') are allowed"},
      {"<svg><rect fill=\"url(https://x.test/a.png)\"/></svg>",
       "references 'https://x.test/a.png' outside itself; only in-document references ('#id') are allowed"},
      {"<svg><a href=\"\"/></svg>", "references '' outside itself; only in-document references ('#id') are allowed"},
      {"<svg><rect fill=\"url()\"/></svg>", "references '' outside itself; only in-document references ('#id') are allowed"},
      {"<svg><a href=\"#unclosed/></svg>", "ok"},
  };
  for (const auto& c : cases) {
    auto checked = check_svg(c.content);
    EXPECT_EQ(checked ? std::string("ok") : checked.error(), c.result) << c.content;
  }
}

class IconsetFolders : public ::testing::Test {
 protected:
  fs::path icons() const { return dir / "set" / "icons"; }
  void icon(const std::string& name, const std::string& content) { write_file(icons() / name, content); }

  test::TempDir dir;
};

// Each row is one folder. Formats are told by their leading bytes, not by the extension: a PNG
// named photo.jpg fails, two bytes are too short for the three-byte JPEG signature, and
// "RIFF1234WEB" is one byte short of the 12 a WEBP needs. Of two icons sharing a stem, the later
// name is reported. The PNG of exactly max_icon_bytes passes and one byte more fails. Dot files
// are skipped, so a folder with nothing else holds no icons.
TEST_F(IconsetFolders, ValidationStopsAtTheFirstFailingRule) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    std::string result;
  };
  const std::vector<Case> cases{
      {{{"home.svg", path_svg}, {"arrow-left.png", png}, {"photo.jpg", "\xFF\xD8\xFFx"}, {"anim.gif", "GIF89a"},
        {"pic.webp", "RIFF1234WEBP"}, {".DS_Store", "x"}},
       "ok"},
      {{{"Home.svg", path_svg}}, "'icons/Home.svg' is not a kebab-case icon name with a supported extension"},
      {{{"home.png", png}, {"home.svg", path_svg}}, "'icons/home.svg' shares its name with another icon"},
      {{{"photo.jpg", png}}, "'icons/photo.jpg' is not a JPG image"},
      {{{"tiny.jpeg", "\xFF\xD8"}}, "'icons/tiny.jpeg' is not a JPEG image"},
      {{{"short.webp", "RIFF1234WEB"}}, "'icons/short.webp' is not a WEBP image"},
      {{{"bad.svg", "<svg onclick=1/>"}}, "'icons/bad.svg' contains an event-handler attribute (on\xE2\x80\xA6=)"},
      {{{"exact.png", png + std::string(max_icon_bytes - png.size(), 'x')}}, "ok"},
      {{{"over.png", png + std::string(max_icon_bytes - png.size() + 1, 'x')}}, "'icons/over.png' is larger than 512 KB"},
      {{{".hidden.svg", path_svg}}, "the iconset holds no icons"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Clears the previous row's icons, which would otherwise be validated along with this one's.
    // On the first pass there is nothing to remove, which is not an error.
    fs::remove_all(dir / "set");
    fs::create_directories(icons());
    for (const auto& [name, content] : cases[i].files) icon(name, content);
    EXPECT_EQ(result_of(validate_iconset(icons(), 0, true)), cases[i].result) << "case " << i;
  }
}

TEST_F(IconsetFolders, TheFolderMustBeFlatAndPresent) {
  EXPECT_EQ(result_of(validate_iconset(icons(), 0, true)), "the iconset has no icons/ folder");
  // The directory bears a valid icon name, so it is refused for not being a file.
  fs::create_directories(icons() / "sub.svg");
  EXPECT_EQ(result_of(validate_iconset(icons(), 0, true)), "'icons/sub.svg' is not a file; icons/ must be flat");
  fs::remove_all(icons() / "sub.svg");
  write_file(dir / "real.svg", path_svg);
  // The target is a valid SVG, so the link itself is what gets refused.
  fs::create_symlink(dir / "real.svg", icons() / "linked.svg");
  EXPECT_EQ(result_of(validate_iconset(icons(), 0, true)), "'icons/linked.svg' is not a file; icons/ must be flat");
}

TEST_F(IconsetFolders, CountAndTotalLimitsAreTestedAfterEveryIcon) {
  for (std::uint64_t i = 0; i < max_icon_count; ++i) icon(fmt::format("i{}.svg", i), path_svg);
  EXPECT_EQ(result_of(validate_iconset(icons(), 0, true)), "ok");
  icon("one-more.svg", path_svg);
  EXPECT_EQ(result_of(validate_iconset(icons(), 0, true)), "the iconset holds more than 5000 icons");
  // Back to the permitted count, or the size checks below would meet the count error instead.
  fs::remove(icons() / "one-more.svg");
  // The second argument counts as bytes already used, so the limit is reached without writing 20
  // MB. Each icon is 62 bytes, 310,000 for 5000 of them; with the remainder passed in, the sum is
  // exactly the limit and passes, and one byte more fails.
  const std::uint64_t total = max_icon_count * path_svg.size();
  EXPECT_EQ(result_of(validate_iconset(icons(), max_iconset_bytes - total, true)), "ok");
  EXPECT_EQ(result_of(validate_iconset(icons(), max_iconset_bytes - total + 1, true)), "the iconset is larger than 20 MB");
}

TEST_F(IconsetFolders, ALinkSourceFolderNeedsAManifestNamingTheIconset) {
  const fs::path source = dir / "set";
  icon("home.svg", path_svg);
  // The same folder is checked after each repair, so the messages appear in the order of the
  // rules: folder, manifest file, JSON, type, then name.
  const auto check = [&](std::string_view id) { return result_of(check_iconset_folder(source, id)); };
  EXPECT_EQ(result_of(check_iconset_folder(dir / "none", "set")), "iconset source folder does not exist: " + (dir / "none").string());
  EXPECT_EQ(check("set"), "cannot read " + (source / "manifest.json").string() + ": No such file or directory");
  write_file(source / "manifest.json", "{");
  EXPECT_EQ(check("set"), "invalid manifest.json: EOF while parsing an object at line 1 column 2");
  // Valid JSON that is not an object is reported as lacking the type, not as a parse error.
  write_file(source / "manifest.json", R"(["iconset"])");
  EXPECT_EQ(check("set"), "manifest.json does not declare type \"iconset\"");
  // A missing name is treated as empty and so fails the comparison with the id.
  write_file(source / "manifest.json", R"({"type":"iconset"})");
  EXPECT_EQ(check("set"), "manifest name '' does not match package id 'set'");
  write_file(source / "manifest.json", R"({"type":"iconset","name":"other"})");
  EXPECT_EQ(check("set"), "manifest name 'other' does not match package id 'set'");
  write_file(source / "manifest.json", R"({"type":"iconset","name":"set"})");
  icon(".DS_Store", "x");
  EXPECT_EQ(check("set"), "ok");
}

TEST_F(IconsetFolders, AStagedPackageHoldsOnlyItsKnownFilesWhoseSizesCount) {
  const fs::path staged = dir / "set";
  icon("home.svg", path_svg);
  // An empty object is enough: this check does not look at the manifest's type or name, unlike the
  // one for link sources.
  write_file(staged / "manifest.json", "{}");
  write_file(staged / "README.md", "r");
  write_file(staged / "CHANGELOG.md", "c");
  write_file(staged / "LICENSE.txt", "l");
  EXPECT_EQ(result_of(validate_staged(staged)), "ok");
  // The README alone fills the limit exactly, so it is the bytes of the other files that push the
  // package over.
  write_file(staged / "README.md", std::string(max_iconset_bytes, 'r'));
  EXPECT_EQ(result_of(validate_staged(staged)), "the iconset is larger than 20 MB");
  fs::remove(staged / "README.md");
  // A staged package is held to a stricter rule than a link source, where this same file is
  // ignored.
  icon(".DS_Store", "x");
  EXPECT_EQ(result_of(validate_staged(staged)), "'icons/.DS_Store' is not a kebab-case icon name with a supported extension");
  fs::remove(icons() / ".DS_Store");
  // The known names are case-sensitive: README.md belongs, readme.md does not.
  for (const auto* stray : {"readme.md", ".hidden"}) {
    write_file(staged / stray, "x");
    EXPECT_EQ(result_of(validate_staged(staged)), fmt::format("'{}' does not belong in an iconset", stray));
    fs::remove(staged / stray);
  }
  // A link to a directory at the top level is refused by name like a stray file, even though it
  // leads to the package's own icons.
  fs::create_directory_symlink(icons(), staged / "more");
  EXPECT_EQ(result_of(validate_staged(staged)), "'more' does not belong in an iconset");
}

}  // namespace
}  // namespace korvel::packages::iconset
