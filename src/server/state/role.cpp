/*
 * Gives each role its fixed spellings, and builds connection ids from a fresh uuid or from text
 * that passes the canonical check.
 */
#include "server/state/role.hpp"

#include "support/uuid.hpp"

namespace korvel::server::state {

std::string_view role_name(Role role) {
  switch (role) {
    case Role::Client: return "Client";
    case Role::Plugin: return "Plugin";
    case Role::Editor: return "Editor";
  }
  // Reached only by a value outside the enumerators, such as Role cast from 3.
  return "Client";
}

std::string_view role_label(Role role) {
  switch (role) {
    case Role::Client: return "client";
    case Role::Plugin: return "plugin";
    case Role::Editor: return "editor";
  }
  return "client";
}

ConnectionId ConnectionId::generate() { return ConnectionId(support::new_uuid_v4()); }

std::optional<ConnectionId> ConnectionId::parse(std::string_view text) {
  // The private constructor checks nothing, so outside text must be refused here.
  if (!support::is_canonical_uuid(text)) return std::nullopt;
  return ConnectionId(std::string(text));
}

}  // namespace korvel::server::state
