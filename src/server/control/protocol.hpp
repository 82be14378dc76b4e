#pragma once
// The Developer Control Channel's protocol: the version header and its check, the error model and
// the JSON records the endpoints answer with.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "domain/development_link.hpp"
#include "domain/domain_error.hpp"
#include "domain/plugin_status.hpp"
#include "http/message.hpp"

namespace korvel::server::control {

// The only protocol version the channel accepts, and the one its descriptor names.
inline constexpr std::uint32_t CONTROL_PROTOCOL_VERSION = 1;
inline constexpr std::string_view control_version_header = "x-korvel-control-version";
inline constexpr std::string_view control_base_path = "/control";

class ControlError {
 public:
  enum class Kind : std::uint8_t {
    UnsupportedProtocolVersion,
    PluginNotFound,
    RuntimeFailure,
    InvalidDevelopmentLink,
    DevelopmentLinkNotFound,
  };

  static ControlError unsupported_protocol_version(std::string message);
  static ControlError plugin_not_found(std::string plugin_id);
  static ControlError runtime_failure(std::string message);
  static ControlError invalid_development_link(std::string message);
  static ControlError development_link_not_found(std::string package_id);

  // PluginNotFound, DevelopmentLinkNotFound and InvalidDevelopmentLink (its reason alone) keep their
  // meaning; every other error is a RuntimeFailure with the error's display text.
  static ControlError from_domain(const domain::DomainError& error);

  Kind kind() const noexcept { return kind_; }
  unsigned status() const noexcept;
  std::string_view code() const noexcept;
  std::string message() const;

  // The status with {"error":{"code":...,"message":...}} as application/json.
  http::Response into_response() const;

 private:
  ControlError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// Reads the version header (the first one, its name in any case): missing, empty, not visible ASCII
// or tab, or not an unsigned 32-bit decimal ("+" allowed in front) counts as missing; a number other
// than CONTROL_PROTOCOL_VERSION is unsupported.
std::expected<void, ControlError> check_control_version(const http::Headers& headers);

// The records, compact, every member written (absent ones as null).
std::string plugin_status_json(std::string_view plugin_id, const domain::PluginStatusRecord& record);
std::string development_link_json(const domain::DevelopmentLinkView& view);
std::string development_links_json(const std::vector<domain::DevelopmentLinkView>& views);

}  // namespace korvel::server::control
