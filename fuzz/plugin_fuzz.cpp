/*
 * Puts one input through the parser of plugin messages twice: round_trip checks it on its own,
 * then a second parse here yields the message whose carried lists are read. Input that is no valid
 * message skips that second step and still returns 0.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "check.hpp"
#include "server/messages/lists.hpp"
#include "server/messages/plugin_inbound.hpp"

using namespace korvel::server::messages;

namespace {

// The lists a plugin's messages carry are read later, from the carried value; read them here too.
void read_carried_lists(const WsPluginMessage& message, std::string_view frame) {
  if (const auto* response = std::get_if<WsPluginMessage::Response>(&message.value)) {
    korvel::fuzz::expect_canonical(response->event.value, frame);
    (void)read_option_list(response->event.value);
  } else if (const auto* event = std::get_if<WsPluginMessage::Event>(&message.value)) {
    std::visit(
        [&](const auto& e) {
          // Chosen at compile time for each event type: one with a connections member has its
          // snapshot read, and any other must have a payload member or the build fails.
          if constexpr (requires { e.connections; }) {
            korvel::fuzz::expect_canonical(e.connections, frame);
            auto snapshot = parse_connection_snapshot(e.connections);
            if (snapshot) {
              for (const auto& entry : *snapshot) {
                // The parser may refuse a whole snapshot, but one it returns must hold no entry
                // with an empty id or title.
                if (entry.id.empty() || entry.title.empty()) {
                  korvel::fuzz::fail("a snapshot kept an empty id or title", frame);
                }
              }
            }
          } else {
            korvel::fuzz::expect_canonical(e.payload, frame);
          }
        },
        event->event.value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view frame(reinterpret_cast<const char*>(data), size);
  korvel::fuzz::round_trip<WsPluginMessage>(frame);
  if (auto read = WsPluginMessage::from_json(frame)) {
    read_carried_lists(*read, frame);
  }
  return 0;
}
