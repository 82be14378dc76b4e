/*
 * Checks the two stores that keep development links for plugins and for iconsets. Both lists sit
 * in one settings record, so a save has to read the record, replace its own list and write the
 * whole back. The tests run the stores on an in-memory settings object and check that the other
 * list survives, that write errors reach the caller and that two saves at once do not undo each
 * other.
 */
#include "application/services/plugin_link_store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace korvel::application::services {
namespace {

using domain::DevelopmentLinksRecord;
using domain::IconsetDevelopmentLinkRecord;
using domain::JsonValue;
using domain::PluginDevelopmentLinkRecord;

// The record kept in memory. With `slow_reads` the first read waits (briefly) for a second read to
// start before it answers, which only an unguarded read-modify-write lets happen.
class MemorySettings final : public domain::SettingsStore {
 public:
  std::optional<DevelopmentLinksRecord> read_development_links() const override {
    std::unique_lock lock(mutex_);
    // Copied before the wait, so two overlapping readers would both hold the old record and the
    // later write would drop the list saved by the other.
    auto read = stored;
    ++reads_;
    changed_.notify_all();
    // Waiting releases the mutex, which lets a second read in. When the updates are properly
    // serialised none can come, and the wait just ends after 100 ms.
    if (slow_reads) changed_.wait_for(lock, std::chrono::milliseconds(100), [this] { return reads_ > 1; });
    return read;
  }
  domain::Result<void> write_development_links(DevelopmentLinksRecord record) override {
    std::lock_guard lock(mutex_);
    // Checked before the record is moved in, so a failed write leaves the stored one as it was.
    if (fail_writes) return std::unexpected(domain::DomainError::infrastructure(std::string("store.json read-only")));
    stored = std::move(record);
    return {};
  }
  std::optional<domain::AnalyticsRecord> read_analytics() const override { return std::nullopt; }
  domain::Result<void> store_analytics(domain::AnalyticsRecord) override { return {}; }

  // Tests access this directly, without the mutex, so no other thread may be using the settings at
  // that time.
  std::optional<DevelopmentLinksRecord> stored;
  bool fail_writes = false;
  bool slow_reads = false;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable int reads_ = 0;
};

const PluginDevelopmentLinkRecord deck{"com.example.deck", "/src/deck", "/src/deck/dist"};
const PluginDevelopmentLinkRecord lights{"com.example.lights", "/src/lights", "/src/lights/out"};
// Iconset links are kept as raw JSON, which is why a record can also hold entries that do not read
// as a link.
const IconsetDevelopmentLinkRecord glyphs{JsonValue{{"packageId", "glyphs"}, {"sourcePath", "/src/glyphs"}}};

class PluginLinks : public ::testing::Test {
 protected:
  std::shared_ptr<MemorySettings> settings = std::make_shared<MemorySettings>();
  SettingsPluginLinkStore links{settings};
};

TEST_F(PluginLinks, NothingStoredLoadsEmptyAndSavesWithNoIconsets) {
  EXPECT_TRUE(links.load().empty());
  ASSERT_TRUE(links.save({deck}));
  EXPECT_EQ(settings->stored, (DevelopmentLinksRecord{{deck}, {}}));
  EXPECT_EQ(links.load(), std::vector{deck});
}

TEST_F(PluginLinks, SavingReplacesOnlyThePluginList) {
  settings->stored = DevelopmentLinksRecord{{deck}, {glyphs}};
  ASSERT_TRUE(links.save({lights, deck}));
  EXPECT_EQ(settings->stored, (DevelopmentLinksRecord{{lights, deck}, {glyphs}}));
  EXPECT_EQ(links.load(), (std::vector{lights, deck}));
  // Saving an empty list clears the plugin links but keeps the record and its iconsets.
  ASSERT_TRUE(links.save({}));
  EXPECT_EQ(settings->stored, (DevelopmentLinksRecord{{}, {glyphs}}));
}

TEST_F(PluginLinks, AFailedWriteIsReturned) {
  settings->stored = DevelopmentLinksRecord{{deck}, {}};
  settings->fail_writes = true;
  EXPECT_EQ(links.save({lights}).error().to_string(), "Infrastructure error: store.json read-only");
  EXPECT_EQ(links.load(), std::vector{deck});
}

TEST_F(PluginLinks, APluginAndAnIconsetSaveAtOnceKeepBothLists) {
  settings->slow_reads = true;
  // Goes through the settings object and not through a store, so the two updates are kept apart
  // only if they share a guard there.
  std::jthread iconsets([this] { EXPECT_TRUE(settings->update_iconset_links({glyphs})); });
  EXPECT_TRUE(links.save({deck}));
  // The thread must be finished before stored is read without the lock; the jthread would
  // otherwise join only at the end of the scope.
  iconsets.join();
  EXPECT_EQ(settings->stored, (DevelopmentLinksRecord{{deck}, {glyphs}}));
}

TEST(IconsetLinks, AreStoredAsObjectsBesideThePluginLinksAndUnreadableOnesAreLeftOut) {
  auto settings = std::make_shared<MemorySettings>();
  SettingsIconsetLinkStore store{settings};
  EXPECT_TRUE(store.load().empty());
  // One readable link, one whose packageId is a number and one that is a plain string. Loading
  // returns just the first.
  settings->stored = DevelopmentLinksRecord{{deck}, {glyphs, IconsetDevelopmentLinkRecord{JsonValue{{"packageId", 5}}},
                                                     IconsetDevelopmentLinkRecord{JsonValue("glyphs")}}};
  EXPECT_EQ(store.load(), (std::vector<domain::IconsetLinkRecord>{{"glyphs", "/src/glyphs"}}));
  // A save replaces the iconset list as a whole, so the two unreadable entries go as well, while
  // the plugin link stays.
  ASSERT_TRUE(store.save({{"icons", "/src/icons"}}));
  EXPECT_EQ(settings->stored,
            (DevelopmentLinksRecord{
                {deck}, {IconsetDevelopmentLinkRecord{JsonValue{{"packageId", "icons"}, {"sourcePath", "/src/icons"}}}}}));
  settings->fail_writes = true;
  EXPECT_EQ(store.save({}).error().to_string(), "Infrastructure error: store.json read-only");
}

}  // namespace
}  // namespace korvel::application::services
