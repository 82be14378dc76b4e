/*
 * Stands in for a keyboard by writing presses and releases to a list, with refusals that a test
 * can set for each key. Both operations suspend first and then let send write the event and decide
 * the result under one lock. Neither checks supports or has_permission.
 */
#include "application/fakes/recording_keyboard.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "domain/keys.hpp"

namespace korvel::test_support {

using domain::Result;

namespace {

std::string name_of(std::uint8_t code) {
  const auto key = domain::key_from_code(code);
  return key ? std::string(domain::as_str(*key)) : fmt::format("code {}", code);
}

// Each event suspends once, as a real system call through the blocking pool would, so that callers
// that do not serialise their walks would interleave.
boost::asio::awaitable<void> suspend() {
  const auto executor = co_await boost::asio::this_coro::executor;
  // post queues the continuation even when already on the executor, where dispatch could carry on
  // at once and give other walks no turn.
  co_await boost::asio::post(executor, boost::asio::use_awaitable);
}

}  // namespace

domain::DomainError RecordingKeyboard::refusal(std::uint8_t code) {
  return domain::DomainError::infrastructure(fmt::format("the system refused {}", name_of(code)));
}

std::vector<std::string> RecordingKeyboard::events() const {
  const std::lock_guard lock(mutex_);
  return events_;
}

void RecordingKeyboard::clear_events() {
  const std::lock_guard lock(mutex_);
  events_.clear();
}

int RecordingKeyboard::permission_requests() const {
  const std::lock_guard lock(mutex_);
  return permission_requests_;
}

bool RecordingKeyboard::supports(std::uint8_t key_code) { return !unsupported.contains(key_code); }

bool RecordingKeyboard::has_permission() { return permission; }

// Only counts the request; permission keeps the value it had.
void RecordingKeyboard::request_permission() {
  const std::lock_guard lock(mutex_);
  ++permission_requests_;
}

// The map holds how many refusals are left for a code: with 2, the first two sends fail and the
// third succeeds. The event is written first, so refused attempts are listed as well.
Result<void> RecordingKeyboard::send(const char* what, std::uint8_t code, std::map<std::uint8_t, int>& failures) {
  const std::lock_guard lock(mutex_);
  events_.push_back(fmt::format("{} {}", what, name_of(code)));
  if (auto it = failures.find(code); it != failures.end() && it->second > 0) {
    --it->second;
    return std::unexpected(refusal(code));
  }
  return {};
}

boost::asio::awaitable<Result<void>> RecordingKeyboard::press(std::uint8_t key_code) {
  // Suspends before send takes the lock, so the mutex is not held across the suspension.
  co_await suspend();
  co_return send("press", key_code, press_failures);
}

boost::asio::awaitable<Result<void>> RecordingKeyboard::release(std::uint8_t key_code) {
  co_await suspend();
  co_return send("release", key_code, release_failures);
}

}  // namespace korvel::test_support
