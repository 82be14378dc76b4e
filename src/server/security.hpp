#pragma once
// Security events: a peer that breaks the message protocol, or a plugin whose messages or host
// requests fall outside its manifest, is never answered with an error. The violation is written as
// one WARN event instead (fields violation_code, plugin_id, role, connection_id, endpoint, in this
// order) and the caller drops what was refused. Log filters pick these events by their targets,
// "security" for protocol violations and "contract" for manifest violations.

#include <optional>
#include <string>
#include <string_view>

#include "server/state/role.hpp"

namespace korvel::server::security {

inline constexpr std::string_view policy_target = "security";
inline constexpr std::string_view contract_target = "contract";

// "WebSocket policy violation", target "security".
void log_policy_violation(std::string_view plugin_id, state::Role role,
                          const state::ConnectionId& connection_id, std::string_view endpoint,
                          std::string_view violation_code);

// "Plugin manifest contract violation", target "contract".
void log_contract_violation(std::string_view plugin_id, state::Role role,
                            const state::ConnectionId& connection_id, std::string_view endpoint,
                            std::string_view violation_code);

// "Host request rejected by the Plugin manifest", target "contract"; the role reads "host" and the
// connection id "Some(<id>)" when the plugin has a live connection, else "None".
void log_host_request_rejected(std::string_view plugin_id,
                               const std::optional<state::ConnectionId>& connection_id,
                               std::string_view endpoint, std::string_view violation_code);

// Who may reach the main server. A page whose name was rebound to this machine's address still sends
// its own name as the Host, so only names of this machine are answered: an IP literal, "localhost",
// the machine's host name and that name under ".local", with any port, in any case.
bool host_names_this_machine(std::string_view host, std::string_view machine_name);

// Whether an Origin ("http://h", "https://h:8443") names the authority of the Host header ("h:80"),
// the scheme's default port implied on both sides.
bool origin_matches_host(std::string_view origin, std::string_view host);

// This machine's host name in lower case; empty when the system does not give one.
std::string machine_host_name();

// "Request for a foreign host refused" (target "security"), at most once a second per peer.
void log_foreign_host(std::string_view peer_address, std::string_view peer, std::string_view host);

// "Request with repeated Host or Origin headers refused" (target "security"), limited the same way.
void log_repeated_header(std::string_view peer_address, std::string_view peer, std::string_view header);

}  // namespace korvel::server::security
