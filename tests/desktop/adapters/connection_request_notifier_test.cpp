/*
 * Checks how a request for approval travels from the approval registry to the desktop window. The
 * notifier is handed to the registry when it is created, request_approval triggers it, and the
 * recording frontend keeps the event name and JSON payload as one string. The same text must come
 * from connection_requests_waiting, which serves a window opened after the event was sent.
 */
#include "desktop/adapters/connection_request_notifier.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/recording_frontend.hpp"
#include "server/session/approval.hpp"

namespace korvel::desktop::adapters {
namespace {

using test_support::RecordingFrontend;

TEST(ConnectionRequestNotifier, AnApprovalRequestReachesTheWindowWithItsNameIdAndAddress) {
  auto frontend = std::make_shared<RecordingFrontend>();
  auto registry = server::session::ApprovalRegistry::create(make_connection_request_notifier(frontend));
  auto pending = registry->request_approval("Kitchen \"tablet\"", "192.168.1.20");
  // Built after the request because the id exists only then. The quotes in the device name must
  // arrive escaped, and without a client id the payload has no "clientUuid" key at all.
  const std::string expected = "client-connection-request {\"name\":\"Kitchen \\\"tablet\\\"\",\"uuid\":\"" +
                               pending.request_id() + "\",\"address\":\"192.168.1.20\"}";
  ASSERT_EQ(frontend->emitted.size(), 1u);
  EXPECT_EQ(frontend->emitted[0], expected);
  // A window opened later is shown the same request.
  auto waiting = connection_requests_waiting(*registry);
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(std::string(waiting[0].name) + " " + waiting[0].payload.dump(), expected);
}

TEST(ConnectionRequestNotifier, TheClientARequestBecomesIsNamedToTheWindowAndToOneOpenedLater) {
  auto frontend = std::make_shared<RecordingFrontend>();
  auto registry = server::session::ApprovalRegistry::create(make_connection_request_notifier(frontend));
  const std::string client = "0b9f6a2c-51d4-4e0a-9c1e-7d2b3a4f5e60";
  auto pending = registry->request_approval("Phone", "192.168.1.21", client);
  // The client id given with the request is added as a last member, separate from "uuid", which
  // stays the id of the request.
  const std::string expected = "client-connection-request {\"name\":\"Phone\",\"uuid\":\"" + pending.request_id() +
                               "\",\"address\":\"192.168.1.21\",\"clientUuid\":\"" + client + "\"}";
  ASSERT_EQ(frontend->emitted.size(), 1u);
  EXPECT_EQ(frontend->emitted[0], expected);
  auto waiting = connection_requests_waiting(*registry);
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(std::string(waiting[0].name) + " " + waiting[0].payload.dump(), expected);
}

// The emit is attempted once, and its failure must not withdraw the request: it stays pending, so
// it can still be found among the waiting ones.
TEST(ConnectionRequestNotifier, AFailedEmitLeavesTheRequestWaiting) {
  auto frontend = std::make_shared<RecordingFrontend>();
  frontend->failure = true;
  auto registry = server::session::ApprovalRegistry::create(make_connection_request_notifier(frontend));
  auto pending = registry->request_approval("Phone");
  EXPECT_EQ(frontend->emitted.size(), 1u);
  EXPECT_EQ(registry->pending_count(), 1u);
}

}  // namespace
}  // namespace korvel::desktop::adapters
