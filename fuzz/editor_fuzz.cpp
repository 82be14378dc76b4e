/*
 * Passes the raw input as one frame through the shared round-trip check for the editor's inbound
 * message type.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "server/messages/editor_inbound.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view frame(reinterpret_cast<const char*>(data), size);
  korvel::fuzz::round_trip<korvel::server::messages::WsEditorMessage>(frame);
  return 0;
}
