// The background removal of deleted profiles' rows over edits whose removal the test holds: one
// removal at a time, a deletion begun meanwhile taken up by the running one, a stop that ends it
// and starts none until the removal may go on.
#include "application/services/profile_removal.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

namespace korvel::application::services {
namespace {

using domain::Result;

// Each removal waits until the test lets it end, and keeps whether its stop was asked for by then.
class HeldRemovals final : public domain::ProfileEdits {
 public:
  Result<domain::Profile> rename_profile(std::int32_t, std::string) override {
    return std::unexpected(domain::DomainError::infrastructure("not used"));
  }
  Result<bool> begin_profile_deletion(std::int32_t) override { return true; }
  Result<void> finish_begun_deletions(std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    ++running_;
    most_running_ = std::max(most_running_, running_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return let_go_ >= entered_; });
    stopped_.push_back(stop.stop_requested());
    --running_;
    return {};
  }

  // True once `calls` removals have begun.
  bool wait_entered(int calls) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_ >= calls; });
  }
  void let_go(int calls) {
    std::lock_guard lock(mutex_);
    let_go_ = calls;
    changed_.notify_all();
  }
  // Read once the pool has joined.
  std::vector<bool> stopped() const { return stopped_; }
  int most_running() const { return most_running_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  int let_go_ = 0;
  int running_ = 0;
  int most_running_ = 0;
  std::vector<bool> stopped_;
};

class BackgroundRemoval : public ::testing::Test {
 protected:
  boost::asio::thread_pool pool{4};
  std::shared_ptr<HeldRemovals> edits = std::make_shared<HeldRemovals>();
  std::shared_ptr<ProfileRemoval> removal = ProfileRemoval::create(edits, pool.get_executor());
};

TEST_F(BackgroundRemoval, DeletionsBegunWhileItRunsAreTakenUpByTheRunningRemoval) {
  removal->start();
  ASSERT_TRUE(edits->wait_entered(1));
  removal->start();
  removal->start();
  edits->let_go(1);
  ASSERT_TRUE(edits->wait_entered(2));
  edits->let_go(2);
  pool.join();
  // The two asked for meanwhile came to one more round of the same job.
  EXPECT_EQ(edits->stopped(), (std::vector<bool>{false, false}));
  EXPECT_EQ(edits->most_running(), 1);
}

TEST_F(BackgroundRemoval, AStopEndsTheRemovalAndStartsNoneUntilItMayGoOn) {
  removal->start();
  ASSERT_TRUE(edits->wait_entered(1));
  removal->stop();
  removal->start();
  edits->let_go(1);
  // The exit was cancelled: what the stop left, and the deletion asked for meanwhile, are removed.
  removal->resume();
  ASSERT_TRUE(edits->wait_entered(2));
  edits->let_go(2);
  pool.join();
  EXPECT_EQ(edits->stopped(), (std::vector<bool>{true, false}));
  EXPECT_EQ(edits->most_running(), 1);
}

}  // namespace
}  // namespace korvel::application::services
