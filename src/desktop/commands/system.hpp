#pragma once
// What the system commands share: the managed state they look up, and the parts of them that tests
// reach without a shell.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_services/app_services.hpp"
#include "desktop/bootstrap.hpp"
#include "desktop/commands/argument_records.hpp"
#include "desktop/commands/dispatch.hpp"
#include "desktop/settings.hpp"
#include "domain/ports/local_addresses.hpp"

namespace korvel::desktop::commands {

// The shell's own restart, put in the managed state by the program's start.
struct ShellControl {
  std::function<void()> restart;
};

inline std::shared_ptr<AppRuntime> runtime_of(const Call& call) { return call.require<AppRuntime>("AppRuntime"); }
inline std::shared_ptr<app_services::AppServices> services_of(const Call& call) {
  return call.require<app_services::AppServices>("AppServices");
}

SettingsDto to_settings_dto(const SettingsRecord& record);
SettingsRecord to_settings_record(const SettingsDto& dto);

// The addresses a device can reach this computer at: IPv4 only, without loopback, link-local,
// broadcast, documentation, multicast and unspecified addresses, sorted as texts, each once.
domain::Result<std::vector<std::string>> device_addresses(domain::Result<std::vector<domain::LocalAddress>> listed);

// Whether a TCP listener can be opened on 0.0.0.0:port (and is closed again at once).
bool can_listen_on(std::uint16_t port);

void add_settings_bodies(Bodies& bodies);
void add_client_bodies(Bodies& bodies);
void add_tool_bodies(Bodies& bodies);
void add_transfer_bodies(Bodies& bodies);
void add_plugin_bodies(Bodies& bodies);
void add_marketplace_bodies(Bodies& bodies);

}  // namespace korvel::desktop::commands
