// The settings, server and window commands: the stored settings read and written, the port the
// devices reach the program at, the addresses they can reach it on, the main window shown, and the
// program restarted.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "desktop/frontend/commands/arguments.hpp"
#include "desktop/frontend/commands/envelope.hpp"
#include "desktop/frontend/commands/result_records.hpp"
#include "desktop/frontend/commands/system.hpp"
#include "platform/local_addresses.hpp"
#include "support/log/log.hpp"

namespace korvel::desktop::frontend::commands {

namespace settings_handlers {

constexpr std::string_view settings_commands_log = "desktop_lib::commands";

using domain::DomainError;

// The settings arrive as one nested object, and set_settings hands that whole object to the store;
// there is no way here to send a single changed setting.
struct SettingsArguments {
  SettingsDto settings;
  static constexpr auto arguments() { return std::make_tuple(argument("settings", &SettingsArguments::settings)); }
};

// The 16-bit type limits the port to 0 through 65535.
struct PortArgument {
  std::uint16_t port = 0;
  static constexpr auto arguments() { return std::make_tuple(argument("port", &PortArgument::port)); }
};

// Converts through the underlying number, so both enums must give the same number to the same
// policy. A value added to one needs the same number in the other; to_settings_dto makes the
// reverse trip.
domain::ConnectionPolicyRecord to_record(ConnectionPolicyDto policy) {
  return static_cast<domain::ConnectionPolicyRecord>(static_cast<std::uint8_t>(policy));
}

// Handlers that never suspend take the call by reference and return a plain Answer; the coroutines
// below take a CallPtr by value, so that the call outlives their suspensions.
Answer get_settings(const Call& call) {
  auto settings = require_handle(call, &AppRuntime::settings, "SettingsPort");
  return respond(domain::Result<SettingsDto>(to_settings_dto(settings->get())));
}

Answer set_settings(const Call& call, const SettingsArguments& args) {
  const SettingsDto& settings = args.settings;
  // Port 0 would let the system pick a different port at every start: devices could never find it.
  if (settings.server.port == 0) {
    return respond(domain::Result<void>(
        std::unexpected(DomainError::infrastructure(std::string("Server port must be between 1 and 65535")))));
  }
  auto store = require_handle(call, &AppRuntime::settings, "SettingsPort");
  // The save comes before the effects: if it fails, its error is answered and neither the usage
  // reporter nor the tray has been touched, so the running program does not run ahead of the file.
  if (auto stored = store->set(to_settings_record(settings)); !stored) return respond(std::move(stored));
  // The reporter and the tray may both be missing, in which case the setting is stored all the
  // same and the command succeeds.
  if (auto reporter = optional_handle(call, &AppRuntime::usage_reporter)) reporter->set_enabled(settings.analytics.enabled);
  if (auto tray = optional_handle(call, &AppRuntime::tray)) tray->set_visible(settings.tray.enabled);
  return respond(domain::Result<void>{});
}

Answer is_port_available(const Call& call, const PortArgument& args) {
  const std::uint16_t port = args.port;
  auto server_port = optional_handle(call, &AppRuntime::server_port);
  const std::optional<std::uint16_t> running = server_port ? server_port->get() : std::nullopt;
  // The port the program's own server holds counts as available, though a bind on it would fail.
  // With the server on 8080, asking for 8080 answers true without a probe and asking for 9000
  // tries the port. An empty running never equals a port, so with no known server port the probe
  // decides.
  return respond(domain::Result<bool>(running == port || can_listen_on(port)));
}

// Answers the runtime's configured_port and not the stored setting; set_settings does not assign
// it.
Answer get_server_port(const Call& call) { return respond(domain::Result<std::uint16_t>(runtime_of(call)->configured_port)); }

boost::asio::awaitable<Answer> get_server_start_error(CallPtr call) {
  auto lifecycle = require_handle(*call, &AppRuntime::lifecycle, "Lifecycle");
  // Without this wait an empty error could just mean that the server has not finished starting.
  // After it, null means that no start error is recorded.
  co_await lifecycle->wait_for_startup();
  auto start_error = optional_handle(*call, &AppRuntime::server_start_error);
  std::optional<std::string> error = start_error ? start_error->get() : std::nullopt;
  co_return respond(domain::Result<std::optional<std::string>>(std::move(error)));
}

Answer get_addresses(const Call&) {
  return respond(domain::Result<std::vector<std::string>>(this_computers_device_addresses()));
}

// A missing window is only logged: the caller gets the same null answer either way.
Answer reveal_main_window(const Call& call) {
  if (auto front_end = optional_handle(call, &AppRuntime::front_end)) {
    front_end->reveal_main_window();
  } else {
    KLOG(error, settings_commands_log, "reveal_main_window: no \"main\" window");
  }
  return Answer("null");
}

boost::asio::awaitable<Answer> restart_app(CallPtr call) {
  auto lifecycle = require_handle(*call, &AppRuntime::lifecycle, "Lifecycle");
  // Both handles are fetched before the exit is requested, so nothing has to be looked up once the
  // shutdown is under way.
  auto control = call->require<ShellControl>("ShellControl");
  const bool stopped = co_await lifecycle->request_exit(/*restart=*/true);
  // A false result means the exit did not go through, so the program keeps running and the caller
  // gets an error in place of a restart.
  if (!stopped) {
    co_return respond(domain::Result<void>(std::unexpected(
        DomainError::infrastructure(std::string("Plugin processes did not stop; restart cancelled")))));
  }
  control->restart();
  co_return respond(domain::Result<void>{});
}

// a.b.c.d as four bytes, or nothing for any other text.
std::optional<std::array<std::uint8_t, 4>> ipv4_bytes(const std::string& text) {
  in_addr address{};
  // inet_pton returns 1 only for a complete dotted address, so "10.0.0" or a host name gives
  // nothing.
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&address.s_addr);
  return std::array<std::uint8_t, 4>{bytes[0], bytes[1], bytes[2], bytes[3]};
}

// An address given to one of this computer's interfaces is the way in for devices, whatever its
// range (a documentation range included: some networks hand those out); only the addresses that
// name no reachable host here are left out.
bool reachable_by_devices(const std::array<std::uint8_t, 4>& a) {
  if (a[0] == 127) return false;                                   // loopback
  if (a[0] == 169 && a[1] == 254) return false;                    // link-local
  if (a == std::array<std::uint8_t, 4>{255, 255, 255, 255}) return false;
  if (a[0] >= 224 && a[0] <= 239) return false;                    // multicast
  if (a == std::array<std::uint8_t, 4>{0, 0, 0, 0}) return false;  // unspecified
  return true;
}

void sort_unique(std::vector<std::string>& texts) {
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
}

}  // namespace settings_handlers

// Nested braces fill the records by position, so this depends on the member order of the DTOs; the
// reverse conversion below assigns by name.
SettingsDto to_settings_dto(const SettingsRecord& record) {
  return SettingsDto{
      ServerSettingsDto{record.server.port,
                        static_cast<ConnectionPolicyDto>(static_cast<std::uint8_t>(record.server.connection_policy))},
      TraySettingsDto{record.tray.enabled}, AnalyticsSettingsDto{record.analytics.enabled}};
}

SettingsRecord to_settings_record(const SettingsDto& dto) {
  SettingsRecord record;
  record.server.port = dto.server.port;
  record.server.connection_policy = settings_handlers::to_record(dto.server.connection_policy);
  record.tray.enabled = dto.tray.enabled;
  record.analytics.enabled = dto.analytics.enabled;
  return record;
}

// Turns the listed interfaces into the addresses to offer, sorted, with the host name last. The
// listing, the name and the resolver are passed in, so the selection itself does not touch the
// machine. A failed listing is logged and then treated like an empty one.
std::vector<std::string> device_addresses(const domain::Result<std::vector<domain::LocalAddress>>& listed,
                                          const std::optional<std::string>& host_name, const HostResolver& resolve) {
  // The main server listens on IPv4 only: an interface's IPv6 address names no way in.
  std::vector<std::string> kept;
  if (listed) {
    for (const domain::LocalAddress& address : *listed) {
      if (address.family != domain::AddressFamily::IPv4) continue;
      auto bytes = settings_handlers::ipv4_bytes(address.address);
      if (bytes && settings_handlers::reachable_by_devices(*bytes)) kept.push_back(address.address);
    }
  } else {
    KLOG(warn, settings_handlers::settings_commands_log, "The local addresses cannot be listed",
         {{"error", listed.error().to_string()}});
  }
  settings_handlers::sort_unique(kept);
  const bool named = host_name && resolve && std::ranges::any_of(resolve(*host_name), [&kept](const std::string& address) {
    return std::ranges::find(kept, address) != kept.end();
  });
  // A browser on this computer can always come in this way.
  if (kept.empty()) kept.emplace_back("127.0.0.1");
  // Added after the sort so that the name stays behind the numeric addresses.
  if (named) kept.push_back(*host_name);
  return kept;
}

std::vector<std::string> this_computers_device_addresses() {
  return device_addresses(platform::make_local_addresses()->list(), platform::local_host_name(),
                          [](const std::string& name) { return platform::ipv4_addresses_of(name); });
}

// Finds out by doing it: binds and listens on all IPv4 interfaces, then closes the socket again.
// The answer holds for that moment only, as another program can take the port afterwards.
bool can_listen_on(std::uint16_t port) {
  // SOCK_CLOEXEC keeps a process started in the meantime from inheriting the socket across exec
  // and holding the port.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  // listen is tried only if bind succeeded, and the result is stored first so that the socket is
  // closed in either case.
  const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return ok;
}

// Plain handlers and coroutines share the table. The flag on a row tells of a handler that may
// block, so a handler that starts waiting on files or the network needs its row looked at too.
std::vector<CommandRow> settings_commands() {
  using namespace settings_handlers;
  return {
      CommandRow("get_settings", handler<get_settings>),
      // The save writes and syncs the settings file.
      CommandRow("set_settings", handler<set_settings>, RowFlag::waits_on_files),
      CommandRow("is_port_available", handler<is_port_available>),
      CommandRow("get_server_port", handler<get_server_port>),
      CommandRow("get_server_start_error", handler<get_server_start_error>),
      // Resolving the host's name may wait on the network's resolver.
      CommandRow("get_addresses", handler<get_addresses>, RowFlag::no_application_waits),
      CommandRow("reveal_main_window", handler<reveal_main_window>),
      CommandRow("restart_app", handler<restart_app>),
  };
}

}  // namespace korvel::desktop::frontend::commands
