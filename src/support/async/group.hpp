#pragma once
// Running several operations at once and waiting until every one of them has ended:
//
//   GroupOutcome all = co_await run_group(std::move(tasks), GroupEnd::all);
//   GroupOutcome race = co_await run_group(std::move(tasks), GroupEnd::first, 2s);
//
// With GroupEnd::first the first task to end (returning or throwing) cancels the others; with a
// limit, the limit passing cancels every task still running. In every case the call returns only
// once each task has really ended, so a task may write into its caller's locals.
//
// Each task runs on a strand of its own over the caller's executor, so the tasks run side by side as
// the executor allows (all in turn when the caller is on a strand), while a cancellation the group
// sends a task always reaches it on its strand, in step with the waits it cancels. Cancelling the
// caller cancels every task still running. Everything the group needs once the tasks have started
// lives in a shared state the tasks own; nothing of the caller's frame is touched after the first
// task has started, and the caller resumes exactly once, on its own executor.

#include <chrono>
#include <exception>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace korvel::support::async {

enum class GroupEnd {
  all,    // every task runs to its own end
  first,  // the first task to end cancels the others
};

struct GroupOutcome {
  // One per task, in the order given: null when the task returned, else what it threw.
  std::vector<std::exception_ptr> failures;
  // The limit passed while a task was still running, and the running tasks were cancelled.
  bool timed_out = false;
};

boost::asio::awaitable<GroupOutcome> run_group(std::vector<boost::asio::awaitable<void>> tasks, GroupEnd end,
                                               std::optional<std::chrono::steady_clock::duration> limit = {});

}  // namespace korvel::support::async
