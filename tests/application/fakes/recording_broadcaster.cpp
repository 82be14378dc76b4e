/*
 * Turns each broadcast call into one line of text in a shared journal and then gives the answer
 * the test has set. The overrides only format their arguments, while answer does the recording,
 * the waiting and the result.
 */
#include "application/fakes/recording_broadcaster.hpp"

#include <utility>

#include <fmt/format.h>

namespace korvel::test_support {

using boost::asio::awaitable;
using domain::Result;

std::vector<std::string> BroadcastJournal::calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

void BroadcastJournal::add(std::string call) {
  const std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

// fmt writes the pointer in hex, so a test can tell the very object it passed from an equal copy.
std::string address_text(const void* record) { return fmt::format("{}", record); }

RecordingBroadcaster::RecordingBroadcaster(std::shared_ptr<BroadcastJournal> journal)
    : journal_(std::move(journal)) {}

RecordingBroadcaster::~RecordingBroadcaster() { journal_->released.notify_one(); }

// Takes the text by value because an asio coroutine starts only when awaited, and the string must
// live in its frame until then.
awaitable<Result<void>> RecordingBroadcaster::answer(std::string call) {
  // Recorded before the gate, so a test can see a call that is still waiting, and a call that ends
  // in failure is in the journal too.
  journal_->add(std::move(call));
  if (gate) co_await gate->notified();
  if (failure) co_return std::unexpected(*failure);
  co_return Result<void>{};
}

awaitable<Result<void>> RecordingBroadcaster::item_state_changed(const domain::Item& item) {
  // The address is formatted at the call itself, but the line is added only once the result is
  // awaited.
  return answer(fmt::format("item_state_changed({})", address_text(&item)));
}

awaitable<Result<void>> RecordingBroadcaster::item_deleted(std::uint32_t board_id, std::uint32_t row,
                                                           std::uint32_t col) {
  return answer(fmt::format("item_deleted({}, {}, {})", board_id, row, col));
}

awaitable<Result<void>> RecordingBroadcaster::clients_changed() { return answer("clients_changed()"); }

awaitable<Result<void>> RecordingBroadcaster::profile_changed(std::uint32_t profile_id) {
  return answer(fmt::format("profile_changed({})", profile_id));
}

awaitable<Result<void>> RecordingBroadcaster::current_state_changed(std::string client_uuid) {
  return answer(fmt::format("current_state_changed({})", client_uuid));
}

awaitable<Result<void>> RecordingBroadcaster::client_deleted(std::string client_uuid) {
  return answer(fmt::format("client_deleted({})", client_uuid));
}

awaitable<Result<void>> RecordingBroadcaster::variable_updated(const domain::Variable& variable) {
  return answer(fmt::format("variable_updated({})", address_text(&variable)));
}

awaitable<Result<void>> RecordingBroadcaster::variable_deleted(std::string variable_uuid) {
  return answer(fmt::format("variable_deleted({})", variable_uuid));
}

}  // namespace korvel::test_support
