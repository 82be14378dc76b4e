/*
 * Checks how the iconset service lists iconsets and reads their SVG files in parallel. A catalog
 * backed by a temporary folder hands out names and paths, and records which thread asked for which
 * name. From these records the tests tell how the icons were divided among readers and whether the
 * others carried on after a failure. The service filters names by extension, splits them into
 * chunks, reads each chunk on its own thread and returns the icons in catalog order.
 */
#include "application/services/iconset_service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "application/fakes/blocking_runtime.hpp"
#include "support/log/capture.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::application::services {
namespace {

using domain::DomainError;

// One iconset "set" whose icons are files in a temp folder; icon_path writes down which thread asked
// for which name.
class FolderCatalog final : public domain::IconsetCatalog {
 public:
  explicit FolderCatalog(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Lists the name and writes the file. Binary mode keeps the bytes as given, which the icon with
  // invalid text needs; pushing to `names` alone lists an icon that has no file.
  void add(const std::string& name, const std::string& content) {
    names.push_back(name);
    std::ofstream(folder_ / name, std::ios::binary) << content;
  }

  domain::Result<std::vector<domain::CatalogIconset>> iconsets() const override {
    // Fails as soon as `fail_on` is set, whatever its value; `icon_path` instead fails only for
    // the icon named in it.
    if (fail_on) return std::unexpected(DomainError::infrastructure(std::string("no roots")));
    return std::vector<domain::CatalogIconset>{
        {.name = "set", .title = "Set", .icons = names, .version = "1.0.0", .origin = domain::PackageOrigin::Installed},
        {.name = "mine", .title = "mine"}};
  }
  domain::Result<std::optional<domain::CatalogIconset>> icons(std::string_view iconset) const override {
    // An empty optional means an unknown iconset and is not an error of the catalog; turning it
    // into one is up to the service.
    if (iconset != "set") return std::nullopt;
    return domain::CatalogIconset{.name = "set", .title = "Set", .icons = names};
  }
  domain::Result<std::optional<std::filesystem::path>> icon_path(std::string_view,
                                                                 std::string_view icon) const override {
    {
      // Several readers call this at once, so the records are kept under the lock. The block ends
      // before the path is worked out, so the lock is not held longer than needed.
      std::unique_lock lock(mutex_);
      auto& asked = by_thread_[std::this_thread::get_id()];
      asked.emplace_back(icon);
      ++calls_;
      // Keeps each reader alive until all expected readers have arrived, so none can end early and
      // hand its thread id on to the next.
      if (asked.size() == 1 && readers_at_once > 0) {
        ++arrived_;
        arrived_changed_.notify_all();
        // Waiting gives up the lock, which lets the other readers arrive. The time limit makes a
        // run with too few readers fail on its counts instead of hanging.
        arrived_changed_.wait_for(lock, std::chrono::seconds(5), [this] { return arrived_ >= readers_at_once; });
      }
    }
    // Comes after the recording, so failed requests are part of `calls()` too.
    if (fail_on && *fail_on == icon) return std::unexpected(DomainError::infrastructure(std::string("bad name")));
    if (icon.starts_with("unlisted")) return std::nullopt;
    // Does not look whether the file exists, so a listed icon without one fails only when it is
    // read.
    return folder_ / std::string(icon);
  }
  domain::Result<std::vector<domain::DevelopmentLinkView>> development_links() const override {
    return std::vector<domain::DevelopmentLinkView>{};
  }
  domain::Result<domain::DevelopmentLinkView> link(domain::IconsetLinkRecord) override {
    return std::unexpected(DomainError::infrastructure(std::string("not linkable")));
  }
  domain::Result<domain::DevelopmentLinkView> unlink(std::string_view package_id) override {
    return std::unexpected(DomainError::development_link_not_found(std::string(package_id)));
  }

  // How many names each thread that asked got, sorted.
  std::vector<std::size_t> names_per_thread() const {
    std::lock_guard lock(mutex_);
    std::vector<std::size_t> out;
    for (const auto& [thread, asked] : by_thread_) out.push_back(asked.size());
    // The map is ordered by thread id, which says nothing about the chunks; sorting makes the
    // counts comparable.
    std::ranges::sort(out);
    return out;
  }

  std::size_t calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::vector<std::string> names;
  std::optional<std::string> fail_on;
  // How many readers must have arrived before any may go on; zero turns the waiting off. Set it
  // before reading starts, as the readers look at it while they run.
  std::size_t readers_at_once = 0;

 private:
  std::filesystem::path folder_;
  // Mutable, like the records below, because the catalog's reading methods are const.
  mutable std::mutex mutex_;
  mutable std::map<std::thread::id, std::vector<std::string>> by_thread_;
  mutable std::size_t calls_ = 0;
  mutable std::size_t arrived_ = 0;
  mutable std::condition_variable arrived_changed_;
};

class IconsetReading : public ::testing::Test {
 protected:
  domain::Result<std::vector<IconSvgDto>> read(std::string name = "set") {
    return pools.run(service.get_iconset_svgs(std::move(name)));
  }
  static std::vector<std::string> names_of(const std::vector<IconSvgDto>& icons) {
    std::vector<std::string> out;
    for (const auto& icon : icons) out.push_back(icon.name);
    return out;
  }

  // Declaration order matters: the catalog needs the folder, and the service needs the catalog and
  // the pools. Destruction runs in reverse, so the service goes first.
  test::TempDir dir;
  std::shared_ptr<FolderCatalog> catalog = std::make_shared<FolderCatalog>(dir.path());
  test_support::BlockingRuntime pools;
  IconsetService service{catalog, pools.blocking_executor()};
};

TEST(IconsetExtension, OnlyAnSvgExtensionInAnyCaseCounts) {
  // Only what follows the last dot counts, so "a.b.Svg" passes. A name that is nothing but ".svg"
  // has no extension.
  const std::vector<std::pair<const char*, bool>> cases{
      {"icon.svg", true}, {"ICON.SVG", true}, {"a.b.Svg", true}, {"icon.svgz", false},
      {"icon", false},    {".svg", false},    {"icon.png", false}, {"svg", false}, {"icon.", false}};
  for (const auto& [name, expected] : cases) EXPECT_EQ(is_svg_file_name(name), expected) << name;
}

TEST_F(IconsetReading, SpreadsTheIconsEvenlyOverAtMostSixteenThreads) {
  struct Case {
    std::size_t icons;
    std::vector<std::size_t> per_thread;
  };
  // The chunk size is the icon count divided by 16, rounded up. 20 icons give chunks of 2 and so
  // 10 threads; 40 give chunks of 3, which is 13 full chunks and one with a single icon.
  const std::vector<Case> cases{
      {5, std::vector<std::size_t>(5, 1)},
      {16, std::vector<std::size_t>(16, 1)},
      {20, std::vector<std::size_t>(10, 2)},
      {40, [] {
         std::vector<std::size_t> v(13, 3);
         v.insert(v.begin(), 1);
         return v;
       }()},
  };
  for (const auto& c : cases) {
    // A new catalog per case starts its counts from zero.
    FolderCatalog counted(dir.path());
    counted.readers_at_once = c.per_thread.size();
    for (std::size_t i = 0; i < c.icons; ++i) counted.add(fmt::format("i{:02}.svg", i), "<svg/>");
    auto icons = IconsetService::load_svgs_parallel(counted.names, IconsetService::chunk_size(c.icons), counted, "set");
    ASSERT_TRUE(icons);
    EXPECT_EQ(names_of(*icons), counted.names) << c.icons;
    EXPECT_EQ(counted.names_per_thread(), c.per_thread) << c.icons;
  }
  // Never zero, even without icons, so splitting by it always moves forward.
  EXPECT_EQ(IconsetService::chunk_size(0), 1u);
  EXPECT_TRUE(IconsetService::load_svgs_parallel({}, 1, *catalog, "set").value().empty());
}

TEST_F(IconsetReading, KeepsSvgIconsInOrderAndSkipsWhatCannotBeRead) {
  catalog->add("b.svg", "<svg>b</svg>");
  catalog->add("A.SVG", "<svg>A</svg>");
  catalog->add("c.png", "png");
  catalog->add("d.svgz", "z");
  // These two bytes are not valid UTF-8. The explicit length takes both as they are.
  catalog->add("bad.svg", std::string("\xff\xfe", 2));
  catalog->names.push_back("missing.svg");
  // The catalog answers this name with no path. It is skipped silently, unlike the two names
  // above, which each cause a warning.
  catalog->names.push_back("unlisted.svg");
  catalog->add("e.svg", "<svg>e</svg>");

  support::log::ScopedCapture logs;
  auto icons = read();
  ASSERT_TRUE(icons) << icons.error().to_string();
  EXPECT_EQ(*icons, (std::vector<IconSvgDto>{{"b.svg", "<svg>b</svg>"}, {"A.SVG", "<svg>A</svg>"},
                                             {"e.svg", "<svg>e</svg>"}}));
  std::vector<std::string> warnings;
  for (const auto& event : logs.events()) {
    if (event.target == "application::services::iconset_service") warnings.push_back(event.message);
  }
  ASSERT_EQ(warnings.size(), 2u);
  // The readers may log in any order, so sort before comparing; "bad.svg" then precedes
  // "missing.svg".
  std::ranges::sort(warnings);
  EXPECT_TRUE(warnings[0].starts_with((dir / "bad.svg").string() + ": ")) << warnings[0];
  EXPECT_TRUE(warnings[1].starts_with((dir / "missing.svg").string() + ": ")) << warnings[1];
}

TEST_F(IconsetReading, FailuresOfTheCatalog) {
  EXPECT_EQ(read("nope").error(), DomainError::iconset_not_found("nope"));
  EXPECT_EQ(read("nope").error().to_string(), "Iconset not found: nope");

  catalog->add("only.png", "png");
  // An iconset without any SVG is an empty success, not a failure.
  EXPECT_TRUE(read().value().empty());

  for (int i = 0; i < 20; ++i) catalog->add(fmt::format("i{:02}.svg", i), "<svg/>");
  // With chunks of 2, i07 is the second name of its chunk, so its own reader has nothing left to
  // skip and all 20 names are asked for. "only.png" is dropped before the splitting and never
  // reaches `icon_path`.
  catalog->fail_on = "i07.svg";
  EXPECT_EQ(read().error(), DomainError::infrastructure(std::string("bad name")));
  EXPECT_EQ(catalog->calls(), 20u);  // the other readers still ran to the end of their chunks
}

TEST_F(IconsetReading, ListsTheCatalogsIconsetsInOrder) {
  catalog->add("x.svg", "<svg/>");
  auto listed = pools.run(service.list_iconsets());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0], (IconsetDto{.name = "set", .title = "Set", .version = "1.0.0",
                                      .origin = domain::PackageOrigin::Installed, .icons = {IconEntryDto{"x.svg"}}}));
  EXPECT_EQ((*listed)[1].name, "mine");
  // Any value makes the listing fail; no icon of that name is needed.
  catalog->fail_on = "";
  EXPECT_EQ(pools.run(service.list_iconsets()).error(), DomainError::infrastructure(std::string("no roots")));
}

}  // namespace
}  // namespace korvel::application::services
