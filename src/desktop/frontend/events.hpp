#pragma once
// The desktop front-end's events: the FrontendEvents port over the shell's emit function, and the
// front-end's broadcaster, which turns the notifier's announcements into the events that the
// front-end listens to (the connection registry's broadcaster tells the devices what they hear and
// passes every announcement on to this one):
//
//   item state changed, item deleted   "item-state-updates", an array of one ItemStateDto
//   clients changed                    "client-updates", null
//   variable updated                   "variable:updated", the VariableDto
//   variable deleted                   "variable:deleted", the uuid
//
// A failed emit is logged and never fails the announcement.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "domain/ports/event_broadcaster.hpp"
#include "domain/ports/frontend_events.hpp"

namespace korvel::desktop::frontend {

// The shell's emit: delivers one named event with its payload to the front-end's listeners; the
// error is a display text.
using EmitFunction = std::function<std::expected<void, std::string>(std::string_view event, const domain::JsonValue& payload)>;

class ShellFrontendEvents final : public domain::FrontendEvents {
 public:
  explicit ShellFrontendEvents(EmitFunction emit) : emit_(std::move(emit)) {}

  domain::Result<void> emit(std::string_view event, const domain::JsonValue& payload) override;

 private:
  EmitFunction emit_;
};

class FrontendEventBroadcaster final : public domain::EventBroadcaster {
 public:
  explicit FrontendEventBroadcaster(std::shared_ptr<domain::FrontendEvents> frontend) : frontend_(std::move(frontend)) {}

  boost::asio::awaitable<domain::Result<void>> item_state_changed(const domain::Item& item) override;
  boost::asio::awaitable<domain::Result<void>> item_deleted(std::uint32_t board_id, std::uint32_t row,
                                                            std::uint32_t col) override;
  boost::asio::awaitable<domain::Result<void>> clients_changed() override;
  boost::asio::awaitable<domain::Result<void>> variable_updated(const domain::Variable& variable) override;
  boost::asio::awaitable<domain::Result<void>> variable_deleted(std::string variable_uuid) override;
  // The window is told nothing of these three: only the devices hear them.
  boost::asio::awaitable<domain::Result<void>> profile_changed(std::uint32_t profile_id) override;
  boost::asio::awaitable<domain::Result<void>> current_state_changed(std::string client_uuid) override;
  boost::asio::awaitable<domain::Result<void>> client_deleted(std::string client_uuid) override;

 private:
  template <class Record>
  void emit(std::string_view event, const Record& payload);

  std::shared_ptr<domain::FrontendEvents> frontend_;
};

}  // namespace korvel::desktop::frontend
