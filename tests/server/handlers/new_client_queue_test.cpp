#include "server/handlers/new_client_queue.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support/async_run.hpp"

namespace korvel::server::handlers {
namespace {

using ::testing::ElementsAre;
using support::async::make_oneshot;
using support::async::OneShotReceiver;

// A device waiting in the queue: its request goes in, its receiver stays with the test.
struct Device {
  Device(NewClientQueue& queue, std::string name, bool* led) {
    auto [sender, receiver] = make_oneshot<NewClientQueue::Answer>();
    answers.emplace(std::move(receiver));
    *led = queue.join(NewClientQueue::Request{queue.next_ticket(), std::move(name), std::move(sender), {}});
  }
  std::optional<OneShotReceiver<NewClientQueue::Answer>> answers;
};

std::vector<std::string> names(const std::vector<NewClientQueue::Request>& batch) {
  std::vector<std::string> out;
  for (const auto& request : batch) out.push_back(request.name);
  return out;
}

TEST(NewClientQueue, TheLeadGoesToTheOldestDeviceStillWaitingAndIsLetGoWhenNobodyIsLeft) {
  NewClientQueue queue;
  bool led = false;
  Device a(queue, "A", &led);
  EXPECT_TRUE(led);
  Device b(queue, "B", &led);
  EXPECT_FALSE(led);
  EXPECT_THAT(names(queue.take()), ElementsAre("A", "B"));

  // While A's batch is stored, C and D queue for the next one; C's task ends meanwhile.
  Device c(queue, "C", &led);
  EXPECT_FALSE(led);
  Device d(queue, "D", &led);
  EXPECT_FALSE(led);
  c.answers.reset();
  queue.pass_on();

  // D is asked to lead (an answer of none) and its batch is what is left.
  std::optional<NewClientQueue::Answer> told = test_support::run_async(d.answers->receive());
  ASSERT_TRUE(told.has_value());
  EXPECT_FALSE(told->has_value());
  EXPECT_THAT(names(queue.take()), ElementsAre("D"));

  // With nobody waiting the lead is let go: the next device leads at once.
  queue.pass_on();
  Device e(queue, "E", &led);
  EXPECT_TRUE(led);
}

}  // namespace
}  // namespace korvel::server::handlers
