#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "support/async/strand.hpp"

namespace {

namespace asio = boost::asio;
using korvel::support::async::defer_behind_running_strand;
using korvel::support::async::is_strand;
using korvel::support::async::new_strand;
using korvel::support::async::running_strand;

// The executors a strand is made over: the runtime's own, the same counting its work, and one of
// another kind, which gets the general strand.
struct Over {
  const char* name;
  std::function<asio::any_io_executor(asio::io_context&)> executor;
};

const std::vector<Over>& executors() {
  static const std::vector<Over> all = {
      {"the runtime's executor", [](asio::io_context& io) { return asio::any_io_executor(io.get_executor()); }},
      {"the runtime's executor counting its work",
       [](asio::io_context& io) {
         return asio::any_io_executor(asio::require(io.get_executor(), asio::execution::outstanding_work.tracked));
       }},
      {"a strand's executor", [](asio::io_context& io) { return asio::any_io_executor(asio::make_strand(io)); }},
  };
  return all;
}

// Work on the strand finds it running; work beside it on the same runtime, a caller off the
// runtime and a plain executor do not.
TEST(RunningStrand, IsFoundOnlyFromWorkTheStrandIsRunning) {
  for (const Over& over : executors()) {
    SCOPED_TRACE(over.name);
    asio::io_context io;
    const asio::any_io_executor strand = new_strand(over.executor(io));
    const asio::any_io_executor plain = io.get_executor();
    EXPECT_TRUE(is_strand(strand));
    EXPECT_FALSE(is_strand(plain));

    bool on_strand = false;
    bool beside = true;
    bool plain_inside = true;
    asio::post(strand, [&] { on_strand = running_strand(strand); });
    asio::post(plain, [&] {
      beside = running_strand(strand);
      plain_inside = running_strand(plain);
    });
    io.poll();  // a strand over the counting executor keeps the runtime from running out of work

    EXPECT_TRUE(on_strand);
    EXPECT_FALSE(beside);
    EXPECT_FALSE(plain_inside);
    EXPECT_FALSE(running_strand(strand));
  }
}

// Work deferred from a strand's handler runs on that strand, after the handler and after the
// work the handler's thread had queued before it; from elsewhere nothing is deferred.
TEST(RunningStrand, DeferredWorkRunsOnTheStrandAfterTheCurrentHandler) {
  for (const Over& over : executors()) {
    SCOPED_TRACE(over.name);
    asio::io_context io;
    const asio::any_io_executor strand = new_strand(over.executor(io));
    std::vector<std::string> order;
    bool deferred = false;
    bool ran_on_strand = false;
    asio::post(strand, [&] {
      auto work = [&] {
        ran_on_strand = running_strand(strand);
        order.push_back("deferred");
      };
      deferred = defer_behind_running_strand(strand, work);
      order.push_back("handler");
    });
    io.poll();  // a strand over the counting executor keeps the runtime from running out of work
    EXPECT_TRUE(deferred);
    EXPECT_TRUE(ran_on_strand);
    EXPECT_EQ(order, (std::vector<std::string>{"handler", "deferred"}));

    auto stray = [] {};
    EXPECT_FALSE(defer_behind_running_strand(strand, stray));
    EXPECT_FALSE(defer_behind_running_strand(io.get_executor(), stray));
  }
}

// Over the runtime's executor, with or without its count of work, the strand is of the kind an
// any_io_executor holds inline; over any other executor it is the general strand.
TEST(NewStrand, OverTheRuntimesExecutorIsHeldInline) {
  asio::io_context io;
  const asio::any_io_executor strand = new_strand(io.get_executor());
  EXPECT_NE(strand.target<korvel::support::async::ContextStrand>(), nullptr);
  const asio::any_io_executor tracked =
      new_strand(asio::require(io.get_executor(), asio::execution::outstanding_work.tracked));
  EXPECT_NE(tracked.target<korvel::support::async::TrackedContextStrand>(), nullptr);

  asio::thread_pool pool(1);
  const asio::any_io_executor general = new_strand(pool.get_executor());
  EXPECT_NE(general.target<korvel::support::async::Strand>(), nullptr);
  pool.join();
}

// The context under a runtime executor or a strand of it is found; any other executor gives the
// caller's fallback, never a context the work does not run on.
TEST(ContextOf, IsTheRuntimeContextUnderTheExecutorOrTheFallback) {
  asio::io_context io;
  asio::io_context fallback;
  asio::thread_pool pool(1);
  const auto context = [](const asio::any_io_executor& executor) {
    return &asio::query(executor, asio::execution::context);
  };
  struct Case {
    const char* name;
    asio::any_io_executor executor;
    asio::execution_context* expected;
  };
  const std::vector<Case> cases = {
      {"the runtime's executor", io.get_executor(), &io},
      {"a strand of it", new_strand(io.get_executor()), &io},
      {"a strand of it counting its work",
       new_strand(asio::require(io.get_executor(), asio::execution::outstanding_work.tracked)), &io},
      {"a thread pool's executor", pool.get_executor(), &fallback},
      {"a strand of a thread pool", new_strand(pool.get_executor()), &fallback},
  };
  for (const Case& c : cases) {
    const asio::any_io_executor found = korvel::support::async::context_of(c.executor, fallback.get_executor());
    EXPECT_EQ(context(found), c.expected) << c.name;
    EXPECT_FALSE(is_strand(found)) << c.name;
  }
  pool.join();
}

}  // namespace
