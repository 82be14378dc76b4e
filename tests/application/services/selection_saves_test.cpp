#include "application/services/selection_saves.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "support/async/oneshot.hpp"

namespace korvel::application::services {
namespace {

using domain::DomainError;
using domain::Result;
using domain::Selection;

// A stored selection whose saves each wait until the test ends them, oldest first. Told to, it
// takes a save's place as soon as the save is started (`start_save`).
class HeldSelection final : public domain::SelectionPort {
 public:
  Selection load() override {
    const std::lock_guard lock(mutex_);
    return stored_;
  }
  boost::asio::awaitable<Result<void>> save(Selection selection) override {
    co_return co_await held(selection);
  }
  std::optional<boost::asio::awaitable<Result<void>>> start_save(const Selection& selection) override {
    if (!starts_at_once) return std::nullopt;
    return held(selection);
  }

  bool starts_at_once = false;

  // Ends the oldest save that is still waiting.
  void end_save(Result<void> outcome) {
    std::optional<support::async::OneShotSender<Result<void>>> oldest;
    {
      const std::lock_guard lock(mutex_);
      ASSERT_FALSE(held_.empty());
      oldest.emplace(std::move(held_.front()));
      held_.pop_front();
    }
    oldest->send(std::move(outcome));
  }
  // The selections the saves were started with, in order.
  std::vector<Selection> started() const {
    const std::lock_guard lock(mutex_);
    return started_;
  }
  std::size_t waiting() const {
    const std::lock_guard lock(mutex_);
    return held_.size();
  }

 private:
  // Takes the save's place now; the awaitable waits for the test to end it.
  boost::asio::awaitable<Result<void>> held(Selection selection) {
    auto [sender, receiver] = support::async::make_oneshot<Result<void>>();
    const std::lock_guard lock(mutex_);
    started_.push_back(selection);
    held_.push_back(std::move(sender));
    return ended(std::move(receiver), selection);
  }
  boost::asio::awaitable<Result<void>> ended(support::async::OneShotReceiver<Result<void>> receiver,
                                             Selection selection) {
    std::optional<Result<void>> outcome = co_await receiver.receive();
    const std::lock_guard lock(mutex_);
    if (outcome && *outcome) stored_ = selection;
    co_return outcome.value_or(std::unexpected(DomainError::infrastructure(std::string("dropped"))));
  }

  mutable std::mutex mutex_;
  Selection stored_{1, 1, 1};
  std::vector<Selection> started_;
  std::deque<support::async::OneShotSender<Result<void>>> held_;
};

bool eventually(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class SelectionSavesTest : public ::testing::Test {
 protected:
  ~SelectionSavesTest() override {
    // A save a failed test left waiting must not keep the runner going.
    context.stop();
    runner.join();
  }

  // Makes the change and starts waiting for its save.
  std::future<Result<void>> change(Selection selection) {
    pending.push_back(std::make_unique<PendingSelectionSave>(saves.change(selection, context.get_executor())));
    return boost::asio::co_spawn(context, pending.back()->saved(), boost::asio::use_future);
  }
  static bool ended(const std::future<Result<void>>& outcome) {
    return outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }

  boost::asio::io_context context;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{context.get_executor()};
  std::thread runner{[this] { context.run(); }};
  std::shared_ptr<HeldSelection> port = std::make_shared<HeldSelection>();
  SelectionSaves saves{port};
  std::vector<std::unique_ptr<PendingSelectionSave>> pending;
};

TEST_F(SelectionSavesTest, ChangesMadeWhileASaveIsUnderWayGoOutTogetherInTheNextSaveOfTheNewest) {
  auto first = change({2, 1, 1});
  ASSERT_TRUE(eventually([&] { return port->waiting() == 1; }));
  auto second = change({3, 1, 1});
  auto third = change({4, 2, 5});
  // The newest is the selection at once, while the first save still waits.
  EXPECT_EQ(saves.load(), (Selection{4, 2, 5}));
  EXPECT_EQ(port->waiting(), 1u);

  port->end_save({});
  EXPECT_TRUE(first.get());
  ASSERT_TRUE(eventually([&] { return port->waiting() == 1; }));
  // Not yet saved, so not yet answered.
  EXPECT_FALSE(ended(second));
  EXPECT_FALSE(ended(third));
  port->end_save({});
  EXPECT_TRUE(second.get());
  EXPECT_TRUE(third.get());
  EXPECT_EQ(port->started(), (std::vector<Selection>{{2, 1, 1}, {4, 2, 5}}));
  EXPECT_EQ(saves.load(), (Selection{4, 2, 5}));
  EXPECT_EQ(port->load(), (Selection{4, 2, 5}));
}

TEST_F(SelectionSavesTest, AFailedSaveFailsExactlyTheChangesItHeldAndTheStoredSelectionCountsAgain) {
  const DomainError refused = DomainError::infrastructure(std::string("the disk is full"));
  auto first = change({2, 1, 1});
  ASSERT_TRUE(eventually([&] { return port->waiting() == 1; }));
  auto second = change({3, 1, 1});
  auto third = change({4, 1, 1});

  port->end_save({});
  EXPECT_TRUE(first.get());
  ASSERT_TRUE(eventually([&] { return port->waiting() == 1; }));
  // A change made while the merged save is under way is not one of those it holds.
  auto fourth = change({5, 1, 1});
  port->end_save(std::unexpected(refused));
  EXPECT_EQ(second.get(), std::unexpected(refused));
  EXPECT_EQ(third.get(), std::unexpected(refused));
  ASSERT_TRUE(eventually([&] { return port->waiting() == 1; }));
  EXPECT_FALSE(ended(fourth));
  EXPECT_EQ(saves.load(), (Selection{5, 1, 1}));

  // With no newer change waiting, a failure leaves the selection as last stored.
  port->end_save(std::unexpected(refused));
  EXPECT_EQ(fourth.get(), std::unexpected(refused));
  EXPECT_EQ(saves.load(), (Selection{2, 1, 1}));

  // Saving goes on for later changes.
  auto fifth = change({6, 1, 1});
  ASSERT_TRUE(eventually([&] { return port->waiting() == 1; }));
  port->end_save({});
  EXPECT_TRUE(fifth.get());
  EXPECT_EQ(port->started(),
            (std::vector<Selection>{{2, 1, 1}, {4, 1, 1}, {5, 1, 1}, {6, 1, 1}}));
  EXPECT_EQ(saves.load(), (Selection{6, 1, 1}));
}

TEST_F(SelectionSavesTest, APortThatTakesASavesPlaceAtOnceIsHandedEveryChangeAsItIsMade) {
  port->starts_at_once = true;
  const DomainError refused = DomainError::infrastructure(std::string("the disk is full"));
  auto first = change({2, 1, 1});
  auto second = change({3, 1, 1});
  auto third = change({4, 2, 5});
  // Each save started with its change, in the order they were made, none waiting for another.
  EXPECT_EQ(port->started(), (std::vector<Selection>{{2, 1, 1}, {3, 1, 1}, {4, 2, 5}}));
  EXPECT_EQ(saves.load(), (Selection{4, 2, 5}));

  port->end_save({});
  EXPECT_TRUE(first.get());
  EXPECT_FALSE(ended(second));
  port->end_save(std::unexpected(refused));
  EXPECT_EQ(second.get(), std::unexpected(refused));
  // A newer change still waits for its save: it stays the selection.
  EXPECT_EQ(saves.load(), (Selection{4, 2, 5}));
  port->end_save(std::unexpected(refused));
  EXPECT_EQ(third.get(), std::unexpected(refused));
  // The last failed too: the selection is what was last stored.
  EXPECT_EQ(saves.load(), (Selection{2, 1, 1}));
}

}  // namespace
}  // namespace korvel::application::services
