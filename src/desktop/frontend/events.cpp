/*
 * Carries changes of items, clients and variables to the window as named events. Each notification
 * that has something to tell builds its payload and passes it to the broadcaster's emit, which
 * turns it into a JSON tree and hands it to `frontend_`. ShellFrontendEvents is the end that calls
 * the shell's emit function and turns its error text into a domain error. A failed emit is logged
 * and goes no further, so the notifications report success regardless.
 */
#include "desktop/frontend/events.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "application/services/variable_service.hpp"
#include "desktop/frontend/commands/result_records.hpp"
#include "domain/entities/deck.hpp"
#include "domain/variable.hpp"
#include "server/handlers/registration.hpp"
#include "server/messages/client_outbound.hpp"
#include "support/json/tree.hpp"
#include "support/log/log.hpp"

namespace korvel::desktop::frontend {

namespace {

namespace msg = server::messages;
using boost::asio::awaitable;
using domain::JsonValue;
using domain::Result;

constexpr std::string_view frontend_events_log = "desktop_lib::adapters::event_broadcaster";

// The array of one ItemStateDto: the item at its place, with the state it shows; without one, state
// id 0 and null parts. The parts are written as the devices get them.
std::vector<msg::ItemPayload> item_state_updates(msg::ItemPayload item) {
  // Creates the state when the item has none, then fills in only a missing id: 7 stays 7, an
  // absent one becomes 0. `state` refers into `item`, so this must be done before the move below.
  msg::StatePayload& state = item.state ? *item.state : item.state.emplace();
  state.id = state.id.value_or(0);
  return {std::move(item)};
}

}  // namespace

Result<void> ShellFrontendEvents::emit(std::string_view event, const JsonValue& payload) {
  std::expected<void, std::string> sent = emit_(event, payload);
  if (!sent) return std::unexpected(domain::DomainError::infrastructure(std::move(sent.error())));
  return {};
}

// The payload's record handed to the window as a tree, as the one writer writes it.
template <class Record>
void FrontendEventBroadcaster::emit(std::string_view event, const Record& payload) {
  // Defined in this source file, so the calls that instantiate it must stand here as well. A
  // payload that cannot become a tree and a frontend that refuses the event both end in `sent` and
  // are logged alike.
  auto tree = support::json::tree_of(payload);
  Result<void> sent = tree ? frontend_->emit(event, *tree)
                           : std::unexpected(domain::DomainError::infrastructure(std::move(tree.error())));
  if (!sent) {
    KLOG(error, frontend_events_log,
         fmt::format("Failed to emit {} to frontend: {}", event, domain::emit_failure_text(sent.error())));
  }
}

awaitable<Result<void>> FrontendEventBroadcaster::item_state_changed(const domain::Item& item) {
  emit("item-state-updates", item_state_updates(server::handlers::item_payload(item)));
  co_return Result<void>{};
}

awaitable<Result<void>> FrontendEventBroadcaster::item_deleted(std::uint32_t board_id, std::uint32_t row,
                                                               std::uint32_t col) {
  // A deleted item is announced as an empty one at its place: deleting at board 3, row 1, column 2
  // sends item id 0 with 3, 1, 2 and a state whose id becomes 0.
  msg::ItemPayload emptied{0, static_cast<std::int32_t>(board_id), static_cast<std::int32_t>(row),
                           static_cast<std::int32_t>(col), msg::StatePayload{}};
  emit("item-state-updates", item_state_updates(std::move(emptied)));
  co_return Result<void>{};
}

awaitable<Result<void>> FrontendEventBroadcaster::clients_changed() {
  // The payload is null, so the event tells that the clients changed but not which one.
  emit("client-updates", nullptr);
  co_return Result<void>{};
}

// This and the next two notifications send nothing to the window, yet still report success to
// their caller.
awaitable<Result<void>> FrontendEventBroadcaster::profile_changed(std::uint32_t) { co_return Result<void>{}; }

awaitable<Result<void>> FrontendEventBroadcaster::current_state_changed(std::string) { co_return Result<void>{}; }

awaitable<Result<void>> FrontendEventBroadcaster::client_deleted(std::string) { co_return Result<void>{}; }

awaitable<Result<void>> FrontendEventBroadcaster::variable_updated(const domain::Variable& variable) {
  // The VariableDto, as the window's commands answer it.
  emit("variable:updated", application::services::to_variable_dto(variable));
  co_return Result<void>{};
}

awaitable<Result<void>> FrontendEventBroadcaster::variable_deleted(std::string variable_uuid) {
  // The payload is the bare uuid text, not a record, unlike the update event above.
  emit("variable:deleted", variable_uuid);
  co_return Result<void>{};
}

}  // namespace korvel::desktop::frontend
