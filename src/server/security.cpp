/*
 * Decides whether a Host header names this machine and whether an Origin agrees with a Host, and
 * logs the requests and plugin actions that were refused. Both decisions work on text alone, with
 * no name lookups: surrounding blanks are trimmed, ports are split off or normalised, and letter
 * case is ignored. The machine name is passed in by the caller, which can get it from
 * machine_host_name.
 */
#include "server/security.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "support/log/limit.hpp"
#include "support/log/log.hpp"
#include "support/text/ascii.hpp"

namespace korvel::server::security {

namespace {

// Gives the violation entries one set of fields, so they can be filtered alike whichever function
// logs them.
void emit(std::string_view target, std::string_view message, std::string_view violation_code,
          std::string_view plugin_id, std::string_view role, std::string_view connection_id,
          std::string_view endpoint) {
  KLOG(warn, target, message,
       {{"violation_code", violation_code},
        {"plugin_id", plugin_id},
        {"role", role},
        {"connection_id", connection_id},
        {"endpoint", endpoint}});
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// True for empty text, so a host that ends in a bare colon, such as "localhost:", is accepted.
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_ip_literal(std::string_view text, int family) {
  // inet_pton needs a terminated string, which a view does not promise.
  const std::string copy(text);
  // An in6_addr has 16 bytes, enough for either family; only the success of the parse matters, not
  // the address.
  in6_addr address{};
  return inet_pton(family, copy.c_str(), &address) == 1;
}

std::string_view without_suffix(std::string_view text, std::string_view suffix) {
  if (text.ends_with(suffix)) text.remove_suffix(suffix.size());
  return text;
}

// An Origin's authority written the way a Host header writes it, and the port its scheme implies.
struct OriginAuthority {
  std::string authority;          // lower case, without the scheme's default port
  std::string_view default_port;  // ":80" for http, ":443" for https
};

std::optional<OriginAuthority> origin_authority(std::string_view origin) {
  std::string_view default_port;
  if (origin.starts_with("http://")) {
    origin.remove_prefix(7);
    default_port = ":80";
  } else if (origin.starts_with("https://")) {
    origin.remove_prefix(8);
    default_port = ":443";
  } else {
    // Other schemes have no authority to compare, and neither has the origin "null".
    return std::nullopt;
  }
  // An origin ends after its authority, so even a trailing slash is refused.
  if (origin.empty() || origin.find('/') != std::string_view::npos) return std::nullopt;
  return OriginAuthority{support::text::to_lower_ascii(without_suffix(origin, default_port)), default_port};
}

}  // namespace

bool host_names_this_machine(std::string_view host, std::string_view machine_name) {
  host = trim(host);
  // IPv6 addresses contain colons, so they must be bracketed and are handled before the port split
  // below. In "[::1]:8080" the bracket closes at 4, the three characters from 1 are "::1", and the
  // rest is a colon with digits.
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && all_digits(rest.substr(1)))) return false;
    return is_ip_literal(host.substr(1, close - 1), AF_INET6);
  }
  std::string_view name = host;
  if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    if (!all_digits(host.substr(colon + 1))) return false;  // also refuses a second colon
    name = host.substr(0, colon);
  }
  if (name.empty()) return false;
  // Any IPv4 literal passes; it is not compared with the machine's own addresses.
  if (is_ip_literal(name, AF_INET)) return true;
  using support::text::iequals;
  if (iequals(name, "localhost")) return true;
  // Without this return, an empty machine name would make the last comparison accept ".local".
  if (machine_name.empty()) return false;
  if (iequals(name, machine_name)) return true;
  const std::string local = std::string(machine_name) + ".local";
  return iequals(name, local);
}

bool origin_matches_host(std::string_view origin, std::string_view host) {
  const std::optional<OriginAuthority> from = origin_authority(trim(origin));
  if (!from) return false;
  return from->authority == support::text::to_lower_ascii(without_suffix(trim(host), from->default_port));
}

std::string machine_host_name() {
  // The buffer starts zeroed and gethostname is told it is one byte shorter, so the name is
  // terminated even if it was cut. A failure gives an empty name, which host_names_this_machine
  // never matches.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0) return {};
  return support::text::to_lower_ascii(name);
}

void log_foreign_host(std::string_view peer_address, std::string_view peer, std::string_view host) {
  // The limit is keyed by the peer's address, while the entry itself shows the fuller peer text.
  KLOG_LIMITED(peer_address, warn, policy_target, "Request for a foreign host refused",
               {{"host", host}, {"peer", peer}});
}

void log_repeated_header(std::string_view peer_address, std::string_view peer, std::string_view header) {
  KLOG_LIMITED(peer_address, warn, policy_target, "Request with repeated Host or Origin headers refused",
               {{"header", header}, {"peer", peer}});
}

void log_policy_violation(std::string_view plugin_id, state::Role role,
                          const state::ConnectionId& connection_id, std::string_view endpoint,
                          std::string_view violation_code) {
  emit(policy_target, "WebSocket policy violation", violation_code, plugin_id,
       state::role_name(role), connection_id.to_string(), endpoint);
}

void log_contract_violation(std::string_view plugin_id, state::Role role,
                            const state::ConnectionId& connection_id, std::string_view endpoint,
                            std::string_view violation_code) {
  emit(contract_target, "Plugin manifest contract violation", violation_code, plugin_id,
       state::role_name(role), connection_id.to_string(), endpoint);
}

void log_host_request_rejected(std::string_view plugin_id,
                               const std::optional<state::ConnectionId>& connection_id,
                               std::string_view endpoint, std::string_view violation_code) {
  // A request can be rejected without a connection id, and the log then says "None" rather than
  // leaving the field blank.
  const std::string connection =
      connection_id ? "Some(" + connection_id->to_string() + ")" : std::string("None");
  emit(contract_target, "Host request rejected by the Plugin manifest", violation_code, plugin_id,
       "host", connection, endpoint);
}

}  // namespace korvel::server::security
