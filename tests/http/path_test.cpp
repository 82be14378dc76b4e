/*
 * Checks percent decoding and the mapping of a request path to a file below a root directory. The
 * fixture builds a real tree on disk, with a secret file and a second directory beside the root
 * and links leading both inside and out, so a refusal is tested against targets that do exist. The
 * tests then ask through the fixture's own resolver, which reduces an answer to a path or nothing.
 */
#include "http/path.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "test_support/temp_dir.hpp"

namespace korvel::http {
namespace {

namespace fs = std::filesystem;

void write_served_file(const fs::path& path, const std::string& text = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(PercentDecode, DecodesEachEscapeOnceAndKeepsBrokenOnes) {
  // A plus sign stays a plus, as form decoding is not applied. In "%zz%4" the first escape has no
  // hex digits and the second is cut short, so both stay as written.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"a%20b", "a b"},
      {"%2e%2E", ".."},
      {"a%2Fb", "a/b"},
      {"%252e", "%2e"},  // once only
      {"100%", "100%"},
      {"%zz%4", "%zz%4"},
      {"a+b", "a+b"},
      {"%C3%A9", "\xC3\xA9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

class ResolveInside : public ::testing::Test {
 protected:
  void SetUp() override {
    // This first write also creates the root itself, which has to exist before the links below can
    // be placed in it.
    write_served_file(root() / "index.html");
    write_served_file(root() / "css" / "app.css");
    write_served_file(root() / "my file.txt");
    write_served_file(root() / ".hidden");
    write_served_file(dir.path() / "secret.txt");
    fs::create_directories(dir.path() / "elsewhere");
    write_served_file(dir.path() / "elsewhere" / "a.js");
    fs::create_symlink(dir.path() / "secret.txt", root() / "leak.txt");
    fs::create_symlink(root() / "css" / "app.css", root() / "alias.css");
  }
  fs::path root() const { return dir.path() / "root"; }

  std::optional<fs::path> resolve(std::string_view relative, ResolveOptions options = {}) {
    auto resolved = resolve_inside(root(), relative, options);
    if (!resolved) return std::nullopt;
    return resolved->path;
  }

  korvel::test::TempDir dir;
};

TEST_F(ResolveInside, FindsFilesInsideTheRootAndNothingOutside) {
  // Expected paths start from the canonical root because answers have their links resolved, and
  // the temporary directory may itself lie behind a link.
  const fs::path r = fs::canonical(root());
  const std::vector<std::pair<std::string, std::optional<fs::path>>> cases = {
      {"/index.html", r / "index.html"},
      {"/css/app.css", r / "css" / "app.css"},
      {"/css//./app.css", r / "css" / "app.css"},
      {"/my%20file.txt", r / "my file.txt"},
      {"/alias.css", r / "css" / "app.css"},  // a link that stays inside
      {"", r},
      {"/", r},
      {"/missing.txt", std::nullopt},
      {"/../secret.txt", std::nullopt},
      {"/css/../../secret.txt", std::nullopt},
      {"/%2e%2e/secret.txt", std::nullopt},
      {"/css%2F..%2F..%2Fsecret.txt", std::nullopt},  // an encoded slash never separates
      {"/css%5capp.css", std::nullopt},
      {"/a%00b", std::nullopt},
      {"/%FF", std::nullopt},
      {"/leak.txt", std::nullopt},  // a link that leads out
  };
  for (const auto& [relative, expected] : cases) EXPECT_EQ(resolve(relative), expected) << relative;
}

TEST_F(ResolveInside, HidesDotFilesWhenAsked) {
  EXPECT_TRUE(resolve("/.hidden"));
  ResolveOptions options;
  options.hide_dot_files = true;
  EXPECT_FALSE(resolve("/.hidden", options));
  // "%2e" decodes to a dot, so the name has to be judged after decoding.
  EXPECT_FALSE(resolve("/%2ehidden", options));
  EXPECT_TRUE(resolve("/css/app.css", options));
}

TEST_F(ResolveInside, EntriesAsRootsFollowTheirLinkButNotFurther) {
  fs::create_symlink(dir.path() / "elsewhere", root() / "mounted");
  ResolveOptions options;
  options.entries_are_roots = true;
  EXPECT_EQ(resolve("/mounted/a.js", options), fs::canonical(dir.path() / "elsewhere" / "a.js"));
  // Followed by the file system, "mounted/.." is the parent of "elsewhere", where secret.txt
  // really exists; only the resolver's refusal keeps it from being found.
  EXPECT_FALSE(resolve("/mounted/../secret.txt", options));
  EXPECT_FALSE(resolve("/mounted/%2e%2e/secret.txt", options));
  // A link may not lead out of its own entry either, even to a place inside the root.
  fs::create_symlink(root() / "index.html", root() / "css" / "up.html");
  EXPECT_TRUE(resolve("/css/up.html"));
  EXPECT_FALSE(resolve("/css/up.html", options));
  // The bare root names no entry, so there is nothing to take as a root.
  EXPECT_FALSE(resolve("/", options));
  // Without the option the same link leads outside the root and is refused.
  EXPECT_FALSE(resolve("/mounted/a.js"));
}

}  // namespace
}  // namespace korvel::http
