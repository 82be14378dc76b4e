/*
 * Turns one text frame into a handler call, and the result into what the connection task does
 * next: go on, log an error, reject, close or wait for approval. dispatch_message() looks up the
 * connection's present role in the registry and passes the text to that role's function, which
 * parses it and calls the handlers. Plugin and editor frames are also checked against the current
 * live connection or binding, so one that was displaced since admission has its frames dropped.
 * Unreadable text is only an error for a device but ends a plugin or editor connection.
 */
#include "server/session/dispatch.hpp"

#include <utility>

#include "server/handlers/client.hpp"
#include "server/messages/client_inbound.hpp"
#include "server/messages/editor_inbound.hpp"
#include "server/messages/plugin_inbound.hpp"
#include "server/security.hpp"

namespace korvel::server::session {

namespace {

namespace msg = messages;
using boost::asio::awaitable;
using handlers::AuthenticatedEditor;
using handlers::AuthenticatedPlugin;

DispatchOutcome proceed() { return DispatchOutcome{DispatchOutcome::Continue{}}; }
DispatchOutcome close() { return DispatchOutcome{DispatchOutcome::Close{}}; }
DispatchOutcome failed(std::string message) { return DispatchOutcome{DispatchOutcome::Error{std::move(message)}}; }

// A handler's failure becomes an Error outcome, which the frame loop logs without closing the
// connection.
DispatchOutcome outcome_of(const domain::Result<void>& result) {
  if (result) return proceed();
  return failed(result.error().to_string());
}

// Of the decisions, only a wait or a rejection needs something from the connection task; any other
// goes on as Continue.
awaitable<DispatchOutcome> registration_outcome(const ServerState& state, msg::ClientRegisterPayload payload,
                                                state::ConnectionId id, std::string peer_address) {
  domain::Result<handlers::RegistrationDecision> decided =
      co_await handlers::decide_registration(state.clients, std::move(payload), id, std::move(peer_address));
  if (!decided) co_return failed(decided.error().to_string());
  handlers::RegistrationDecision& decision = *decided;
  if (auto* waiting = std::get_if<handlers::RegistrationDecision::AwaitApproval>(&decision.value)) {
    // The registration travels with the outcome because await_approval() completes it once the
    // user has agreed.
    co_return DispatchOutcome{DispatchOutcome::AwaitApproval{std::move(waiting->registration)}};
  }
  if (auto* rejected = std::get_if<handlers::RegistrationDecision::Rejected>(&decision.value)) {
    co_return DispatchOutcome{DispatchOutcome::Rejection{rejected->reason}};
  }
  co_return proceed();
}

// `bound` is the client the connection was registered as when the frame came in.
awaitable<DispatchOutcome> dispatch_client(const ConnectionContext& context, std::string_view text,
                                           std::optional<std::string> bound) {
  auto message = msg::WsClientMessage::from_json(text);
  if (!message) co_return failed(message.error().to_string());
  msg::ClientEvent& event = message->event;
  const ServerState& state = *context.state;
  const handlers::ClientServices& services = state.clients;

  // Handled ahead of the check for a bound client, since this is the message through which an
  // unbound connection gets one.
  if (auto* registering = std::get_if<msg::ClientEvent::ClientRegister>(&event.value)) {
    co_return co_await registration_outcome(state, std::move(registering->payload), context.id, context.peer_address);
  }

  // Other events from an unregistered device are dropped without an error, so they leave no log
  // line.
  if (!bound) co_return proceed();

  if (auto* press = std::get_if<msg::ClientEvent::Press>(&event.value)) {
    co_return outcome_of(co_await handlers::handle_press(services, context.id, press->item_id));
  }
  if (auto* release = std::get_if<msg::ClientEvent::Release>(&event.value)) {
    co_return outcome_of(co_await handlers::handle_release(services, context.id, release->item_id));
  }
  if (auto* hold = std::get_if<msg::ClientEvent::Hold>(&event.value)) {
    co_return outcome_of(
        co_await handlers::start_trigger(services, context.id, domain::TriggerType::Hold, hold->item_id));
  }
  if (auto* repeat = std::get_if<msg::ClientEvent::Repeat>(&event.value)) {
    co_return outcome_of(
        co_await handlers::start_trigger(services, context.id, domain::TriggerType::Repeat, repeat->item_id));
  }
  // The board is set by client uuid, while the other events here go by connection id. The check
  // above guarantees that `bound` holds a value.
  if (auto* set = std::get_if<msg::ClientEvent::SetBoardId>(&event.value)) {
    co_return outcome_of(co_await handlers::handle_set_board(services, *bound, std::move(set->payload)));
  }
  // goBack
  co_return outcome_of(co_await handlers::handle_go_back(services, context.id));
}

awaitable<DispatchOutcome> route_reply(const ConnectionContext& context, const AuthenticatedPlugin& plugin,
                                       msg::WsPluginMessage::Response response) {
  // The request id is the plugin's own claim, so the broker is also given the connection the reply
  // came in on.
  const state::ReplyRouting routing =
      context.state->broker->deliver_reply(context.id, response.request_id, std::move(response.event));
  // Only this routing result costs the plugin its connection; any other passes without a log line
  // here.
  if (routing == state::ReplyRouting::foreign_plugin) {
    security::log_policy_violation(plugin.plugin_id, plugin.role, context.id, "pluginResponse",
                                   "FOREIGN_PLUGIN_REQUEST");
    co_return close();
  }
  co_return proceed();
}

awaitable<DispatchOutcome> dispatch_plugin(const ConnectionContext& context, const AuthenticatedPlugin& plugin,
                                           std::string_view text) {
  const ServerState& state = *context.state;
  // Asked again for each frame, because the live connection can change while this one is still
  // being read. Connection id and spawn generation must both match: a frame from generation 4 is
  // dropped once 5 is live, though the plugin id is the same.
  std::optional<state::LivePluginConnection> live = co_await state.auth->live_plugin_connection(plugin.plugin_id);
  // From a connection that a newer one displaced: dropped unread.
  if (!live || live->id != context.id || live->spawn_generation != plugin.spawn_generation) co_return proceed();

  // Parsed only after that check, so broken text from a displaced connection is dropped and not
  // logged as a violation.
  auto message = msg::WsPluginMessage::from_json(text);
  if (!message) {
    security::log_policy_violation(plugin.plugin_id, plugin.role, context.id, "/ws/plugin", "MALFORMED_PLUGIN_MESSAGE");
    co_return close();
  }
  if (auto* event = std::get_if<msg::WsPluginMessage::Event>(&message->value)) {
    co_return outcome_of(co_await state.plugin_messages->handle_plugin_event(std::move(event->event), plugin));
  }
  if (auto* request = std::get_if<msg::WsPluginMessage::Request>(&message->value)) {
    co_return outcome_of(co_await state.plugin_messages->handle_plugin_settings_request(
        std::move(request->request_id), plugin.plugin_id, context.id));
  }
  // std::get throws for another alternative, so this relies on Response being all that remains; a
  // new kind of message needs its own branch above.
  co_return co_await route_reply(context, plugin, std::get<msg::WsPluginMessage::Response>(std::move(message->value)));
}

awaitable<DispatchOutcome> dispatch_editor(const ConnectionContext& context, const AuthenticatedEditor& editor,
                                           std::string_view text) {
  const ServerState& state = *context.state;
  std::optional<std::string> filed;
  {
    // The block ends the view, and with it the registry lock, before the first co_await below.
    state::Broadcaster::ReadView view = state.registry->read();
    filed = view.editor_binding(context.id);
  }
  // An optional without a value equals no string, so a missing binding and one to a different
  // plugin both drop the frame.
  if (filed != editor.plugin_id) co_return proceed();

  auto message = msg::WsEditorMessage::from_json(text);
  if (!message) {
    security::log_policy_violation(editor.plugin_id, state::Role::Editor, context.id, "/ws/editor", "MALFORMED_EDITOR_MESSAGE");
    co_return close();
  }
  if (auto* request = std::get_if<msg::WsEditorMessage::Request>(&message->value)) {
    co_return outcome_of(co_await state.plugin_messages->handle_plugin_settings_request(
        std::move(request->request_id), editor.plugin_id, context.id));
  }
  msg::EditorInboundEvent& event = std::get<msg::WsEditorMessage::Event>(message->value).event;
  if (auto* settings = std::get_if<msg::EditorInboundEvent::SetPluginSettings>(&event.value)) {
    // The plugin id comes from the admitted identity and not from the message, here and in the
    // relay below, so a page reaches just the plugin its grant names.
    co_return outcome_of(co_await state.plugin_messages->store_plugin_settings(editor.plugin_id,
                                                                               std::move(settings->payload)));
  }
  auto& relay = std::get<msg::EditorInboundEvent::SendToPlugin>(event.value);
  msg::PluginOutboundEvent passed{msg::PluginOutboundEvent::SendToPlugin{std::move(relay.payload)}};
  // No delivery result is looked at, so the editor gets no error from here if the plugin is not
  // connected.
  state.registry->send_to_plugin(editor.plugin_id, std::move(passed));
  co_return proceed();
}

}  // namespace

awaitable<DispatchOutcome> dispatch_message(const ConnectionContext& context, std::string text) {
  std::optional<state::Role> role;
  std::optional<std::string> bound_client;
  {
    // Role and client are copied out under one view, so they describe the same moment, and the
    // lock is gone before a handler is awaited.
    state::Broadcaster::ReadView view = context.state->registry->read();
    role = view.role(context.id);
    if (role == state::Role::Client) bound_client = view.client_of(context.id);
  }
  // The connection has already left the registry although its loop still reads; the frame is
  // dropped and the loop is not told to stop.
  if (!role) co_return proceed();
  switch (*role) {
    case state::Role::Client:
      // The role functions take the text as a view. It stays valid because this coroutine owns the
      // string and awaits them to their end.
      co_return co_await dispatch_client(context, text, std::move(bound_client));
    case state::Role::Plugin: {
      const auto* plugin = std::get_if<AuthenticatedPlugin>(&context.identity);
      // The registry's role and the identity kept since admission have to agree; on a mismatch the
      // connection is closed, since there is no plugin identity to act under.
      if (plugin == nullptr) co_return close();
      co_return co_await dispatch_plugin(context, *plugin, text);
    }
    case state::Role::Editor: {
      const auto* editor = std::get_if<AuthenticatedEditor>(&context.identity);
      if (editor == nullptr) co_return close();
      co_return co_await dispatch_editor(context, *editor, text);
    }
  }
  co_return proceed();
}

}  // namespace korvel::server::session
