#include "server/session/approval.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include "server/session/fakes.hpp"
#include "support/log/capture.hpp"
#include "support/uuid.hpp"
#include "test_support/async_run.hpp"

namespace korvel::server::session {
namespace {

using ::testing::ElementsAre;
using testing::FakeSocket;
using test_support::run_async;
using Frame = http::WebSocket::Frame;
using FrameKind = http::WebSocket::FrameKind;

// Answers from inside the notice when `answer` is set, which proves the request was filed first.
class Desk final : public ConnectionRequestNotifier {
 public:
  void notify(const std::string& request_id, const std::string& name, const std::string&,
              const std::string&) override {
    seen.push_back(name + " " + request_id);
    ids.push_back(request_id);
    if (answer) registry->respond(request_id, *answer);
  }
  std::vector<std::string> seen;
  std::vector<std::string> ids;
  std::optional<ApprovalDecision> answer;
  ApprovalRegistry* registry = nullptr;
};

struct Desked {
  std::shared_ptr<Desk> desk = std::make_shared<Desk>();
  std::shared_ptr<ApprovalRegistry> registry = ApprovalRegistry::create(desk);
  Desked() { desk->registry = registry.get(); }
};

boost::asio::awaitable<void> two_devices_are_answered_apart() {
  Desked d;
  PendingApproval first = d.registry->request_approval("Phone");
  PendingApproval second = d.registry->request_approval("Phone");
  EXPECT_NE(first.request_id(), second.request_id());
  EXPECT_TRUE(support::is_canonical_uuid(first.request_id()));
  EXPECT_THAT(d.desk->seen, ElementsAre("Phone " + first.request_id(), "Phone " + second.request_id()));

  d.registry->respond(second.request_id(), ApprovalDecision::Denied);
  d.registry->respond(second.request_id(), ApprovalDecision::Approved);  // finds nothing
  d.registry->respond("never-issued", ApprovalDecision::Approved);
  EXPECT_EQ(co_await second.decision(), ApprovalDecision::Denied);
  EXPECT_EQ(d.registry->pending_count(), 1u);
  d.registry->respond(first.request_id(), ApprovalDecision::Approved);
  EXPECT_EQ(co_await first.decision(), ApprovalDecision::Approved);
  EXPECT_EQ(d.registry->pending_count(), 0u);

  // Answered from inside the notice: the request was filed before the desktop heard of it.
  d.desk->answer = ApprovalDecision::Approved;
  PendingApproval immediate = d.registry->request_approval("Tablet");
  EXPECT_EQ(co_await immediate.decision(), ApprovalDecision::Approved);
}

TEST(ApprovalRegistry, EachRequestHasItsOwnIdAndOnlyItsFirstAnswerCounts) { run_async(two_devices_are_answered_apart()); }

TEST(ApprovalRegistry, ListsTheRequestsStillWaitingOldestFirst) {
  Desked d;
  std::optional<PendingApproval> phone(d.registry->request_approval("Phone"));
  std::optional<PendingApproval> tablet(d.registry->request_approval("Tablet"));
  std::optional<PendingApproval> laptop(d.registry->request_approval("Laptop"));
  const auto listed = [&] {
    std::vector<std::string> out;
    for (const ApprovalRegistry::Waiting& w : d.registry->waiting()) out.push_back(w.name + " " + w.request_id);
    return out;
  };
  EXPECT_THAT(listed(), ElementsAre("Phone " + phone->request_id(), "Tablet " + tablet->request_id(),
                                    "Laptop " + laptop->request_id()));
  // An answered request and a withdrawn one wait no more.
  d.registry->respond(tablet->request_id(), ApprovalDecision::Approved);
  laptop.reset();
  EXPECT_THAT(listed(), ElementsAre("Phone " + phone->request_id()));
}

boost::asio::awaitable<void> withdrawn_and_orphaned() {
  Desked d;
  std::string id;
  {
    PendingApproval gone = d.registry->request_approval("Phone");
    id = gone.request_id();
    EXPECT_EQ(d.registry->pending_count(), 1u);
  }
  EXPECT_EQ(d.registry->pending_count(), 0u);
  d.registry->respond(id, ApprovalDecision::Approved);

  // No answer can come once the registry is gone: that is a refusal.
  PendingApproval orphan = d.registry->request_approval("Phone");
  d.desk->registry = nullptr;
  d.registry.reset();
  EXPECT_EQ(co_await orphan.decision(), ApprovalDecision::Denied);
}

TEST(ApprovalRegistry, AGivenUpRequestIsWithdrawnAndOneThatCanNoLongerBeAnsweredIsDenied) {
  run_async(withdrawn_and_orphaned());
}

struct WaitCase {
  const char* name;
  std::vector<Frame> frames;
  bool answered;  // the user answered Approved before anything was read
  ApprovalWaitOutcome::Kind kind;
  std::string text;
  std::vector<std::string> errors;  // logged at ERROR
};

boost::asio::awaitable<void> wait_case(const WaitCase& c) {
  Desked d;
  auto socket = std::make_shared<FakeSocket>();
  FrameReader frames(co_await boost::asio::this_coro::executor, socket);
  PendingApproval pending = d.registry->request_approval("Phone");
  if (c.answered) d.registry->respond(pending.request_id(), ApprovalDecision::Approved);
  for (const Frame& frame : c.frames) socket->push(frame);
  support::log::ScopedCapture capture;
  ApprovalWaitOutcome outcome = co_await await_approval_or_close(frames, pending);
  EXPECT_EQ(outcome.kind, c.kind);
  EXPECT_EQ(outcome.text, c.text);
  if (c.kind == ApprovalWaitOutcome::Kind::Decided) {
    EXPECT_EQ(outcome.decision, ApprovalDecision::Approved);
  }
  std::vector<std::string> errors;
  for (const auto& event : capture.events()) {
    if (event.level == support::log::Level::error) errors.push_back(event.target + ": " + event.message);
  }
  EXPECT_EQ(errors, c.errors);
}

TEST(AwaitApprovalOrClose, EndsWithTheDevicesTextItsSocketsEndOrTheAnswer) {
  const std::vector<WaitCase> cases = {
      {"a text frame", {{FrameKind::text, "press"}}, false, ApprovalWaitOutcome::Kind::Text, "press", {}},
      {"binary frames are passed over", {{FrameKind::binary, "x"}, {FrameKind::text, "t"}}, false,
       ApprovalWaitOutcome::Kind::Text, "t", {}},
      {"the peer closed", {{FrameKind::closed, ""}}, false, ApprovalWaitOutcome::Kind::Closed, "", {}},
      {"a receive error", {{FrameKind::failed, "connection reset"}}, false, ApprovalWaitOutcome::Kind::Closed, "",
       {"server::socket: WebSocket receive error: connection reset"}},
      {"the answer", {}, true, ApprovalWaitOutcome::Kind::Decided, "", {}},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    run_async(wait_case(c));
  }
}

// A request answered at once, and the wait for it, which leaves its read of a frame under way.
boost::asio::awaitable<void> answered_wait(FrameReader& frames, ApprovalDecision decision) {
  Desked d;
  PendingApproval pending = d.registry->request_approval("Phone");
  d.registry->respond(pending.request_id(), decision);
  ApprovalWaitOutcome outcome = co_await await_approval_or_close(frames, pending);
  EXPECT_EQ(outcome.kind, ApprovalWaitOutcome::Kind::Decided);
  EXPECT_EQ(outcome.decision, decision);
}

boost::asio::awaitable<void> frame_after_the_answer_is_kept() {
  auto socket = std::make_shared<FakeSocket>();
  FrameReader frames(co_await boost::asio::this_coro::executor, socket);
  co_await answered_wait(frames, ApprovalDecision::Denied);
  // The read the wait had started is still under way; its frame goes to the next reader.
  socket->push_frame("later");
  Frame next = co_await frames.next();
  EXPECT_EQ(next.data, "later");
  EXPECT_EQ(socket->frames_read, 1);
}

TEST(AwaitApprovalOrClose, AFrameThatArrivesAfterTheAnswerIsNeitherLostNorReadTwice) {
  run_async(frame_after_the_answer_is_kept());
}

// The connection's own frame loop reads in place; after an approval wait it must first take the
// frame of the read that wait left under way, and only then read for itself.
boost::asio::awaitable<void> frame_loop_reads_after_the_answer_in_order() {
  auto socket = std::make_shared<FakeSocket>();
  FrameReader frames(co_await boost::asio::this_coro::executor, socket);
  co_await answered_wait(frames, ApprovalDecision::Approved);
  socket->push_frame("first");
  // The read the wait left under way takes it; the next frame then comes behind it.
  co_await test_support::yield_until([&] { return socket->frames_read >= 1; });
  socket->push_frame("second");
  Frame first = co_await frames.read();
  Frame second = co_await frames.read();
  EXPECT_EQ(first.data, "first");
  EXPECT_EQ(second.data, "second");
  socket->end_reading();
  Frame end = co_await frames.read();
  EXPECT_EQ(end.kind, FrameKind::closed);
  EXPECT_EQ(socket->frames_read, 2);
}

TEST(FrameReader, TheFrameLoopTakesTheFrameOfAReadLeftUnderWayBeforeReadingItself) {
  run_async(frame_loop_reads_after_the_answer_in_order());
}

}  // namespace
}  // namespace korvel::server::session
