// The settings, window and analytics commands.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "platform/local_addresses.hpp"
#include "desktop/commands/envelope.hpp"
#include "desktop/commands/result_records.hpp"
#include "desktop/commands/system.hpp"
#include "support/log/log.hpp"

namespace korvel::desktop::commands {

namespace {

constexpr std::string_view settings_commands_log = "desktop_lib::commands";

using domain::DomainError;

// The cast goes through the raw number, so both enums must give each policy the same value;
// reordering one of them would still compile and silently swap policies. to_settings_dto relies on
// the same match in the other direction.
domain::ConnectionPolicyRecord to_record(ConnectionPolicyDto policy) {
  return static_cast<domain::ConnectionPolicyRecord>(static_cast<std::uint8_t>(policy));
}

Answer get_settings(const Call& call) {
  return respond(domain::Result<SettingsDto>(to_settings_dto(runtime_of(call)->settings->get())));
}

Answer set_settings(const Call& call) {
  const auto& settings = call.arg<SettingsDto>(0);
  // Port 0 would let the system pick a different port at every start: devices could never find it.
  if (settings.server.port == 0) {
    return respond(domain::Result<void>(
        std::unexpected(DomainError::infrastructure(std::string("Server port must be between 1 and 65535")))));
  }
  // The runtime is looked up only after the port check, so a call with port 0 is answered with
  // that error even when no AppRuntime is managed.
  auto runtime = runtime_of(call);
  // The store comes first and a failure returns here, so the usage reporter and the tray never
  // follow a setting that was not kept. Both are optional and are skipped when null; the port and
  // the connection policy are only handed to the store by this body.
  if (auto stored = runtime->settings->set(to_settings_record(settings)); !stored) return respond(std::move(stored));
  if (runtime->usage_reporter) runtime->usage_reporter->set_enabled(settings.analytics.enabled);
  if (runtime->tray) runtime->tray->set_visible(settings.tray.enabled);
  return respond(domain::Result<void>{});
}

Answer is_port_available(const Call& call) {
  const auto port = call.arg<std::uint16_t>(0);
  auto runtime = runtime_of(call);
  // The server's own port counts as available, because the probe would find it taken by this very
  // program. With the server on 8000, asking for 8000 is true without a probe, while 8001 is
  // probed. An empty optional equals no port, so without a running server the probe alone decides.
  const std::optional<std::uint16_t> running = runtime->server_port ? runtime->server_port->get() : std::nullopt;
  return respond(domain::Result<bool>(running == port || can_listen_on(port)));
}

// Answers the runtime's configured port, not the running one that is_port_available compares with.
Answer get_server_port(const Call& call) { return respond(domain::Result<std::uint16_t>(runtime_of(call)->configured_port)); }

boost::asio::awaitable<Answer> get_server_start_error(std::shared_ptr<const Call> call) {
  auto runtime = runtime_of(*call);
  // Reading before the startup has finished could report "no error" too early. A runtime without
  // server_start_error answers the same as one whose start went well: an empty optional.
  co_await runtime->lifecycle->wait_for_startup();
  std::optional<std::string> error = runtime->server_start_error ? runtime->server_start_error->get() : std::nullopt;
  co_return respond(domain::Result<std::optional<std::string>>(std::move(error)));
}

// Touches nothing of its call, in keeping with its table row, the one marked as not reading the
// application handle. A failed listing is absorbed by device_addresses, so it does not become an
// error here.
Answer get_addresses(const Call&) {
  return respond(domain::Result<std::vector<std::string>>(
      device_addresses(platform::make_local_addresses()->list(), platform::local_host_name())));
}

Answer reveal_main_window(const Call& call) {
  auto runtime = runtime_of(call);
  if (runtime->front_end) {
    runtime->front_end->reveal_main_window();
  } else {
    KLOG(error, settings_commands_log, "reveal_main_window: no \"main\" window");
  }
  // The answer is a bare JSON null instead of a result envelope, and it is the same whether or not
  // there was a window to reveal.
  return Answer("null");
}

boost::asio::awaitable<Answer> restart_app(std::shared_ptr<const Call> call) {
  auto runtime = runtime_of(*call);
  // Looked up before the exit is requested: a missing ShellControl then rejects the call while
  // everything still runs, not after the plugins were stopped.
  auto control = call->require<ShellControl>("ShellControl");
  const bool stopped = co_await runtime->lifecycle->request_exit();
  // A refused stop ends the command with an error and the program keeps running; restart is
  // reached only once request_exit has reported success.
  if (!stopped) {
    co_return respond(domain::Result<void>(std::unexpected(
        DomainError::infrastructure(std::string("Plugin processes did not stop; restart cancelled")))));
  }
  control->restart();
  co_return respond(domain::Result<void>{});
}

// The analytics commands cannot work without a reporter, so a null one is thrown as MissingState
// and becomes a rejection, unlike in set_settings, which just skips it.
std::shared_ptr<adapters::usage::UsageReporter> reporter_of(const Call& call) {
  auto runtime = runtime_of(call);
  if (!runtime->usage_reporter) throw MissingState("UsageReporter");
  return runtime->usage_reporter;
}

Answer get_analytics_id(const Call& call) { return respond(domain::Result<std::string>(reporter_of(call)->analytics_id())); }

Answer report_screen(const Call& call) {
  // The indexes and types must mirror the table row: width and height are u32, scale is f64. A
  // differing type makes any_cast throw, and a missing index makes at() throw.
  reporter_of(call)->report_screen(call.arg<std::uint32_t>(0), call.arg<std::uint32_t>(1), call.arg<double>(2));
  return respond(domain::Result<void>{});
}

Answer track_ui_click(const Call& call) {
  reporter_of(call)->track_ui_click(call.arg<std::string>(0), call.arg<std::string>(1));
  return respond(domain::Result<void>{});
}

Answer get_analytics_notice_shown(const Call& call) { return respond(domain::Result<bool>(reporter_of(call)->notice_shown())); }

boost::asio::awaitable<Answer> mark_analytics_notice_shown(std::shared_ptr<const Call> call) {
  // A flag that was not stored is no success: the notice would show again at the next start.
  auto reporter = reporter_of(*call);
  domain::Result<void> saved = co_await reporter->mark_notice_shown();
  co_return respond(std::move(saved));
}

// a.b.c.d as four bytes, or nothing for any other text.
std::optional<std::array<std::uint8_t, 4>> ipv4_bytes(const std::string& text) {
  in_addr address{};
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

}  // namespace

SettingsDto to_settings_dto(const SettingsRecord& record) {
  return SettingsDto{
      ServerSettingsDto{record.server.port,
                        static_cast<ConnectionPolicyDto>(static_cast<std::uint8_t>(record.server.connection_policy))},
      TraySettingsDto{record.tray.enabled}, AnalyticsSettingsDto{record.analytics.enabled}};
}

// Every field must be copied here and in to_settings_dto: one forgotten here would keep the
// record's default, and set_settings would store that over the user's value.
SettingsRecord to_settings_record(const SettingsDto& dto) {
  SettingsRecord record;
  record.server.port = dto.server.port;
  record.server.connection_policy = to_record(dto.server.connection_policy);
  record.tray.enabled = dto.tray.enabled;
  record.analytics.enabled = dto.analytics.enabled;
  return record;
}

std::vector<std::string> device_addresses(const domain::Result<std::vector<domain::LocalAddress>>& listed,
                                          const std::optional<std::string>& host_name) {
  // The main server listens on IPv4 only: an interface's IPv6 address names no way in.
  std::vector<std::string> kept;
  if (listed) {
    for (const domain::LocalAddress& address : *listed) {
      if (address.family != domain::AddressFamily::IPv4) continue;
      auto bytes = ipv4_bytes(address.address);
      if (bytes && reachable_by_devices(*bytes)) kept.push_back(address.address);
    }
  } else {
    KLOG(warn, settings_commands_log, "The local addresses cannot be listed", {{"error", listed.error().to_string()}});
  }
  sort_unique(kept);
  // A browser on this computer can always come in this way.
  if (kept.empty()) kept.emplace_back("127.0.0.1");
  if (host_name) kept.push_back(*host_name);
  return kept;
}

// Probes by really binding and listening. A false can also mean that no socket could be opened or
// that the process may not use the port, not just that another program holds it.
bool can_listen_on(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  // The result is taken before the close, and the close runs on success and failure alike, so the
  // probe itself does not keep the port occupied.
  const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return ok;
}

// Each name and mode must agree with its row in the table, or the registration is refused and
// logged. The returned flags are not checked here, so the log is where a mismatch shows.
void add_settings_bodies(Bodies& bodies) {
  bodies.at_once("get_settings", get_settings);
  // The save writes and syncs the settings file.
  bodies.at_once_blocking("set_settings", set_settings);
  bodies.at_once("is_port_available", is_port_available);
  bodies.at_once("get_server_port", get_server_port);
  // Registered as a task because it waits with co_await, which an at-once body, returning a plain
  // Answer, cannot do.
  bodies.task("get_server_start_error", get_server_start_error);
  bodies.at_once("get_addresses", get_addresses);
  bodies.at_once("reveal_main_window", reveal_main_window);
  bodies.task("restart_app", restart_app);
  bodies.at_once("get_analytics_id", get_analytics_id);
  bodies.at_once("report_screen", report_screen);
  bodies.at_once("track_ui_click", track_ui_click);
  bodies.at_once("get_analytics_notice_shown", get_analytics_notice_shown);
  bodies.task("mark_analytics_notice_shown", mark_analytics_notice_shown);
}

}  // namespace korvel::desktop::commands
