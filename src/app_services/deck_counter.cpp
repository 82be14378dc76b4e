/*
 * Counts the stored deck by asking the application's services, taking each service's lock as any
 * other caller does. Boards and items come from a walk over profiles, their boards and each
 * board's state, while events and routines are listed on the blocking pool. A read that fails
 * makes the whole count fail, so a partial number is never returned.
 */
#include "app_services/deck_counter.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "app_services/app_services.hpp"
#include "domain/blocking.hpp"

namespace korvel::app_services {

namespace {

using boost::asio::awaitable;
using domain::Result;

// The size of what `list` gives the locked service, listed on the blocking pool.
template <class Guard, class List>
awaitable<Result<std::uint64_t>> count_on_pool(boost::asio::any_io_executor blocking, Guard guard, List list) {
  // Behind a shared pointer the guard can travel in a closure that is copied, even if the guard
  // itself cannot be. The service stays locked until the last copy of the closure is gone, and so
  // throughout the listing.
  auto held = std::make_shared<Guard>(std::move(guard));
  auto work = [held = std::move(held), list]() -> Result<std::uint64_t> {
    auto listed = list(**held);
    if (!listed) return std::unexpected(std::move(listed.error()));
    return listed->size();
  };
  co_return co_await domain::run_blocking_result(std::move(blocking), std::move(work));
}

}  // namespace

ServiceDeckCounter::ServiceDeckCounter(std::shared_ptr<const AppServices> services,
                                       boost::asio::any_io_executor blocking)
    : services_(std::move(services)), blocking_(std::move(blocking)) {}

awaitable<Result<domain::BoardCounts>> ServiceDeckCounter::count_boards() {
  // Kept in the coroutine's frame so that the container outlives the suspensions below.
  auto services = services_;
  std::vector<application::services::ProfileDto> profiles;
  {
    // The block ends this lock before the board service is locked, so the two are never held
    // together. Profiles may change in between.
    auto profile_service = co_await services->profile_service.lock();
    auto read = co_await profile_service->get_profiles();
    if (!read) co_return std::unexpected(std::move(read.error()));
    profiles = std::move(*read);
  }
  domain::BoardCounts counts;
  // Declared outside the block so that the error is returned after the board lock is released.
  std::optional<domain::DomainError> failure;
  {
    auto board_service = co_await services->board_service.lock();
    for (const auto& profile : profiles) {
      auto boards = co_await board_service->get_boards(static_cast<std::uint32_t>(profile.id));
      if (!boards) {
        failure = std::move(boards.error());
        break;
      }
      counts.boards += boards->size();
      for (const auto& board : *boards) {
        auto state = co_await board_service->get_board_state(static_cast<std::uint32_t>(board.id));
        if (!state) {
          failure = std::move(state.error());
          break;
        }
        // A board without a state still counts as a board but adds no items.
        if (*state) counts.items += (*state)->items.size();
      }
      // The inner break leaves only the loop over boards; this one ends the loop over profiles.
      if (failure) break;
    }
  }
  if (failure) co_return std::unexpected(std::move(*failure));
  counts.profiles = profiles.size();
  co_return counts;
}

awaitable<Result<std::uint64_t>> ServiceDeckCounter::count_events() {
  auto services = services_;
  auto event_service = co_await services->event_service.lock();
  // Moving the guard hands the lock to the pool's work.
  co_return co_await count_on_pool(blocking_, std::move(event_service),
                                   [](application::services::EventService& s) { return s.get_events(); });
}

awaitable<Result<std::uint64_t>> ServiceDeckCounter::count_routines() {
  auto services = services_;
  auto routine_service = co_await services->routine_service.lock();
  co_return co_await count_on_pool(blocking_, std::move(routine_service),
                                   [](application::services::RoutineService& s) { return s.get_routines(); });
}

awaitable<Result<std::uint64_t>> ServiceDeckCounter::count_variables() {
  auto services = services_;
  // This service has its mutex beside it, so the lock is taken by hand and held until the return.
  auto hold = co_await services->variable_service.mutex->lock();
  auto variables = co_await services->variable_service.service->get_variables();
  if (!variables) co_return std::unexpected(std::move(variables.error()));
  co_return variables->size();
}

}  // namespace korvel::app_services
