/*
 * Turns the channel's results into what goes over the wire, and checks the version header of
 * incoming requests. A ControlError carries a kind and one text; status, code and message are all
 * derived from these two, and into_response joins them into the reply. Errors from the domain
 * enter through from_domain, while the version check creates its own. The record writers append to
 * a string by hand, leaving quoting and escaping to json::write_string.
 */
#include "server/control/protocol.hpp"

#include <charconv>

#include <fmt/format.h>

#include "support/json/write.hpp"

namespace korvel::server::control {

namespace json = support::json;

ControlError ControlError::unsupported_protocol_version(std::string message) {
  return ControlError(Kind::UnsupportedProtocolVersion, std::move(message));
}
// The text is the bare id here; message() adds the words around it. Passing a full sentence would
// double the wording.
ControlError ControlError::plugin_not_found(std::string plugin_id) {
  return ControlError(Kind::PluginNotFound, std::move(plugin_id));
}
ControlError ControlError::runtime_failure(std::string message) {
  return ControlError(Kind::RuntimeFailure, std::move(message));
}
ControlError ControlError::invalid_development_link(std::string message) {
  return ControlError(Kind::InvalidDevelopmentLink, std::move(message));
}
ControlError ControlError::development_link_not_found(std::string package_id) {
  return ControlError(Kind::DevelopmentLinkNotFound, std::move(package_id));
}

// The three mapped kinds take the error's raw text, because message() adds a prefix where one is
// needed. The default takes the full display text instead. An error without text gives an empty
// string.
ControlError ControlError::from_domain(const domain::DomainError& error) {
  using domain::DomainErrorKind;
  const std::string text(error.text().value_or(std::string_view()));
  switch (error.kind()) {
    case DomainErrorKind::PluginNotFound: return plugin_not_found(text);
    case DomainErrorKind::DevelopmentLinkNotFound: return development_link_not_found(text);
    case DomainErrorKind::InvalidDevelopmentLink: return invalid_development_link(text);
    default: return runtime_failure(error.to_string());
  }
}

// The switch has no default, so compilers that warn about unhandled enum values can point out a
// new kind. The return after it answers as for a runtime failure.
unsigned ControlError::status() const noexcept {
  switch (kind_) {
    case Kind::UnsupportedProtocolVersion: return 400;
    case Kind::PluginNotFound: return 404;
    case Kind::RuntimeFailure: return 500;
    case Kind::InvalidDevelopmentLink: return 422;
    case Kind::DevelopmentLinkNotFound: return 404;
  }
  return 500;
}

// Clients receive these strings as `error.code`, so renaming one changes the protocol. Keep the
// cases in step with status().
std::string_view ControlError::code() const noexcept {
  switch (kind_) {
    case Kind::UnsupportedProtocolVersion: return "UNSUPPORTED_PROTOCOL_VERSION";
    case Kind::PluginNotFound: return "PLUGIN_NOT_FOUND";
    case Kind::RuntimeFailure: return "RUNTIME_FAILURE";
    case Kind::InvalidDevelopmentLink: return "INVALID_DEVELOPMENT_LINK";
    case Kind::DevelopmentLinkNotFound: return "DEVELOPMENT_LINK_NOT_FOUND";
  }
  return "RUNTIME_FAILURE";
}

std::string ControlError::message() const {
  switch (kind_) {
    case Kind::PluginNotFound: return "Plugin not found: " + text_;
    case Kind::DevelopmentLinkNotFound: return "Development Link not found: " + text_;
    default: return text_;
  }
}

http::Response ControlError::into_response() const {
  std::string body = "{\"error\":{\"code\":";
  json::write_string(body, code());
  body += ",\"message\":";
  json::write_string(body, message());
  body += "}}";
  return http::Response::json(status(), std::move(body));
}

// Narrows the value step by step: present, printable, digits, in range, and finally the right
// version. Only the last step gives the \"unsupported\" message; the earlier ones share the
// \"missing\" one. With version 1, `1`, `+1` and `01` pass, `2` is unsupported, and `1.0` or ` 1`
// counts as missing.
std::expected<void, ControlError> check_control_version(const http::Headers& headers) {
  const auto missing = [] {
    return std::unexpected(ControlError::unsupported_protocol_version(
        fmt::format("missing control protocol version header '{}'; expected {}",
                    control_version_header, CONTROL_PROTOCOL_VERSION)));
  };
  const std::optional<std::string_view> value = headers.find(control_version_header);
  if (!value || value->empty()) return missing();
  for (char c : *value) {
    // Where char is signed, bytes above 0x7f would be negative; the cast lets them fail the upper
    // bound as intended.
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return missing();
  }
  std::string_view digits = *value;
  // std::from_chars accepts no leading plus, so one is taken off here. A lone `+` leaves nothing
  // and is caught by the next check.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return missing();
  for (char c : digits) {
    if (c < '0' || c > '9') return missing();
  }
  std::uint32_t version = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), version);
  // Digits alone do not ensure a fit: 4294967296 is one past the 32-bit range, so from_chars
  // reports an error and the header counts as missing.
  if (ec != std::errc() || end != digits.data() + digits.size()) return missing();
  if (version != CONTROL_PROTOCOL_VERSION) {
    return std::unexpected(ControlError::unsupported_protocol_version(fmt::format(
        "unsupported control protocol version {}; supported: {}", version, CONTROL_PROTOCOL_VERSION)));
  }
  return {};
}

std::string plugin_status_json(std::string_view plugin_id, const domain::PluginStatusRecord& record) {
  std::string out = "{\"pluginId\":";
  json::write_string(out, plugin_id);
  out += ",\"status\":";
  json::write_string(out, domain::as_str(record.status));
  out += ",\"error\":";
  // The error object needs both code and message; if either is absent, the whole member becomes
  // null.
  if (record.error_code && record.error_message) {
    out += "{\"code\":";
    json::write_string(out, *record.error_code);
    out += ",\"message\":";
    json::write_string(out, *record.error_message);
    out += "}";
  } else {
    out += "null";
  }
  out += "}";
  return out;
}

namespace {

// Shared by the single record and the list, so both give a link the same shape. It appends to
// `out` and leaves separators to the caller.
void write_link(std::string& out, const domain::DevelopmentLinkView& view) {
  const bool plugin = view.kind == domain::PackageType::Plugin;
  out += "{\"type\":";
  json::write_string(out, domain::as_str(view.kind));
  out += ",\"packageId\":";
  json::write_string(out, view.package_id);
  out += ",\"sourcePath\":";
  json::write_string(out, view.source_path);
  out += ",\"builtPath\":";
  // Only plugins have a built path of their own, written as an empty string when not set. For
  // other kinds the source path is repeated, so `builtPath` is a string in either case.
  json::write_string(out, plugin ? view.built_path.value_or(std::string()) : view.source_path);
  out += ",\"state\":";
  json::write_string(out, domain::as_str(view.state));
  out += view.shadowing ? ",\"shadowing\":true" : ",\"shadowing\":false";
  out += view.installed ? ",\"installed\":true" : ",\"installed\":false";
  out += ",\"error\":";
  if (view.error) {
    json::write_string(out, *view.error);
  } else {
    out += "null";
  }
  out += "}";
}

}  // namespace

std::string development_link_json(const domain::DevelopmentLinkView& view) {
  std::string out;
  write_link(out, view);
  return out;
}

std::string development_links_json(const std::vector<domain::DevelopmentLinkView>& views) {
  std::string out = "[";
  for (std::size_t i = 0; i < views.size(); ++i) {
    // The comma goes before each element but the first, so an empty list gives `[]` and no comma
    // trails.
    if (i > 0) out += ",";
    write_link(out, views[i]);
  }
  out += "]";
  return out;
}

}  // namespace korvel::server::control
