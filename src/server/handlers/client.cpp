/*
 * Moves client devices between boards and profiles and starts the triggers behind their button
 * input. A press or release updates the registry's held items, then start_trigger gives the action
 * service a navigator bound to the connection; a release that started may also spawn auto_return,
 * which waits and then sends the device back. Runs navigate through ClientNavigator::navigate,
 * while a device's own board choice and the auto-return call the client service directly under its
 * lock. Registry views are released before anything is awaited.
 */
#include "server/handlers/client.hpp"

#include <utility>

#include "support/async/spawn.hpp"
#include "support/log/log.hpp"

namespace korvel::server::handlers {

namespace {

using application::action_service::NavigationKind;
using application::services::AutoReturnPlan;
using application::services::ClientService;
using boost::asio::awaitable;
using domain::ClientRef;
using domain::DomainError;
using domain::Navigation;
using domain::Result;

constexpr std::string_view client_target = "server::handlers::client";

// auto_return runs detached and has no caller to hand an error to, so the log is where its
// failures end up.
void log_auto_return_failure(const DomainError& error) {
  KLOG(warn, client_target, "Auto-return failed: " + error.to_string());
}

std::shared_ptr<ClientNavigator> navigator_for(const ClientServices& services, const state::ConnectionId& id) {
  return ClientNavigator::for_connection(id, services.registry, services.clients);
}

}  // namespace

// The registry may be null here because resolve returns a stored uuid without consulting it.
std::shared_ptr<ClientNavigator> ClientNavigator::for_client(std::string client_uuid,
                                                             support::async::Locked<ClientService> clients) {
  return std::make_shared<ClientNavigator>(Target(std::move(client_uuid)), nullptr, std::move(clients));
}

std::shared_ptr<ClientNavigator> ClientNavigator::for_connection(state::ConnectionId connection,
                                                                 std::shared_ptr<state::Broadcaster> registry,
                                                                 support::async::Locked<ClientService> clients) {
  return std::make_shared<ClientNavigator>(Target(std::move(connection)), std::move(registry), std::move(clients));
}

// The default Target holds monostate, for which resolve finds no uuid and navigate reports success
// without calling the service.
std::shared_ptr<ClientNavigator> ClientNavigator::none(support::async::Locked<ClientService> clients) {
  return std::make_shared<ClientNavigator>(Target(), nullptr, std::move(clients));
}

awaitable<Result<void>> ClientNavigator::open_board(std::int32_t board_id) {
  co_return co_await navigate(NavigationKind::OpenBoard, board_id);
}

awaitable<Result<void>> ClientNavigator::switch_profile(std::int32_t profile_id) {
  co_return co_await navigate(NavigationKind::SwitchProfile, profile_id);
}

// Going back names no destination; the 0 only fills the id parameter.
awaitable<Result<void>> ClientNavigator::go_back() { co_return co_await navigate(NavigationKind::GoBack, 0); }

// The registry's read view is a temporary that ends with the return statement, so it is not held
// while navigate is suspended.
std::optional<std::string> ClientNavigator::resolve() const {
  if (const auto* uuid = std::get_if<std::string>(&target_)) return *uuid;
  const auto* connection = std::get_if<state::ConnectionId>(&target_);
  if (connection == nullptr || !registry_) return std::nullopt;
  return registry_->read().client_of(*connection);
}

// The target is resolved anew on each call, so two navigations of one run can reach different
// clients if the connection's registration changes in between.
awaitable<Result<void>> ClientNavigator::navigate(NavigationKind kind, std::int32_t id) {
  std::optional<std::string> uuid = resolve();
  if (!uuid) co_return Result<void>{};
  Result<void> moved = co_await clients_.navigate(std::move(*uuid), kind, id, true);
  // Only the text of the service's error survives this wrapping, so code further up cannot branch
  // on the original kind.
  if (!moved) co_return std::unexpected(DomainError::infrastructure(moved.error().to_string()));
  co_return moved;
}

awaitable<Result<void>> start_trigger(const ClientServices& services, state::ConnectionId connection,
                                      domain::TriggerType kind, std::int32_t item_id) {
  std::shared_ptr<ClientNavigator> navigator = navigator_for(services, connection);
  // The lock is held until trigger_item has answered, so starts through this service happen one at
  // a time.
  auto actions = co_await services.actions.lock();
  co_return co_await actions->trigger_item(domain::as_str(kind), item_id, std::move(navigator));
}

awaitable<Result<void>> handle_press(const ClientServices& services, state::ConnectionId connection,
                                     std::int32_t item_id) {
  {
    // The inner scope ends the write view before the co_await below; without it the registry would
    // stay locked for as long as the start is suspended.
    state::Broadcaster::WriteView view = services.registry->write();
    (void)view.press(connection, static_cast<std::uint32_t>(item_id));
  }
  co_return co_await start_trigger(services, connection, domain::TriggerType::Press, item_id);
}

awaitable<Result<void>> handle_release(const ClientServices& services, state::ConnectionId connection,
                                       std::int32_t item_id) {
  std::optional<std::string> client_uuid;
  {
    state::Broadcaster::WriteView view = services.registry->write();
    // Forgetting the press and reading the client's uuid happen under one write view, so the uuid
    // is the one bound at the moment of release. Without a uuid the trigger still starts and only
    // the auto-return is left out.
    client_uuid = view.release_press(connection, static_cast<std::uint32_t>(item_id));
  }
  co_return co_await handle_client_event(services, std::move(client_uuid), connection, item_id);
}

awaitable<Result<void>> handle_client_event(const ClientServices& services, std::optional<std::string> client_uuid,
                                            state::ConnectionId connection, std::int32_t item_id) {
  Result<void> started = co_await start_trigger(services, connection, domain::TriggerType::Release, item_id);
  // A release whose trigger did not start sends nobody back; the error goes to the caller.
  if (!started) co_return started;
  if (client_uuid) {
    // Detached so that the release is answered without waiting out the delay. The task takes its
    // arguments by value, since it can outlive both this call and the services reference.
    support::async::spawn_detached(services.executor,
                                   auto_return(services.clients, services.timer, std::move(*client_uuid), item_id),
                                   "client auto-return");
  }
  co_return started;
}

awaitable<Result<void>> handle_set_board(const ClientServices& services, std::string_view bound_client,
                                         messages::SetBoardIdPayload payload) {
  // Compared before the uuid is moved out of the payload below. bound_client is a view and is not
  // read again after the first suspension.
  if (payload.client_uuid != bound_client) co_return Result<void>{};
  // The service's own failure, unwrapped: unlike a navigation of a run, this is the device's move.
  ClientRef client(ClientRef::Uuid{std::move(payload.client_uuid)});
  const Navigation navigation(Navigation::OpenBoard{static_cast<std::uint32_t>(payload.board_id)});
  auto service = co_await services.clients.lock();
  co_return co_await service->navigate(std::move(client), navigation, true);
}

awaitable<Result<void>> handle_go_back(const ClientServices& services, state::ConnectionId connection) {
  // The temporary navigator lives to the end of the full expression and so outlasts the awaited
  // go_back, which reads its members.
  co_return co_await navigator_for(services, connection)->go_back();
}

awaitable<void> auto_return(support::async::Locked<ClientService> clients,
                            std::shared_ptr<application::action_service::RunTimer> timer, std::string client_uuid,
                            std::int32_t item_id) {
  // Declared outside the block so that the plan survives while the service lock does not: holding
  // the lock through the wait would stall every other user of the client service for the whole
  // delay.
  std::optional<AutoReturnPlan> plan;
  {
    auto service = co_await clients.lock();
    Result<std::optional<AutoReturnPlan>> planned =
        co_await service->plan_auto_return(client_uuid, static_cast<std::uint32_t>(item_id));
    if (!planned) {
      log_auto_return_failure(planned.error());
      co_return;
    }
    plan = *planned;
  }
  // An empty plan is the normal case of nothing to return from, so it ends without a log line.
  if (!plan) co_return;

  co_await timer->wait(plan->delay);

  // Locked again and kept through both the check and the navigation, so no other holder of the
  // lock can move the device in between. If the plan names board 7 and the device now shows board
  // 9, the task ends and leaves it there.
  auto service = co_await clients.lock();
  Result<std::optional<std::uint32_t>> shown = co_await service->current_board_of(client_uuid);
  if (!shown) {
    log_auto_return_failure(shown.error());
    co_return;
  }
  // Gone, or the device moved on during the wait.
  if (!*shown || **shown != plan->board_id) co_return;
  // The uuid is moved only here because both earlier service calls still needed it.
  ClientRef client(ClientRef::Uuid{std::move(client_uuid)});
  const Navigation back(Navigation::GoBack{});
  Result<void> moved = co_await service->navigate(std::move(client), back, true);
  if (!moved) log_auto_return_failure(moved.error());
}

}  // namespace korvel::server::handlers
