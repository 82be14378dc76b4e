#include "application/services/selection_saves.hpp"

#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "support/async/spawn.hpp"

namespace korvel::application::services {

using boost::asio::awaitable;
using domain::DomainError;
using domain::Result;
using domain::Selection;

PendingSelectionSave::PendingSelectionSave(Result<void> outcome) : settled_(std::move(outcome)) {}

PendingSelectionSave::PendingSelectionSave(support::async::OneShotReceiver<Result<void>> outcome)
    : outcome_(std::move(outcome)) {}

awaitable<Result<void>> PendingSelectionSave::saved() {
  if (settled_) co_return std::move(*settled_);
  std::optional<Result<void>> outcome = co_await outcome_->receive();
  // The saves end with the runtime only.
  if (!outcome) co_return std::unexpected(DomainError::infrastructure(std::string("the selection was not saved")));
  co_return std::move(*outcome);
}

struct SelectionSaves::State {
  explicit State(std::shared_ptr<domain::SelectionPort> saved_to) : port(std::move(saved_to)) {}

  struct Waiter {
    std::uint64_t change;
    support::async::OneShotSender<Result<void>> outcome;
  };

  const std::shared_ptr<domain::SelectionPort> port;
  mutable std::mutex mutex;
  // The newest change while some change is not saved yet; none while the port holds the newest.
  std::optional<Selection> newest;
  // Changes are numbered in the order they were made.
  std::uint64_t changes = 0;
  bool saving = false;
  // Oldest first.
  std::vector<Waiter> waiters;
  // Saves that took their place in the port at once, not ended yet.
  std::size_t started = 0;
};

SelectionSaves::SelectionSaves(std::shared_ptr<domain::SelectionPort> port)
    : state_(std::make_shared<State>(std::move(port))) {}

Selection SelectionSaves::load() const {
  const std::lock_guard lock(state_->mutex);
  if (state_->newest) return *state_->newest;
  return state_->port->load();
}

PendingSelectionSave SelectionSaves::change(const Selection& selection, const boost::asio::any_io_executor& executor) {
  auto [sender, receiver] = support::async::make_oneshot<Result<void>>();
  std::optional<awaitable<Result<void>>> started;
  bool start = false;
  {
    const std::lock_guard lock(state_->mutex);
    state_->newest = selection;
    // Started under the lock, so that the port has the saves in the order of the changes. Not while
    // one-at-a-time saves are under way: their next save takes its place only when it starts.
    if (!state_->saving) started = state_->port->start_save(selection);
    if (started) {
      ++state_->started;
    } else {
      state_->waiters.push_back(State::Waiter{++state_->changes, std::move(sender)});
      start = !state_->saving;
      state_->saving = true;
    }
  }
  if (started) {
    support::async::spawn_detached(executor, end_started(state_, std::move(*started), std::move(sender)),
                                   "client_state::selection_save");
  }
  if (start) support::async::spawn_detached(executor, run_saves(state_), "client_state::selection_saves");
  return PendingSelectionSave(std::move(receiver));
}

awaitable<void> SelectionSaves::end_started(std::shared_ptr<State> state, awaitable<Result<void>> save,
                                            support::async::OneShotSender<Result<void>> outcome) {
  Result<void> saved;
  try {
    saved = co_await std::move(save);
  } catch (const std::exception& error) {
    saved = std::unexpected(DomainError::infrastructure(error));
  }
  {
    const std::lock_guard lock(state->mutex);
    // The port stores and ends them in order: the last to end holds the newest, or failed, and then
    // the stored selection counts again.
    if (--state->started == 0 && !state->saving) state->newest.reset();
  }
  (void)outcome.send(std::move(saved));
}

awaitable<Result<void>> SelectionSaves::save(Selection selection) {
  const auto executor = co_await boost::asio::this_coro::executor;
  PendingSelectionSave pending = change(selection, executor);
  co_return co_await pending.saved();
}

awaitable<void> SelectionSaves::run_saves(std::shared_ptr<State> state) {
  for (;;) {
    Selection selection;
    std::uint64_t held = 0;
    {
      const std::lock_guard lock(state->mutex);
      selection = *state->newest;
      held = state->changes;
    }
    Result<void> outcome;
    try {
      outcome = co_await state->port->save(selection);
    } catch (const std::exception& error) {
      // Saving must go on for the changes still to come.
      outcome = std::unexpected(DomainError::infrastructure(error));
    }
    std::vector<State::Waiter> answered;
    bool more = false;
    {
      const std::lock_guard lock(state->mutex);
      auto first_later = state->waiters.begin();
      while (first_later != state->waiters.end() && first_later->change <= held) ++first_later;
      answered.assign(std::make_move_iterator(state->waiters.begin()), std::make_move_iterator(first_later));
      state->waiters.erase(state->waiters.begin(), first_later);
      more = state->changes != held;
      if (!more) {
        // Saved, the port holds the newest now; failed, the port's copy counts again.
        if (state->started == 0) state->newest.reset();
        state->saving = false;
      }
    }
    for (State::Waiter& waiter : answered) (void)waiter.outcome.send(outcome);
    if (!more) co_return;
  }
}

}  // namespace korvel::application::services
