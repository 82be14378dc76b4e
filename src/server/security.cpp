#include "server/security.hpp"

#include <string>

#include "support/log/log.hpp"

namespace korvel::server::security {

namespace {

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

}  // namespace

void log_policy_violation(std::string_view plugin_id, session::Role role,
                          const session::ConnectionId& connection_id, std::string_view endpoint,
                          std::string_view violation_code) {
  emit(policy_target, "WebSocket policy violation", violation_code, plugin_id,
       session::role_name(role), connection_id.to_string(), endpoint);
}

void log_contract_violation(std::string_view plugin_id, session::Role role,
                            const session::ConnectionId& connection_id, std::string_view endpoint,
                            std::string_view violation_code) {
  emit(contract_target, "Plugin manifest contract violation", violation_code, plugin_id,
       session::role_name(role), connection_id.to_string(), endpoint);
}

void log_host_request_rejected(std::string_view plugin_id,
                               const std::optional<session::ConnectionId>& connection_id,
                               std::string_view endpoint, std::string_view violation_code) {
  const std::string connection =
      connection_id ? "Some(" + connection_id->to_string() + ")" : std::string("None");
  emit(contract_target, "Host request rejected by the Plugin manifest", violation_code, plugin_id,
       "host", connection, endpoint);
}

}  // namespace korvel::server::security
