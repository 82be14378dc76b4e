/*
 * Gives read callbacks a SQLite connection in one of two ways: borrowed from the pool on a
 * blocking executor, or held for good by a runtime thread that then reads inline. The second way
 * falls back on the first for a thread that has no connection of its own. A background job opens
 * the held connections and publishes them by raising a counter; threads claim a published slot by
 * swapping their id in as its owner. Job and readers share the slots through a shared pointer.
 */
#include "persistence/read_connections.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "domain/blocking.hpp"
#include "persistence/errors.hpp"
#include "support/async/blocking.hpp"
#include "support/log/log.hpp"

namespace korvel::persistence {

namespace {

// Runs on the blocking executor; the connection goes back before the caller resumes.
domain::Result<void> read_on_connection(const DbPool& pool,
                                        const std::function<domain::Result<void>(domain::DbConnection&)>& work) {
  // Held by this local until `work` has returned, so `work` must not keep a reference to the
  // connection.
  auto connection = borrow(pool);
  if (!connection) return std::unexpected(std::move(connection.error()));
  return work(connection->connection());
}

// Whether the calling thread runs `executor`'s context (an io_context or a thread pool, its work
// tracked or not); never for an executor of another kind.
template <class Context>
std::optional<std::function<bool()>> runs_context(const boost::asio::any_io_executor& executor) {
  using Plain = typename Context::executor_type;
  using Tracked = decltype(boost::asio::prefer(std::declval<Plain>(), boost::asio::execution::outstanding_work.tracked));
  // `target` gives a pointer only for the exact type held, so the plain and the tracked executor
  // need a test each. The executor is copied into the check because the pointer leads into the
  // argument, which may be gone by the time the check runs.
  if (const auto* plain = executor.target<Plain>()) {
    return [inner = *plain] { return inner.running_in_this_thread(); };
  }
  if (const auto* tracked = executor.target<Tracked>()) {
    return [inner = *tracked] { return inner.running_in_this_thread(); };
  }
  // Distinct from a check that answers false: it tells the caller to try the next kind of context.
  return std::nullopt;
}

std::function<bool()> runs_in_this_thread(const boost::asio::any_io_executor& executor) {
  if (executor) {
    if (auto check = runs_context<boost::asio::io_context>(executor)) return std::move(*check);
    if (auto check = runs_context<boost::asio::thread_pool>(executor)) return std::move(*check);
  }
  return [] { return false; };
}

// Whether the calling thread runs any of `executors`' contexts.
std::function<bool()> runs_in_this_thread(const std::vector<boost::asio::any_io_executor>& executors) {
  // Spares the usual single runtime the vector and the loop. An empty list gives a check that is
  // false on every thread.
  if (executors.size() == 1) return runs_in_this_thread(executors.front());
  std::vector<std::function<bool()>> checks;
  for (const auto& executor : executors) checks.push_back(runs_in_this_thread(executor));
  return [checks = std::move(checks)] {
    return std::any_of(checks.begin(), checks.end(), [](const auto& check) { return check(); });
  };
}

}  // namespace

PooledReadConnections::PooledReadConnections(DbPool pool, boost::asio::any_io_executor blocking)
    : pool_(std::move(pool)), blocking_(std::move(blocking)) {}

boost::asio::awaitable<domain::Result<void>> PooledReadConnections::run(
    std::function<domain::Result<void>(domain::DbConnection&)> work) {
  auto read = [pool = pool_, work = std::move(work)] { return read_on_connection(pool, work); };
  co_return co_await domain::run_blocking_result(blocking_, std::move(read));
}

ThreadReadConnections::ThreadReadConnections(DbPool pool, boost::asio::any_io_executor runtime,
                                             boost::asio::any_io_executor blocking, std::size_t threads)
    : ThreadReadConnections(std::move(pool), std::vector{std::move(runtime)}, std::move(blocking), threads) {}

ThreadReadConnections::ThreadReadConnections(DbPool pool, const std::vector<boost::asio::any_io_executor>& runtime,
                                             boost::asio::any_io_executor blocking, std::size_t threads)
    : on_runtime_(runs_in_this_thread(runtime)), slots_(std::make_shared<Slots>(threads)), pooled_(pool, blocking) {
  if (threads == 0) return;
  // Captures the slots rather than `this`, as the object may be destroyed while the job still
  // runs.
  auto opening = [slots = slots_, pool = std::move(pool), threads] {
    for (std::size_t i = 0; i < threads; ++i) {
      auto opened = pool.open_outside();
      if (!opened) {
        // The reads of the threads left without one go through the pool.
        KLOG(warn, "persistence::reads", "Opening a runtime thread's read connection failed",
             {{"error", opened.error().message()}});
        // The slots filled so far stay usable: a failure at i = 2 leaves `open` at 2, and there is
        // no second attempt.
        return;
      }
      slots->slot[i].connection = std::make_unique<sqlite::Connection>(std::move(*opened));
      // The release pairs with the acquire in opened(): a thread that reads 2 here may use slots 0
      // and 1 without a lock.
      slots->open.store(i + 1, std::memory_order_release);
    }
  };
  support::async::post_blocking(blocking, std::move(opening), "read connections");
}

ThreadReadConnections::~ThreadReadConnections() = default;

sqlite::Connection* ThreadReadConnections::own_connection() {
  const std::thread::id me = std::this_thread::get_id();
  const std::size_t open = opened();
  for (std::size_t i = 0; i < open; ++i) {
    if (slots_->slot[i].owner.load(std::memory_order_acquire) == me) return slots_->slot[i].connection.get();
  }
  // Asked only after the search by thread id, so a thread that already holds a slot skips it.
  if (!on_runtime_()) return nullptr;
  for (std::size_t i = 0; i < open; ++i) {
    // Must be reset for each slot: a failed exchange writes the owner it found into `free`, and
    // the next comparison would then look for that thread's id instead of an unowned slot.
    std::thread::id free{};
    if (slots_->slot[i].owner.compare_exchange_strong(free, me, std::memory_order_acq_rel)) {
      return slots_->slot[i].connection.get();
    }
  }
  return nullptr;
}

boost::asio::awaitable<domain::Result<void>> ThreadReadConnections::run(
    std::function<domain::Result<void>(domain::DbConnection&)> work) {
  // Nothing is awaited between here and the final return on the inline path, so the coroutine
  // stays on the thread that owns the connection.
  sqlite::Connection* connection = own_connection();
  if (connection == nullptr) co_return co_await pooled_.run(std::move(work));
  domain::Result<void> result;
  try {
    result = work(*connection);
  } catch (const std::exception& error) {
    result = std::unexpected(domain::DomainError::infrastructure(error));
  }
  // As a pooled connection on its way back: the next read must not inherit a transaction.
  if (connection->in_transaction()) (void)connection->execute_script("ROLLBACK");
  co_return result;
}

}  // namespace korvel::persistence
