#pragma once
// How outbound messages become the texts that go on a connection's queue. Messages are encoded
// before they are queued, so nothing on a queue can fail to serialize later.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "server/messages/client_outbound.hpp"
#include "server/messages/errors.hpp"
#include "server/messages/plugin_outbound.hpp"
#include "server/state/outbound.hpp"
#include "server/state/role.hpp"

namespace korvel::server::state {

using EncodeResult = std::expected<std::string, messages::WriteError>;

// The text, or nothing after logging the error (ERROR, target "server::session::broadcaster",
// "Failed to serialize <label> message: <error>"). `label` is the receiving role's label.
std::optional<std::string> encode_outbound(EncodeResult result, std::string_view label);

// Each wraps its event in the role's event envelope: {"type":"event","event":...}.
EncodeResult encode_client_event(messages::ClientOutboundEvent event);
EncodeResult encode_plugin_event(messages::PluginOutboundEvent event);
EncodeResult encode_editor_event(messages::EditorOutboundEvent event);

// The answer to getPluginSettings in the envelope of the asking role.
EncodeResult encode_settings_response(Role role, messages::JsonValue settings, std::string request_id);

// Queues a client event on a connection's own queue, outside the registry (the admission messages
// of a device that is not registered yet). A serialization error is logged (ERROR, target
// "server::socket::connection", "Failed to serialize outbound event: <error>"); a closed queue
// drops the text silently: the connection's own task is the one ending.
void send_client_event(const OutboundSender& outbound, messages::ClientOutboundEvent event);

}  // namespace korvel::server::state
