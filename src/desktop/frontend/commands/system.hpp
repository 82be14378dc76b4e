#pragma once
// What the command handlers share: the managed state they look up, running an operation under its
// service's mutex, and the parts of the settings commands that tests reach without a shell.

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app_services/app_services.hpp"
#include "desktop/frontend/commands/argument_records.hpp"
#include "desktop/frontend/commands/dispatch.hpp"
#include "desktop/frontend/commands/envelope.hpp"
#include "desktop/runtime.hpp"
#include "desktop/settings.hpp"
#include "domain/ports/local_addresses.hpp"

namespace korvel::desktop::frontend::commands {

// The shell's own restart, put in the managed state by the program's start.
struct ShellControl {
  std::function<void()> restart;
};

inline std::shared_ptr<AppRuntime> runtime_of(const Call& call) { return call.require<AppRuntime>("AppRuntime"); }
inline std::shared_ptr<app_services::AppServices> services_of(const Call& call) {
  return call.require<app_services::AppServices>("AppServices");
}

template <class Owner>
concept HandleOwner = std::same_as<Owner, AppRuntime> || std::same_as<Owner, app_services::AppServices>;

// The handle `member` of the runtime (AppRuntime) or of the services (AppServices) that a command
// cannot do without; throws MissingState naming `type` when it was never put in place.
template <HandleOwner Owner, class T>
std::shared_ptr<T> require_handle(const Call& call, std::shared_ptr<T> Owner::*member, std::string_view type) {
  std::shared_ptr<Owner> owner;
  if constexpr (std::same_as<Owner, AppRuntime>) {
    owner = runtime_of(call);
  } else {
    owner = services_of(call);
  }
  std::shared_ptr<T> handle = (*owner).*member;
  if (!handle) throw MissingState(type);
  return handle;
}

// The handle `member` of a part that a command goes on without, leaving out what the part would do
// (a window to reveal, a tray to show, the devices' addresses): null when it, or the runtime or the
// services that hold it, were never put in place.
template <HandleOwner Owner, class T>
std::shared_ptr<T> optional_handle(const Call& call, std::shared_ptr<T> Owner::*member) {
  std::shared_ptr<Owner> owner = call.state ? call.state->get<Owner>() : nullptr;
  return owner ? (*owner).*member : nullptr;
}

// The data folder, whose "files" the profiles' "/files/" references live in; "unknown path" when
// the runtime was given none. Nothing is created or checked.
inline domain::Result<std::filesystem::path> data_folder(const Call& call) {
  std::shared_ptr<AppRuntime> runtime = runtime_of(call);
  if (runtime->folders.data.empty()) return std::unexpected(domain::DomainError::infrastructure("unknown path"));
  return runtime->folders.data;
}

// Whether a service operation gives its result at once or as a task that gives it.
template <class T>
struct is_task : std::false_type {
  using value_type = T;
};
template <class T, class E>
struct is_task<boost::asio::awaitable<T, E>> : std::true_type {
  using value_type = T;
};

template <class S, class F>
using locked_result_t = typename is_task<std::invoke_result_t<F&, S&>>::value_type;

// Runs `run` on the one service `member` names, under its mutex, and gives its result once the mutex
// is let go again. `run` is a plain function of the locked service (holding the arguments it needs);
// it gives either the result or, for the services whose operations wait, the task that gives it.
template <class S, class F>
boost::asio::awaitable<locked_result_t<S, F>> locked_call(std::shared_ptr<const Call> call,
                                                          support::async::Locked<S> app_services::AppServices::*member,
                                                          F run) {
  auto services = services_of(*call);
  auto service = co_await ((*services).*member).lock();
  S& locked = *service;
  if constexpr (is_task<std::invoke_result_t<F&, S&>>::value) {
    locked_result_t<S, F> result = co_await run(locked);
    service.unlock();
    co_return result;
  } else {
    locked_result_t<S, F> result = run(locked);
    service.unlock();
    co_return result;
  }
}

// The same, answered as the command's result; the answer is built once the service is free again.
template <class S, class F>
boost::asio::awaitable<Answer> under_lock(std::shared_ptr<const Call> call,
                                          support::async::Locked<S> app_services::AppServices::*member, F run) {
  // Made before it is awaited: GCC 12 ends a temporary inside a co_await (here the argument that
  // carries `run` and what it captured) too early.
  auto running = locked_call(std::move(call), member, std::move(run));
  locked_result_t<S, F> result = co_await std::move(running);
  co_return respond(std::move(result));
}

// An id from the front-end (never negative where the row reads a row id) as the unsigned id the
// services and the selection keep.
inline std::uint32_t as_id(std::int32_t id) { return static_cast<std::uint32_t>(id); }

// A service's result with its value mapped, its error kept.
template <class T, class F>
domain::Result<std::invoke_result_t<F, T>> mapped(domain::Result<T> result, F map) {
  if (!result) return std::unexpected(std::move(result.error()));
  return map(std::move(*result));
}

SettingsDto to_settings_dto(const SettingsRecord& record);
SettingsRecord to_settings_record(const SettingsDto& dto);

// The hosts a device can reach this computer at: the interfaces' IPv4 addresses without loopback,
// link-local, broadcast, multicast and unspecified ones, sorted as texts, each once (no IPv6
// address: the main server listens on IPv4 only); 127.0.0.1 when that leaves none (or the
// interfaces cannot be listed, which is logged); then the host's own name when it has one and
// `resolve` turns it into one of those addresses here (without multicast DNS on this computer
// nothing answers for it). Never empty.
using HostResolver = std::function<std::vector<std::string>(const std::string& name)>;
std::vector<std::string> device_addresses(const domain::Result<std::vector<domain::LocalAddress>>& listed,
                                          const std::optional<std::string>& host_name, const HostResolver& resolve);
// The same for this computer: its interfaces, and its name under ".local" looked up by its own
// resolver, which may wait on the network: called on the blocking pool (the command that gives
// them to the window and the start-up's report of them both run there).
std::vector<std::string> this_computers_device_addresses();

// Whether a TCP listener can be opened on 0.0.0.0:port (and is closed again at once).
bool can_listen_on(std::uint16_t port);

}  // namespace korvel::desktop::frontend::commands
