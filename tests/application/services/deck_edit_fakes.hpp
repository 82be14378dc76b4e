#pragma once
// The ports the deck edits reach besides the database and the broadcaster: a usage port that keeps
// what it is handed, and the desktop selection whose repair writes itself into the broadcaster's
// journal, so that a test reads one sequence of everything the edit set off.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "application/fakes/recording_broadcaster.hpp"
#include "application/services/client_state_port.hpp"
#include "domain/domain_error.hpp"
#include "domain/ports/usage_port.hpp"

namespace korvel::application::test_deck {

class RecordingUsage final : public domain::UsagePort {
 public:
  void record(domain::UsageEvent event) override {
    const std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<domain::UsageEvent> events() const {
    const std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<domain::UsageEvent> events_;
};

class JournalledSelection final : public services::ClientStatePort {
 public:
  explicit JournalledSelection(std::shared_ptr<test_support::BroadcastJournal> journal)
      : journal_(std::move(journal)) {}

  // Set before use: the repair answers this error.
  std::optional<domain::DomainError> failure;

  using Done = boost::asio::awaitable<domain::Result<void>>;
  Done restore_selection() override { co_return domain::Result<void>{}; }
  Done set_current_client_id(std::optional<std::uint32_t>) override { co_return domain::Result<void>{}; }
  Done set_current_profile_id(std::uint32_t) override { co_return domain::Result<void>{}; }
  Done set_current_board_id(std::uint32_t, bool) override { co_return domain::Result<void>{}; }
  Done go_back() override { co_return domain::Result<void>{}; }
  Done ensure_current_state() override {
    journal_->add("ensure_current_state()");
    if (failure) co_return std::unexpected(*failure);
    co_return domain::Result<void>{};
  }
  boost::asio::awaitable<domain::Result<services::ClientState>> get_client_state() override {
    co_return services::ClientState{};
  }

 private:
  std::shared_ptr<test_support::BroadcastJournal> journal_;
};

}  // namespace korvel::application::test_deck
