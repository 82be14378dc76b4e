#pragma once
// The answer to a getPluginSettings request, the same on every channel:
//   {"type":"response","requestId":"r-17","event":{"event":"getPluginSettings","payload":{"volume":3}}}

#include <expected>
#include <string>
#include <string_view>
#include <tuple>

#include "server/messages/envelope.hpp"
#include "server/messages/errors.hpp"
#include "support/json/record_traits.hpp"
#include "support/json/value.hpp"

namespace korvel::server::messages {

struct PluginSettingsResponse {
  // The plugin's stored settings; an empty object when nothing is stored.
  support::json::Value payload = support::json::Value::Object{};

  friend bool operator==(const PluginSettingsResponse&, const PluginSettingsResponse&) = default;
};

// The response alternative of every outbound envelope: the answered request's id and the settings.
struct SettingsAnswer {
  std::string request_id;  // of the request answered, unchanged
  PluginSettingsResponse event;

  // The frame text, byte for byte the same on every channel. Fails only for settings that hold a
  // number JSON cannot express.
  std::expected<std::string, WriteError> to_json() const;

  friend bool operator==(const SettingsAnswer&, const SettingsAnswer&) = default;
};

}  // namespace korvel::server::messages

namespace korvel::support::json {

// {"event":"getPluginSettings","payload":<settings>}
template <>
struct RecordTraits<server::messages::PluginSettingsResponse> {
  using R = server::messages::PluginSettingsResponse;
  static constexpr std::string_view name = "PluginSettingsResponse";
  static constexpr std::string_view tag_key = "event";
  static constexpr std::string_view tag = "getPluginSettings";
  static constexpr auto fields() { return std::make_tuple(field("payload", &R::payload)); }
};
// The response alternative of an envelope tagged by "type".
template <>
struct RecordTraits<server::messages::SettingsAnswer>
    : server::messages::RequestAlternative<server::messages::SettingsAnswer, "response"> {};

}  // namespace korvel::support::json
