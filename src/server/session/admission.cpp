/*
 * Decides what a WebSocket upgrade request gets: a plain 403, an upgrade whose socket is only
 * closed with a reason, or an upgrade that runs a session. Plugins and editors share one path:
 * `screen` checks the peer's address and reads token and version from the subprotocol header, then
 * the handler compares the version and has the auth service validate the token. Failures of
 * address or origin are answered with 403, while failures of credentials or version complete the
 * upgrade so that the peer can be told the close reason. Clients are checked only for an Origin
 * that does not fit the Host.
 */
#include "server/session/admission.hpp"

#include <fmt/format.h>

#include "server/security.hpp"
#include "support/address.hpp"
#include "support/log/limit.hpp"
#include "support/log/log.hpp"

namespace korvel::server::session {

namespace {

constexpr std::string_view admission_log = "server::http";
constexpr std::string_view non_loopback_body = "Non-loopback peer rejected";

// What the system may hold for a device on its way out. Left to itself it grows a socket's buffer
// to megabytes, thousands of pushes that a device that stopped reading never takes and that its
// outbound bound would not see; capped, the bound counts nearly all of a device's unsent data.
constexpr std::size_t client_send_buffer = std::size_t{64} * 1024;

// Strips only spaces and tabs, the whitespace HTTP allows around list items. The result is a view
// into the caller's text and copies nothing.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits at each comma and keeps empty entries: "a, ,b" gives "a", "" and "b", and an empty value
// gives one empty entry. The entries point into the header, so they must not outlive the request.
std::vector<std::string_view> protocol_entries(std::string_view value) {
  std::vector<std::string_view> entries;
  for (;;) {
    const std::size_t comma = value.find(',');
    // Without a comma the count is npos, which takes the whole rest as the last entry.
    entries.push_back(trim(value.substr(0, comma)));
    if (comma == std::string_view::npos) return entries;
    value.remove_prefix(comma + 1);
  }
}

// Accepts exactly 64 hex digits in either case; the token is passed on as it was written, without
// changing its case.
bool is_hex_token(std::string_view entry) {
  if (entry.size() != 64) return false;
  for (char c : entry) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Reads a decimal number with an optional leading plus: "7", "+7" and "007" all give 7, while "",
// "+" and "-7" give nothing.
std::optional<std::uint32_t> read_version(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after every digit, so `value` is at most 4294967295 before the next multiplication
    // and the 64-bit sum cannot overflow. "4294967296" is refused at its last digit.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<SubprotocolCredentials> parse_subprotocol(const http::Headers& headers, std::string_view prefix) {
  std::optional<std::string_view> value = headers.find("Sec-WebSocket-Protocol");
  if (!value) return std::nullopt;
  for (char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    // Printable ASCII and tabs pass; a single other byte makes the whole header count as carrying
    // no credentials.
    if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return std::nullopt;
  }
  const std::vector<std::string_view> entries = protocol_entries(*value);
  std::optional<std::string_view> token;
  std::optional<std::string_view> version_entry;
  for (std::string_view entry : entries) {
    // Token and version may come in either order among other entries, and the first of each kind
    // wins. If the first entry with the prefix has no readable version, the parse fails even when
    // a later one would do.
    if (!token && is_hex_token(entry)) token = entry;
    if (!version_entry && entry.starts_with(prefix)) version_entry = entry;
  }
  if (!token || !version_entry) return std::nullopt;
  std::optional<std::uint32_t> version = read_version(version_entry->substr(prefix.size()));
  if (!version) return std::nullopt;
  // The token is copied into a string of its own, since the views end with the request's headers.
  return SubprotocolCredentials{std::string(*token), *version};
}

// The subprotocol to name in the answer: only one that the request offered exactly.
std::optional<std::string> offered(const http::Headers& headers, std::string_view subprotocol) {
  // A WebSocket client has to fail the connection when the answer names a subprotocol it did not
  // offer, so without an exact match none is named.
  std::optional<std::string_view> value = headers.find("Sec-WebSocket-Protocol");
  if (!value) return std::nullopt;
  for (std::string_view entry : protocol_entries(*value)) {
    if (entry == subprotocol) return std::string(subprotocol);
  }
  return std::nullopt;
}

// Builds an upgrade that succeeds on the HTTP level and then hands the socket to reject_socket. A
// browser or WebSocket library shows its user little of a failed HTTP answer, whereas a close
// reason reaches it.
http::Upgrade refusal(std::optional<std::string> subprotocol, state::CloseReason reason) {
  http::Upgrade upgrade;
  upgrade.subprotocol = std::move(subprotocol);
  upgrade.message_limit = http::loopback_message_limit;
  upgrade.session = [reason](http::WebSocket socket) {
    return reject_socket(adopt_websocket(std::move(socket)), reason);
  };
  return upgrade;
}

// The checks both loopback channels begin with; `who` is "Plugin" or "Editor".
struct Screening {
  std::string peer;
  std::optional<std::string> answer;  // the subprotocol the upgrade names
  // Holds a value whenever `refusal` is empty; the handlers dereference it without a further test.
  std::optional<SubprotocolCredentials> credentials;
  std::optional<http::Reply> refusal;  // set when the checks refused already
};

// The address comes first, so nothing is parsed from the headers of a peer outside this machine.
// Such a peer gets a 403, while a local one without usable credentials gets an upgrade that closes
// with AuthenticationFailed.
Screening screen(const http::Request& request, std::string_view who, std::string_view prefix) {
  Screening screening;
  screening.peer = request.peer.to_string();
  if (!support::is_loopback_address(request.peer.address)) {
    KLOG_LIMITED(request.peer.address, warn, admission_log, fmt::format("{} rejected: non-loopback peer", who),
                 {{"peer", screening.peer}});
    screening.refusal = http::Response::text(403, std::string(non_loopback_body));
    return screening;
  }
  // Built from the supported version, not from the one the peer presented. A peer that offers only
  // another version therefore gets no subprotocol named, even in the upgrade that refuses it.
  screening.answer = offered(request.headers, fmt::format("{}{}", prefix, state::supported_api_version));
  screening.credentials = parse_subprotocol(request.headers, prefix);
  if (!screening.credentials) {
    KLOG(warn, admission_log, fmt::format("{} rejected: missing subprotocol credentials", who),
         {{"peer", screening.peer}});
    screening.refusal = refusal(screening.answer, state::CloseReason::AuthenticationFailed);
  }
  return screening;
}

// An admitted loopback upgrade whose socket goes to `start`(socket, services, token, version).
template <class Start>
http::Upgrade admitted(std::optional<std::string> answer, const SessionServices& services,
                       const SubprotocolCredentials& credentials, Start start) {
  http::Upgrade upgrade;
  upgrade.subprotocol = std::move(answer);
  upgrade.message_limit = http::loopback_message_limit;
  // Services, token and version are copied into the closure, because it runs after the request and
  // the handler's coroutine have ended.
  upgrade.session = [start, services, token = credentials.token,
                     version = credentials.api_version](http::WebSocket socket) {
    return start(adopt_websocket(std::move(socket)), services, token, version);
  };
  return upgrade;
}

// Admits plugins. Unlike the editor's handler, it also records a refusal against the plugin when
// the presented token still leads to a grant, so the failure is known beyond the log.
class PluginUpgradeHandler final : public http::UpgradeHandler {
 public:
  explicit PluginUpgradeHandler(SessionServices services) : services_(std::move(services)) {}

  boost::asio::awaitable<http::Reply> admit(http::Request request) override {
    Screening screening = screen(request, "Plugin", plugin_subprotocol_prefix);
    if (screening.refusal) co_return std::move(*screening.refusal);
    // Refers into `screening`, which lives in the coroutine's frame across the awaits. The moves
    // further down take only `answer` and leave the credentials intact.
    const SubprotocolCredentials& credentials = *screening.credentials;
    // Only the presence of a token is logged, never its text.
    KLOG(info, admission_log, "Plugin WS upgrade request",
         {{"peer", screening.peer}, {"has_token", true}, {"api_version", credentials.api_version}});

    if (credentials.api_version != state::supported_api_version) {
      // The grant is looked up only to learn which plugin to record the failure for; whether or
      // not one is found, the upgrade is refused.
      std::optional<state::PluginGrantInfo> grant = co_await services_.auth->find_plugin_grant(credentials.token);
      if (grant) {
        co_await report(*grant, "VERSION_MISMATCH",
                        fmt::format("Plugin presented an unsupported API version (expected {})", grant->api_version));
      }
      KLOG(warn, admission_log, "Plugin rejected: unsupported API version", {{"api_version", credentials.api_version}});
      co_return refusal(std::move(screening.answer), state::CloseReason::VersionMismatch);
    }

    // The version was found equal to the supported one above, so the constant passed here is also
    // what the plugin presented.
    std::optional<state::PluginIdentity> identity =
        co_await services_.auth->validate_plugin(credentials.token, state::supported_api_version);
    if (identity) {
      KLOG(info, admission_log, "Plugin WS upgrade accepted, starting handshake");
      // The identity only decides the admission and is not handed on; the session starts from the
      // token and version again.
      co_return admitted(std::move(screening.answer), services_, credentials, serve_plugin_socket);
    }

    // A token can fail validation and still have a grant, in which case the failure is recorded
    // for that plugin. A token without a grant leaves just the log line.
    std::optional<state::PluginGrantInfo> grant = co_await services_.auth->find_plugin_grant(credentials.token);
    if (grant) co_await report(*grant, "AUTHENTICATION_FAILED", "Plugin credentials were rejected");
    KLOG(warn, admission_log, "Plugin rejected: invalid or missing credentials");
    co_return refusal(std::move(screening.answer), state::CloseReason::AuthenticationFailed);
  }

 private:
  // `grant` is a reference into the caller's frame, which is sound because both callers await this
  // at once. Code and message are taken by value and moved on.
  boost::asio::awaitable<void> report(const state::PluginGrantInfo& grant, std::string code, std::string message) {
    // The failure store is optional; without one nothing is recorded and the refusal goes ahead
    // unchanged.
    if (!services_.failures) co_return;
    co_await state::record_auth_failure(*services_.failures, grant.plugin_id, std::move(code), std::move(message),
                                 grant.spawn_generation);
  }

  SessionServices services_;
};

// Admits editors with the same order of checks as for plugins: address, credentials, version,
// token. The version goes before the token so that an outdated editor learns of VersionMismatch
// rather than of a failed authentication.
class EditorUpgradeHandler final : public http::UpgradeHandler {
 public:
  explicit EditorUpgradeHandler(SessionServices services) : services_(std::move(services)) {}

  boost::asio::awaitable<http::Reply> admit(http::Request request) override {
    Screening screening = screen(request, "Editor", editor_subprotocol_prefix);
    if (screening.refusal) co_return std::move(*screening.refusal);
    const SubprotocolCredentials& credentials = *screening.credentials;
    if (credentials.api_version != state::supported_api_version) {
      KLOG(warn, admission_log, "Editor rejected: unsupported API version",
           {{"peer", screening.peer}, {"api_version", credentials.api_version}});
      co_return refusal(std::move(screening.answer), state::CloseReason::VersionMismatch);
    }
    std::optional<state::EditorIdentity> identity =
        co_await services_.auth->validate_editor(credentials.token, credentials.api_version);
    if (!identity) {
      KLOG(warn, admission_log, "Editor rejected: invalid credentials", {{"peer", screening.peer}});
      co_return refusal(std::move(screening.answer), state::CloseReason::AuthenticationFailed);
    }
    co_return admitted(std::move(screening.answer), services_, credentials, serve_editor_socket);
  }

 private:
  SessionServices services_;
};

// Admits devices, which connect over the network, so neither a loopback address nor a subprotocol
// is asked for.
class ClientUpgradeHandler final : public http::UpgradeHandler {
 public:
  explicit ClientUpgradeHandler(SessionServices services) : services_(std::move(services)) {}

  boost::asio::awaitable<http::Reply> admit(http::Request request) override {
    if (std::optional<std::string_view> origin = request.headers.find("Origin")) {
      std::optional<std::string_view> host = request.headers.find("Host");
      if (!host || !security::origin_matches_host(*origin, *host)) {
        KLOG_LIMITED(request.peer.address, warn, admission_log, "Client rejected: cross-origin upgrade",
                     {{"peer", request.peer.to_string()}, {"origin", std::string(*origin)}});
        co_return http::Response::text(403, "Cross-origin upgrade rejected");
      }
    }
    http::Upgrade upgrade;
    upgrade.message_limit = http::client_message_limit;
    upgrade.session = [services = services_](http::WebSocket socket) {
      // Set before the socket is moved into the session on the next line, so the cap holds from
      // the first message sent.
      socket.limit_send_buffer(client_send_buffer);
      return serve_client_socket(adopt_websocket(std::move(socket)), services);
    };
    co_return upgrade;
  }

 private:
  SessionServices services_;
};

}  // namespace

std::optional<SubprotocolCredentials> parse_plugin_subprotocol(const http::Headers& headers) {
  return parse_subprotocol(headers, plugin_subprotocol_prefix);
}

std::optional<SubprotocolCredentials> parse_editor_subprotocol(const http::Headers& headers) {
  return parse_subprotocol(headers, editor_subprotocol_prefix);
}

std::shared_ptr<http::UpgradeHandler> make_plugin_upgrade_handler(SessionServices services) {
  return std::make_shared<PluginUpgradeHandler>(std::move(services));
}

std::shared_ptr<http::UpgradeHandler> make_editor_upgrade_handler(SessionServices services) {
  return std::make_shared<EditorUpgradeHandler>(std::move(services));
}

std::shared_ptr<http::UpgradeHandler> make_client_upgrade_handler(SessionServices services) {
  return std::make_shared<ClientUpgradeHandler>(std::move(services));
}

server::UpgradeRoutes make_upgrade_routes(const SessionServices& services) {
  // The three handlers are passed by position and share one pointer type, so their order has to
  // follow the fields of UpgradeRoutes: client, plugin, editor. Each handler keeps its own copy of
  // the services.
  return server::UpgradeRoutes{make_client_upgrade_handler(services), make_plugin_upgrade_handler(services),
                             make_editor_upgrade_handler(services)};
}

}  // namespace korvel::server::session
