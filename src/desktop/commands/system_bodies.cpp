// The system commands' bodies: settings, window, analytics, clients, approval, files, hotkeys,
// sound, iconsets, profiles, marketplace, plugins and profile transfer.

#include "desktop/commands/dispatch.hpp"

namespace korvel::desktop::commands {

void add_system_bodies(Bodies& /*bodies*/) {}

}  // namespace korvel::desktop::commands
