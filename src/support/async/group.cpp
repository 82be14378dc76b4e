#include "support/async/group.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/async/strand.hpp"

namespace korvel::support::async {

namespace {

namespace asio = boost::asio;
using Duration = std::chrono::steady_clock::duration;

// What a group shares between its tasks, its limit and its caller, under its mutex. A task's
// cancellation signal is emitted only on that task's strand.
class GroupState : public std::enable_shared_from_this<GroupState> {
 public:
  GroupState(const asio::any_io_executor& executor, std::size_t count, GroupEnd end)
      : limit_(executor), signals_(std::make_unique<asio::cancellation_signal[]>(count)), left_(count), end_(end) {
    strands_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) strands_.push_back(support::async::new_strand(executor));
    running_.assign(count, true);
    signalled_.assign(count, false);
    outcome_.failures.resize(count);
  }

  const asio::any_io_executor& strand(std::size_t index) const { return strands_[index]; }
  asio::cancellation_slot task_slot(std::size_t index) { return signals_[index].slot(); }

  // Called on the caller's side before any task starts.
  template <class Handler>
  void begin(Handler handler) {
    caller_slot_ = asio::get_associated_cancellation_slot(handler);
    finish_ = [handler = std::move(handler)](GroupOutcome outcome) mutable {
      // Never resumed inside the end of a task: the caller goes on through its own executor.
      auto executor = asio::get_associated_executor(handler);
      asio::post(executor, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
        std::move(handler)(std::move(outcome));
      });
    };
    if (caller_slot_.is_connected()) {
      // Weak: the caller's frame holds its slot, and must not keep the group alive in turn.
      caller_slot_.assign([weak = weak_from_this()](asio::cancellation_type type) {
        if (auto group = weak.lock()) group->cancel_running(type);
      });
    }
    if (left_ == 0) complete(std::unique_lock(mutex_));
  }

  // Called on the caller's side once every task has been started. A task is cancelled only from
  // here on: a cancellation sent before its start had nothing to reach yet, and one sent during its
  // start would race with it. What was asked for meanwhile is sent now.
  void started(std::optional<Duration> limit) {
    std::optional<asio::cancellation_type> asked;
    {
      std::lock_guard lock(mutex_);
      started_ = true;
      asked = asked_;
      if (limit && !stopping_) {
        limit_.expires_after(*limit);
        limit_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
          if (ec) return;
          if (auto group = weak.lock()) group->expired();
        });
      }
    }
    if (asked) cancel_running(*asked);
  }

  // On the task's strand, once the task has ended.
  void ended(std::size_t index, std::exception_ptr failure) {
    std::unique_lock lock(mutex_);
    outcome_.failures[index] = std::move(failure);
    running_[index] = false;
    if (--left_ == 0) {
      complete(std::move(lock));
      return;
    }
    if (end_ == GroupEnd::first && !stopping_) {
      stopping_ = true;
      limit_.cancel();
      lock.unlock();
      cancel_running(asio::cancellation_type::terminal);
    }
  }

 private:
  void expired() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
      outcome_.timed_out = true;
    }
    cancel_running(asio::cancellation_type::terminal);
  }

  void cancel_running(asio::cancellation_type type) {
    std::vector<std::size_t> running;
    {
      std::lock_guard lock(mutex_);
      if (!started_) {
        asked_ = asked_.value_or(asio::cancellation_type::none) | type;
        return;
      }
      for (std::size_t i = 0; i < running_.size(); ++i) {
        if (running_[i]) running.push_back(i);
      }
    }
    for (std::size_t i : running) {
      asio::dispatch(strands_[i], [group = shared_from_this(), i, type] { group->cancel_task(i, type); });
    }
  }

  // On the task's strand. Each task is cancelled at most once: a task that heeds the cancellation
  // late, or not at all, is not cancelled again in what it does next.
  void cancel_task(std::size_t index, asio::cancellation_type type) {
    {
      std::lock_guard lock(mutex_);
      if (!running_[index] || signalled_[index]) return;
      signalled_[index] = true;
    }
    signals_[index].emit(type);
  }

  void complete(std::unique_lock<std::mutex> lock) {
    stopping_ = true;
    limit_.cancel();
    auto finish = std::move(finish_);
    GroupOutcome outcome = std::move(outcome_);
    lock.unlock();
    if (caller_slot_.is_connected()) caller_slot_.clear();
    finish(std::move(outcome));
  }

  std::mutex mutex_;
  asio::steady_timer limit_;
  std::vector<asio::any_io_executor> strands_;
  std::unique_ptr<asio::cancellation_signal[]> signals_;
  std::vector<bool> running_;
  std::vector<bool> signalled_;
  std::size_t left_;
  GroupEnd end_;
  bool started_ = false;
  bool stopping_ = false;
  std::optional<asio::cancellation_type> asked_;
  GroupOutcome outcome_;
  asio::cancellation_slot caller_slot_;
  std::move_only_function<void(GroupOutcome)> finish_;
};

struct TaskEnded {
  std::shared_ptr<GroupState> group;
  std::size_t index;
  void operator()(std::exception_ptr failure) const { group->ended(index, std::move(failure)); }
};

struct StartGroup {
  std::shared_ptr<GroupState> group;
  std::vector<asio::awaitable<void>> tasks;
  std::optional<Duration> limit;

  template <class Handler>
  void operator()(Handler handler) {
    // This object lives in the caller's frame, which may be gone as soon as the first task has
    // started (it can end on another thread before this call returns): take everything out first.
    std::shared_ptr<GroupState> state = std::move(group);
    std::vector<asio::awaitable<void>> pending = std::move(tasks);
    const std::optional<Duration> deadline = limit;
    state->begin(std::move(handler));
    for (std::size_t i = 0; i < pending.size(); ++i) {
      asio::co_spawn(state->strand(i), std::move(pending[i]),
                     asio::bind_cancellation_slot(state->task_slot(i), TaskEnded{state, i}));
    }
    state->started(deadline);
  }
};

}  // namespace

asio::awaitable<GroupOutcome> run_group(std::vector<asio::awaitable<void>> tasks, GroupEnd end,
                                        std::optional<Duration> limit) {
  auto executor = co_await asio::this_coro::executor;
  auto state = std::make_shared<GroupState>(executor, tasks.size(), end);
  StartGroup start{std::move(state), std::move(tasks), limit};
  auto started = asio::async_initiate<decltype(asio::use_awaitable), void(GroupOutcome)>(std::move(start),
                                                                                        asio::use_awaitable);
  GroupOutcome outcome = co_await std::move(started);
  co_return outcome;
}

}  // namespace korvel::support::async
