// The collector client against a fake collector on 127.0.0.1: the request it makes and what each
// answer means.
#include "usage/sender.hpp"

#include <gtest/gtest.h>

#include <future>

#include <boost/asio/thread_pool.hpp>

#include "usage/usage_fakes.hpp"
#include "support/log/capture.hpp"

namespace korvel::usage {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::CollectorAnswer;
using testing::FakeCollector;

// Turns the callback into a future. The promise is shared with the callback, since the answer
// comes after this function has returned. The sender has to call back exactly once: a second call
// would make set_value throw, and none would leave the caller waiting.
std::future<SendOutcome> start_send(UsageSender& sender, const json& batch) {
  auto answered = std::make_shared<std::promise<SendOutcome>>();
  auto outcome = answered->get_future();
  sender.send_batch(batch.dump(), [answered](SendOutcome got) { answered->set_value(got); });
  return outcome;
}

// The pool is declared first and so destroyed last, after the collector. It has one thread, so
// requests handed to it run one after the other.
struct SenderRun {
  boost::asio::thread_pool blocking{1};
  FakeCollector collector;

  SendOutcome send(const std::string& url, json batch, std::chrono::milliseconds timeout = 10s) {
    CurlUsageSender sender(url, blocking.get_executor(), timeout);
    // get() has to finish before the local sender is destroyed, because a sender that goes away
    // ends its request and reports Retry whatever the collector would have said.
    return start_send(sender, batch).get();
  }

  // A request the collector has taken and never answers, on a sender whose own time-out is far off.
  std::pair<std::shared_ptr<CurlUsageSender>, std::future<SendOutcome>> start_silent_send() {
    collector.script({{.silent = true}});
    // 60 s is far beyond the 5 s the callers wait, so an outcome that comes in time was caused by
    // the abandon or the destruction and not by the time-out.
    auto sender = std::make_shared<CurlUsageSender>(collector.url(), blocking.get_executor(), 60s);
    auto outcome = start_send(*sender, json{{"env", "prod"}});
    // EXPECT and not ASSERT, since ASSERT returns without a value and this function has to return
    // one.
    EXPECT_TRUE(collector.wait_for_requests(1));
    return {std::move(sender), std::move(outcome)};
  }
};

TEST(UsageSender, PostsTheCompactBatchWithOnlyTheContentTypeOfOurs) {
  SenderRun run;
  // Large enough that a client would ask for "100-continue" by default.
  json batch{{"env", "prod"}, {"events", json::array({{{"event", std::string(1'500'000, 'x')}}})}};
  EXPECT_EQ(run.send(run.collector.url(), batch), SendOutcome::Delivered);
  ASSERT_EQ(run.collector.requests().size(), 1u);
  auto request = run.collector.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/v1/batch");
  EXPECT_EQ(request.body, batch.dump());
  std::vector<std::string> names;
  for (const auto& [name, value] : request.headers) {
    names.push_back(name);
    if (name == "content-type") {
      EXPECT_EQ(value, "application/json");
    }
  }
  std::sort(names.begin(), names.end());
  // An exact list, so headers that libcurl adds by itself, such as accept, or expect for a large
  // body, would fail here. Sorted first, as their order on the wire does not matter.
  EXPECT_EQ(names, (std::vector<std::string>{"content-length", "content-type", "host"}));
}

// Any 2xx here is a delivery. 400 and 413 reject the batch itself, so sending it again is
// pointless. The others, 401 and 404 included, say nothing against the batch and keep it for a
// retry.
TEST(UsageSender, EachAnswerHasItsOutcome) {
  support::log::ScopedCapture logs;
  SenderRun run;
  const std::vector<std::pair<int, SendOutcome>> statuses = {
      {200, SendOutcome::Delivered}, {201, SendOutcome::Delivered}, {204, SendOutcome::Delivered},
      {400, SendOutcome::Rejected},  {413, SendOutcome::Rejected},  {401, SendOutcome::Retry},
      {404, SendOutcome::Retry},     {429, SendOutcome::Retry},     {500, SendOutcome::Retry},
      {503, SendOutcome::Retry},     {302, SendOutcome::Retry},
  };
  for (const auto& [status, outcome] : statuses) {
    run.collector.script({{.status = status}});
    EXPECT_EQ(run.send(run.collector.url(), json{{"env", "prod"}}), outcome) << status;
  }
  // Only the two rejections are logged as refusals. The statuses that lead to a retry do not log
  // "not sent" either: that message is for requests that got no answer at all, which the two sends
  // below produce.
  auto refusals = logs.find("The Usage Analytics endpoint refused a batch", "desktop_lib::adapters::usage::sender");
  ASSERT_EQ(refusals.size(), 2u);
  EXPECT_EQ(refusals[0].field("status"), "400");
  EXPECT_EQ(refusals[1].field("status"), "413");
  EXPECT_FALSE(logs.contains("Usage Analytics batch not sent"));

  EXPECT_EQ(run.send(FakeCollector::closed_url(), json{{"env", "prod"}}), SendOutcome::Retry);
  // The request is taken but not answered, so the 200 ms given to this sender run out.
  run.collector.script({{.silent = true}});
  EXPECT_EQ(run.send(run.collector.url(), json{{"env", "prod"}}, 200ms), SendOutcome::Retry);
  auto unsent = logs.find("Usage Analytics batch not sent", "desktop_lib::adapters::usage::sender");
  ASSERT_EQ(unsent.size(), 2u);
  EXPECT_TRUE(unsent[0].field("error"));
}

TEST(UsageSender, ARedirectIsARetryOfTheSameAddressAndIsNotFollowed) {
  SenderRun run;
  FakeCollector elsewhere;
  const std::vector<int> redirects{301, 302, 303, 307, 308};
  for (int status : redirects) {
    run.collector.script({{.status = status, .location = elsewhere.url()}});
    EXPECT_EQ(run.send(run.collector.url(), json{{"env", "prod"}}), SendOutcome::Retry) << status;
  }
  // One request per status at the original address and none at the other one: the location was not
  // followed for any of the five.
  EXPECT_EQ(run.collector.requests().size(), redirects.size());
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(UsageSender, AbandoningEndsTheRequestUnderWayAndEveryLaterOneWithoutATimeOut) {
  SenderRun run;
  auto [sender, under_way] = run.start_silent_send();
  sender->abandon();
  ASSERT_EQ(under_way.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(under_way.get(), SendOutcome::Retry);
  // Abandoning lasts: this request ends with Retry too, and the collector's count staying at 1
  // shows that it never got there.
  auto later = start_send(*sender, json{{"env", "prod"}});
  ASSERT_EQ(later.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(later.get(), SendOutcome::Retry);
  EXPECT_EQ(run.collector.requests().size(), 1u);
}

// The sequence writes each body once, in order, and sends none after the first Retry (the next one
// may have been written while that request waited for its answer).
TEST(UsageSender, ASequenceSendsItsBodiesInOrderUntilTheFirstRetry) {
  SenderRun run;
  // The 400 is passed over and the sequence goes on; the 503 stops it. The last 200 is there for a
  // fourth request, which must not come.
  run.collector.script({{.status = 200}, {.status = 400}, {.status = 503}, {.status = 200}});
  CurlUsageSender sender(run.collector.url(), run.blocking.get_executor());
  auto written = std::make_shared<std::vector<std::size_t>>();
  auto outcomes = std::make_shared<std::vector<SendOutcome>>();
  std::promise<void> finished;
  sender.send_batches(
      4,
      [written](std::size_t index) {
        written->push_back(index);
        return json{{"env", "prod"}, {"batch", index}}.dump();
      },
      [outcomes](SendOutcome outcome) { outcomes->push_back(outcome); }, [&finished] { finished.set_value(); });
  // The outcomes are filled in on another thread. Waiting for `finished`, which comes after the
  // last of them, is what lets this thread read them without a lock.
  ASSERT_EQ(finished.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(*outcomes, (std::vector<SendOutcome>{SendOutcome::Delivered, SendOutcome::Rejected, SendOutcome::Retry}));
  const std::vector<std::size_t> up_to_retry{0, 1, 2};
  const std::vector<std::size_t> with_next{0, 1, 2, 3};
  // Both lengths are right: body 3 may or may not have been written by the time the 503 arrived.
  // What must not happen is sending it, and the three requests below check that.
  EXPECT_TRUE(*written == up_to_retry || *written == with_next) << written->size();
  const auto requests = run.collector.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].body, (json{{"env", "prod"}, {"batch", i}}.dump())) << i;
  }
}

// A sender that goes away leaves no request behind it on the pool.
TEST(UsageSender, DestroyingTheSenderEndsItsRequestUnderWay) {
  SenderRun run;
  auto [sender, outcome] = run.start_silent_send();
  // This is the only owner, so the destructor runs here. It still has to call back with Retry: a
  // callback dropped without a call would make get() throw for a broken promise.
  sender.reset();
  ASSERT_EQ(outcome.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(outcome.get(), SendOutcome::Retry);
}

}  // namespace
}  // namespace korvel::usage
