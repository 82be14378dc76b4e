#pragma once
// An EventBroadcaster that writes down every call. Its journal outlives it, so a test can still read
// what a detached task announced after the task let the broadcaster go, and can wait for that
// moment: `released` gets a permit when the broadcaster is destroyed.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "domain/domain_error.hpp"
#include "domain/ports/event_broadcaster.hpp"
#include "support/async/notify.hpp"

namespace korvel::test_support {

struct BroadcastJournal {
  // One line per call, e.g. "item_deleted(3, 1, 2)"; calls that take a record give its address.
  std::vector<std::string> calls() const;
  void add(std::string call);

  support::async::Notify released;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

class RecordingBroadcaster final : public domain::EventBroadcaster {
 public:
  explicit RecordingBroadcaster(std::shared_ptr<BroadcastJournal> journal = std::make_shared<BroadcastJournal>());
  ~RecordingBroadcaster() override;

  const std::shared_ptr<BroadcastJournal>& journal() const { return journal_; }
  std::vector<std::string> calls() const { return journal_->calls(); }

  // Set before use: every call answers this error.
  std::optional<domain::DomainError> failure;
  // Set before use: every call waits for one permit of the gate before it answers.
  std::shared_ptr<support::async::Notify> gate;

  boost::asio::awaitable<domain::Result<void>> item_state_changed(const domain::Item& item) override;
  boost::asio::awaitable<domain::Result<void>> item_deleted(std::uint32_t board_id, std::uint32_t row,
                                                            std::uint32_t col) override;
  boost::asio::awaitable<domain::Result<void>> clients_changed() override;
  boost::asio::awaitable<domain::Result<void>> profile_changed(std::uint32_t profile_id) override;
  boost::asio::awaitable<domain::Result<void>> current_state_changed(std::string client_uuid) override;
  boost::asio::awaitable<domain::Result<void>> client_deleted(std::string client_uuid) override;
  boost::asio::awaitable<domain::Result<void>> variable_updated(const domain::Variable& variable) override;
  boost::asio::awaitable<domain::Result<void>> variable_deleted(std::string variable_uuid) override;

 private:
  boost::asio::awaitable<domain::Result<void>> answer(std::string call);

  std::shared_ptr<BroadcastJournal> journal_;
};

// How the journal writes the address of a record handed over by reference.
std::string address_text(const void* record);

}  // namespace korvel::test_support
