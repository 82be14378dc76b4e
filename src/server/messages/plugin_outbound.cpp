/*
 * Writes the outgoing plugin and editor messages as frame text. Both to_json methods share
 * checked_text, which visits the message's current alternative, checks what it carries and only
 * then serializes the whole message, so a failed check yields an error and no text.
 */
#include "server/messages/plugin_outbound.hpp"

#include "server/messages/writing.hpp"
#include "support/json/writers.hpp"

namespace korvel::server::messages {

using namespace detail;

namespace {

// A frame is written only when every carried value in it is writable.
template <class Alternative>
std::expected<void, WriteError> check(const Alternative& alternative) {
  return check_alternative(alternative.event.value);
}
// A settings answer keeps its payload directly in the event, with no variant to look into.
std::expected<void, WriteError> check(const SettingsAnswer& answer) { return check_carried(answer.event.payload); }

template <class Message>
std::expected<std::string, WriteError> checked_text(const Message& message) {
  if (auto ok = std::visit([](const auto& alternative) { return check(alternative); }, message.value); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return support::json::to_json_text(message);
}

}  // namespace

std::expected<std::string, WriteError> PluginOutboundMessage::to_json() const { return checked_text(*this); }

std::expected<std::string, WriteError> EditorOutboundMessage::to_json() const { return checked_text(*this); }

}  // namespace korvel::server::messages
