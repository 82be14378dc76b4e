/*
 * Drives handle_icon_request and the icon_protocol responder with a catalog held in a map and
 * small real files in a temporary folder. A request path goes in, the catalog notes the question
 * it was asked as "iconset|icon", and the tests compare status, headers, body, log events and that
 * record. Most tests call the handler directly; the last goes through the responder, with a pool
 * of its own and a catalog that appears between two requests.
 */
#include "desktop/icon_protocol.hpp"

#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "support/log/capture.hpp"
#include "test_support/async_run.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::desktop {
namespace {

namespace fs = std::filesystem;

// Resolves the icons it was given; records every question.
class FakeCatalog final : public domain::IconsetCatalog {
 public:
  domain::Result<std::vector<domain::CatalogIconset>> iconsets() const override { return {}; }
  domain::Result<std::optional<domain::CatalogIconset>> icons(std::string_view) const override {
    return std::nullopt;
  }
  // The question is recorded before the failure flag or the map is looked at, so a failed or
  // unknown icon leaves its trace too. An unknown icon is a success holding nullopt, not an error,
  // which is what separates a 404 from a 500.
  domain::Result<std::optional<fs::path>> icon_path(std::string_view iconset, std::string_view icon) const override {
    std::lock_guard lock(mutex);
    asked.emplace_back(std::string(iconset) + "|" + std::string(icon));
    thread = std::this_thread::get_id();
    if (failure) return std::unexpected(domain::DomainError::infrastructure(std::string("catalog broken")));
    const auto found = files.find(std::string(iconset) + "|" + std::string(icon));
    if (found == files.end()) return std::nullopt;
    return found->second;
  }
  domain::Result<std::vector<domain::DevelopmentLinkView>> development_links() const override {
    return std::vector<domain::DevelopmentLinkView>{};
  }
  domain::Result<domain::DevelopmentLinkView> link(domain::IconsetLinkRecord) override {
    return std::unexpected(domain::DomainError::infrastructure(std::string("no links here")));
  }
  domain::Result<domain::DevelopmentLinkView> unlink(std::string_view) override {
    return std::unexpected(domain::DomainError::infrastructure(std::string("no links here")));
  }

  std::map<std::string, fs::path> files;
  bool failure = false;
  // Mutable because icon_path is const yet records. It covers calls made on a pool thread; the
  // tests touch these fields directly, without the lock, only while no request is running.
  mutable std::mutex mutex;
  mutable std::vector<std::string> asked;
  mutable std::thread::id thread;
};

class IconProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"home.SVG", "a.png", "a.PNG", "a.JPEG", "a.txt", "noext"}) {
      std::ofstream(dir_ / name) << "bytes of " << name;
    }
    // Two entries resolve to something that cannot be read as a file: gone.png was never written,
    // and folder.png is the temporary folder itself. The space in "my set" is there for a
    // percent-encoded path.
    catalog_->files = {
        {"arrows|home.SVG", dir_ / "home.SVG"}, {"arrows|a.png", dir_ / "a.png"},
        {"my set|a.png", dir_ / "a.png"},       {"arrows|a.PNG", dir_ / "a.PNG"},
        {"arrows|a.JPEG", dir_ / "a.JPEG"},     {"arrows|a.txt", dir_ / "a.txt"},
        {"arrows|noext", dir_ / "noext"},       {"arrows|gone.png", dir_ / "gone.png"},
        {"arrows|folder.png", dir_.path()},
    };
  }

  test::TempDir dir_;
  std::shared_ptr<FakeCatalog> catalog_ = std::make_shared<FakeCatalog>();
};

TEST_F(IconProtocolTest, AnIconIsServedWithItsTypeAndTheFixedHeadersInOrder) {
  const IconResponse answer = handle_icon_request("/arrows/icons/home.SVG", *catalog_);
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, "bytes of home.SVG");
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "image/svg+xml"},
      {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox"},
      {"X-Content-Type-Options", "nosniff"},
      {"Access-Control-Allow-Origin", "*"},
      {"Cache-Control", "no-store"},
  };
  // Comparing whole vectors also checks order and count, so a header that is added or moved fails
  // here.
  EXPECT_EQ(answer.headers, headers);
}

TEST_F(IconProtocolTest, PathsAreDecodedAndSplitBeforeTheCatalogIsAsked) {
  struct Case {
    const char* path;
    unsigned status;
    const char* content_type;  // of a 200
    const char* asked;         // what the catalog was asked, "" for nothing
  };
  // Decoding comes before splitting, so "arrows%2Ficons%2Fa.png" turns into arrows/icons/a.png and
  // is served. By the same rule "..%2F..%2Fstore.json" yields extra segments and gets a 404
  // without a question to the catalog. Only unknown.png gets its 404 from the catalog's answer.
  const Case cases[] = {
      {"///arrows/icons/a.png", 200, "image/png", "arrows|a.png"},
      {"my%20set/icons/a.png", 200, "image/png", "my set|a.png"},
      {"arrows%2Ficons%2Fa.png", 200, "image/png", "arrows|a.png"},
      {"arrows/icons/a.PNG", 200, "image/png", "arrows|a.PNG"},
      {"arrows/icons/a.JPEG", 200, "image/jpeg", "arrows|a.JPEG"},
      {"arrows/icons/a.txt", 200, "application/octet-stream", "arrows|a.txt"},
      {"arrows/icons/noext", 200, "application/octet-stream", "arrows|noext"},
      {"arrows/a.png", 404, "", ""},
      {"%ff/icons/a.png", 404, "", ""},
      {"arrows/icons/..%2F..%2Fstore.json", 404, "", ""},
      {"arrows/icons/sub/a.png", 404, "", ""},
      {"arrows/icons/..", 404, "", ""},
      {"arrows/icons/", 404, "", ""},
      {"arrows/icons/a%00.png", 404, "", ""},
      {"arrows/icons/unknown.png", 404, "", "arrows|unknown.png"},
  };
  support::log::ScopedCapture capture;
  for (const Case& c : cases) {
    catalog_->asked.clear();
    const IconResponse answer = handle_icon_request(c.path, *catalog_);
    EXPECT_EQ(answer.status, c.status) << c.path;
    if (c.status == 200) {
      // Must hold before front() is called on the next line; the content type is expected as the
      // first header.
      ASSERT_FALSE(answer.headers.empty());
      EXPECT_EQ(answer.headers.front().second, c.content_type) << c.path;
    } else {
      EXPECT_TRUE(answer.headers.empty()) << c.path;
      EXPECT_TRUE(answer.body.empty()) << c.path;
    }
    // An empty string in the table means that no question was asked, so it becomes an empty list
    // rather than a list with one empty entry.
    const std::vector<std::string> asked = *c.asked ? std::vector<std::string>{c.asked} : std::vector<std::string>{};
    EXPECT_EQ(catalog_->asked, asked) << c.path;
  }
  // Covers the whole table: a malformed path or an unknown icon is an ordinary answer and logs
  // nothing.
  EXPECT_TRUE(capture.events().empty());
}

TEST_F(IconProtocolTest, CatalogAndFileFailuresAreLoggedAndAnsweredWithAStatus) {
  support::log::ScopedCapture capture;
  // The catalog finds both paths and reading them fails. The caller sees the same 404 as for an
  // unknown icon, so the warning is what tells the cases apart.
  for (const char* path : {"arrows/icons/gone.png", "arrows/icons/folder.png"}) {
    EXPECT_EQ(handle_icon_request(path, *catalog_).status, 404u) << path;
  }
  const auto unreadable = capture.find("Failed to read an icon", "desktop_lib::icon_protocol");
  ASSERT_EQ(unreadable.size(), 2u);
  EXPECT_EQ(unreadable[0].level, support::log::Level::warn);
  EXPECT_EQ(unreadable[0].field("path"), (dir_ / "gone.png").string());
  EXPECT_TRUE(unreadable[0].field("error").has_value());

  catalog_->failure = true;
  // a.png is a known, readable file, so the 500 can come only from the failure flag.
  EXPECT_EQ(handle_icon_request("arrows/icons/a.png", *catalog_).status, 500u);
  const auto failed = capture.find("Failed to resolve an icon", "desktop_lib::icon_protocol");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, support::log::Level::error);
  EXPECT_EQ(failed[0].field("error"), domain::DomainError::infrastructure(std::string("catalog broken")).to_string());
}

TEST_F(IconProtocolTest, TheSchemeAnswers503BeforeSetUpAndRunsOnTheBlockingPool) {
  boost::asio::thread_pool blocking(1);
  // With one thread in the pool, the id taken here stands for whatever runs on the pool later, and
  // can be compared with the thread the catalog was asked on.
  const std::thread::id pool_thread =
      boost::asio::post(blocking, boost::asio::use_future([] { return std::this_thread::get_id(); })).get();

  std::shared_ptr<const domain::IconsetCatalog> available;
  std::mutex mutex;
  // The responder is built once and asks for the catalog through this callback: it gets null for
  // the early request, hence the 503, and the catalog for the later one. The lock is needed
  // because the callback may run on another thread than the test's.
  auto responder = icon_protocol(blocking.get_executor(), [&] {
    std::lock_guard lock(mutex);
    return available;
  });
  const IconResponse early = test_support::run_async(responder("/arrows/icons/a.png"));
  EXPECT_EQ(early.status, 503u);
  EXPECT_TRUE(early.headers.empty());
  EXPECT_TRUE(early.body.empty());

  {
    std::lock_guard lock(mutex);
    available = catalog_;
  }
  const IconResponse later = test_support::run_async(responder("/arrows/icons/a.png"));
  EXPECT_EQ(later.status, 200u);
  EXPECT_EQ(later.body, "bytes of a.png");
  EXPECT_EQ(catalog_->thread, pool_thread);
  blocking.join();
}

}  // namespace
}  // namespace korvel::desktop
