#pragma once
// Making strands, and telling whether a piece of work already runs on the strand an executor names.

#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace korvel::support::async {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;
// Strands over the runtime's own executor, with or without a count of outstanding work. Each fits
// inside an any_io_executor, where a strand over an any_io_executor does not: that one lives on the
// heap, and every copy or adaptation of the executor (every wait makes some) allocates anew.
using ContextStrand = boost::asio::strand<boost::asio::io_context::executor_type>;
using TrackedContextStrand = boost::asio::strand<boost::asio::require_result<
    boost::asio::io_context::executor_type, boost::asio::execution::outstanding_work_t::tracked_t>::type>;

// A new strand over `executor`: over the runtime's own executor when that is what `executor` holds.
inline boost::asio::any_io_executor new_strand(const boost::asio::any_io_executor& executor) {
  using Context = boost::asio::io_context::executor_type;
  if (const auto* context = executor.target<Context>()) return boost::asio::make_strand(*context);
  using Tracked = TrackedContextStrand::inner_executor_type;
  if (const auto* tracked = executor.target<Tracked>()) return boost::asio::make_strand(*tracked);
  return boost::asio::make_strand(executor);
}

namespace detail {

// Calls `visit` with the strand `executor` holds; false when it holds none of the strand kinds.
template <class Visit>
bool visit_strand(const boost::asio::any_io_executor& executor, Visit&& visit) {
  if (const auto* strand = executor.target<ContextStrand>()) return visit(*strand), true;
  if (const auto* strand = executor.target<TrackedContextStrand>()) return visit(*strand), true;
  if (const auto* strand = executor.target<Strand>()) return visit(*strand), true;
  return false;
}

}  // namespace detail

// The io_context executor `executor` runs on: itself, or the one under its strand; `otherwise` when
// it is of neither kind (a thread pool's, a test's).
inline boost::asio::any_io_executor context_of(const boost::asio::any_io_executor& executor,
                                               const boost::asio::any_io_executor& otherwise) {
  using Context = boost::asio::io_context::executor_type;
  if (const auto* context = executor.target<Context>()) return *context;
  if (const auto* strand = executor.target<ContextStrand>()) return strand->get_inner_executor();
  if (const auto* strand = executor.target<TrackedContextStrand>()) return strand->get_inner_executor();
  return otherwise;
}

// Whether `executor` is a strand.
inline bool is_strand(const boost::asio::any_io_executor& executor) {
  return detail::visit_strand(executor, [](const auto&) {});
}

// Whether `executor` is a strand and this thread is running on it right now.
inline bool running_strand(const boost::asio::any_io_executor& executor) {
  bool running = false;
  detail::visit_strand(executor, [&](const auto& strand) { running = strand.running_in_this_thread(); });
  return running;
}

// When `executor` is a strand running on this thread: moves `work` into a queue behind this thread's
// own work and then onto the strand, and answers true; otherwise leaves `work` as it is for the
// caller to queue elsewhere, and answers false. Queued on the strand directly, it would make the
// strand hand itself over to the runtime once more when its current handler ends, waking another
// thread for it; queued behind this thread's work, it finds the strand free by the time it runs.
template <class Work>
bool defer_behind_running_strand(const boost::asio::any_io_executor& executor, Work& work) {
  bool deferred = false;
  detail::visit_strand(executor, [&](const auto& strand) {
    if (!strand.running_in_this_thread()) return;
    boost::asio::defer(strand.get_inner_executor(), [strand, work = std::move(work)]() mutable {
      boost::asio::dispatch(strand, std::move(work));
    });
    deferred = true;
  });
  return deferred;
}

}  // namespace korvel::support::async
