#pragma once
// Security events: a peer that breaks the message protocol, or a plugin whose messages or host
// requests fall outside its manifest, is never answered with an error. The violation is written as
// one WARN event instead (fields violation_code, plugin_id, role, connection_id, endpoint, in this
// order) and the caller drops what was refused. Log filters pick these events by their targets,
// "security" for protocol violations and "contract" for manifest violations.

#include <optional>
#include <string_view>

#include "server/session/role.hpp"

namespace korvel::server::security {

inline constexpr std::string_view policy_target = "security";
inline constexpr std::string_view contract_target = "contract";

// "WebSocket policy violation", target "security".
void log_policy_violation(std::string_view plugin_id, session::Role role,
                          const session::ConnectionId& connection_id, std::string_view endpoint,
                          std::string_view violation_code);

// "Plugin manifest contract violation", target "contract".
void log_contract_violation(std::string_view plugin_id, session::Role role,
                            const session::ConnectionId& connection_id, std::string_view endpoint,
                            std::string_view violation_code);

// "Host request rejected by the Plugin manifest", target "contract"; the role reads "host" and the
// connection id "Some(<id>)" when the plugin has a live connection, else "None".
void log_host_request_rejected(std::string_view plugin_id,
                               const std::optional<session::ConnectionId>& connection_id,
                               std::string_view endpoint, std::string_view violation_code);

}  // namespace korvel::server::security
