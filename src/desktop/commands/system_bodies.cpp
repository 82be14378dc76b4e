// The system commands' bodies, registered by their groups.

#include "desktop/commands/system.hpp"

namespace korvel::desktop::commands {

void add_system_bodies(Bodies& bodies) {
  add_settings_bodies(bodies);
  add_client_bodies(bodies);
  add_tool_bodies(bodies);
  add_transfer_bodies(bodies);
  add_plugin_bodies(bodies);
  add_marketplace_bodies(bodies);
}

}  // namespace korvel::desktop::commands
