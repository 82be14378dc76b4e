// The client, client-state, client approval and profile commands.

#include <map>

#include "desktop/commands/envelope.hpp"
#include "desktop/commands/result_records.hpp"
#include "desktop/commands/system.hpp"
#include "support/json/write.hpp"
#include "support/log/log.hpp"
#include "support/uuid.hpp"

namespace korvel::desktop::commands {

namespace {

using app_services::AppServices;
using boost::asio::awaitable;
namespace services = application::services;

// An id from the front-end, never negative (the table refuses that), as the unsigned id the selection keeps.
std::uint32_t row(std::int32_t id) { return static_cast<std::uint32_t>(id); }

awaitable<Answer> get_clients(std::shared_ptr<const Call> call) {
  auto listed = co_await locked_call(call, &AppServices::client_service,
                                     [](services::ClientService& s, const Call&) { return s.get_clients(); });
  // A failed listing is answered at once, its error moved into a result of the type this command
  // answers with, and the broadcaster is not asked.
  if (!listed) co_return respond(domain::Result<std::vector<ClientDto>>(std::unexpected(std::move(listed.error()))));
  // Where each connected device connects from, read after the list: a device gone meanwhile has none.
  std::map<std::string, std::string> addresses;
  // The state, the runtime or its broadcaster may each be absent. The address map then stays empty
  // and the clients are still listed, all without an address.
  auto runtime = call->state ? call->state->get<AppRuntime>() : nullptr;
  if (runtime && runtime->broadcaster) addresses = co_await runtime->broadcaster->client_addresses();
  std::vector<ClientDto> clients;
  clients.reserve(listed->size());
  // The list decides who appears: an address whose uuid matches no listed client is ignored.
  for (const auto& entry : *listed) {
    std::optional<std::string> address;
    auto found = addresses.find(entry.client.uuid);
    // An address is shown only for a client the list calls online. One listed as offline whose
    // uuid still has an entry in the map gets none, and an empty string counts as no address.
    if (entry.online && found != addresses.end() && !found->second.empty()) address = found->second;
    clients.push_back(ClientDto::from_client(entry.client, entry.online, std::move(address)));
  }
  co_return respond(domain::Result<std::vector<ClientDto>>(std::move(clients)));
}

// An unknown client is not an error here: the service's empty optional becomes a successful answer
// with no client in it, while a failed lookup answers its error.
awaitable<Answer> get_client(std::shared_ptr<const Call> call) {
  auto found = co_await locked_call(call, &AppServices::client_service, [](services::ClientService& s, const Call& c) {
    return s.get_client(c.arg<std::string>(0));
  });
  if (!found) co_return respond(domain::Result<std::optional<ClientDto>>(std::unexpected(std::move(found.error()))));
  std::optional<ClientDto> client;
  // The result holds an optional, so the first star opens the result and the second the optional.
  // No online flag or address is passed, so from_client falls back on its defaults for both.
  if (*found) client = ClientDto::from_client(**found);
  co_return respond(domain::Result<std::optional<ClientDto>>(std::move(client)));
}

awaitable<Answer> update_client(std::shared_ptr<const Call> call) {
  auto updated = co_await locked_call(call, &AppServices::client_service, [](services::ClientService& s, const Call& c) {
    // The reference points into the call's own arguments, so it is good for as long as the call is
    // held.
    const auto& values = c.arg<UpdateClientDto>(0);
    return s.update_client(values.id, values.name);
  });
  if (!updated) co_return respond(domain::Result<ClientDto>(std::unexpected(std::move(updated.error()))));
  co_return respond(domain::Result<ClientDto>(ClientDto::from_client(*updated)));
}

// Not a coroutine itself: it hands back the awaitable that under_lock makes. That suits a command
// whose service result is the answer as it stands; those that reshape the result await locked_call
// instead.
awaitable<Answer> delete_client(std::shared_ptr<const Call> call) {
  return under_lock(call, &AppServices::client_service,
                    [](services::ClientService& s, const Call& c) { return s.delete_client(c.arg<std::int32_t>(0)); });
}

awaitable<Answer> get_client_state(std::shared_ptr<const Call> call) {
  return under_lock(call, &AppServices::client_state_service,
                    [](services::ClientStateService& s, const Call&) { return s.get_client_state(); });
}

awaitable<Answer> set_current_client_id(std::shared_ptr<const Call> call) {
  return under_lock(call, &AppServices::client_state_service, [](services::ClientStateService& s, const Call& c) {
    // The argument may be empty, and an empty one is passed on as empty, not as id 0. An id of 7
    // reaches the service as unsigned 7.
    const auto& id = c.arg<std::optional<std::int32_t>>(0);
    std::optional<std::uint32_t> client;
    if (id) client = row(*id);
    return s.set_current_client_id(client);
  });
}

awaitable<Answer> set_current_profile_id(std::shared_ptr<const Call> call) {
  return under_lock(call, &AppServices::client_state_service, [](services::ClientStateService& s, const Call& c) {
    return s.set_current_profile_id(row(c.arg<std::int32_t>(0)));
  });
}

awaitable<Answer> set_current_board_id(std::shared_ptr<const Call> call) {
  return under_lock(call, &AppServices::client_state_service, [](services::ClientStateService& s, const Call& c) {
    // The second argument is fixed to true here, so the front-end has no say in it.
    return s.set_current_board_id(row(c.arg<std::int32_t>(0)), true);
  });
}

awaitable<Answer> go_back(std::shared_ptr<const Call> call) {
  return under_lock(call, &AppServices::client_state_service,
                    [](services::ClientStateService& s, const Call&) { return s.go_back(); });
}

// Takes no service lock: the decision goes straight to the approval registry. The answer is
// success on every path that reaches the end, so the front-end does not learn whether the uuid
// could be read or a registry was there.
awaitable<Answer> respond_to_client_connection(std::shared_ptr<const Call> call) {
  auto runtime = runtime_of(*call);
  const auto& text = call->arg<std::string>(0);
  const bool approved = call->arg<bool>(1);
  auto id = support::parse_uuid(text);
  if (!id) {
    // The text comes from the front-end: written escaped, so it cannot forge log lines.
    std::string shown;
    support::json::write_string(shown, text);
    KLOG(warn, "desktop_lib::commands::client_approval",
         "Invalid client approval uuid " + shown + ": " + id.error());
  } else if (runtime->approval_registry) {
    // Reached only with a parsed uuid and a registry present; without a registry the decision is
    // dropped without a log line.
    runtime->approval_registry->respond(
        *id, approved ? server::session::ApprovalDecision::Approved : server::session::ApprovalDecision::Denied);
  }
  co_return respond(domain::Result<void>{});
}

awaitable<Answer> create_profile(std::shared_ptr<const Call> call) {
  return under_lock(call, &AppServices::profile_service,
                    [](services::ProfileService& s, const Call& c) { return s.create_profile(c.arg<std::string>(0)); });
}

awaitable<Answer> update_profile(std::shared_ptr<const Call> call) {
  return under_lock(call, &AppServices::profile_service, [](services::ProfileService& s, const Call& c) {
    // Argument 0 is the profile's id and argument 1 a text. The indexes follow the order of the
    // command's row in the table, so reordering that row means changing them here.
    return s.update_profile(c.arg<std::int32_t>(0), c.arg<std::string>(1));
  });
}

awaitable<Answer> delete_profile(std::shared_ptr<const Call> call) {
  return under_lock(call, &AppServices::profile_service,
                    [](services::ProfileService& s, const Call& c) { return s.delete_profile(c.arg<std::int32_t>(0)); });
}

}  // namespace

// Each name must stand in the command table as a task command, or task() logs the mismatch and
// refuses the body. The remaining names are still registered after a refusal.
void add_client_bodies(Bodies& bodies) {
  bodies.task("get_clients", get_clients);
  bodies.task("get_client", get_client);
  bodies.task("update_client", update_client);
  bodies.task("delete_client", delete_client);
  bodies.task("get_client_state", get_client_state);
  bodies.task("set_current_client_id", set_current_client_id);
  bodies.task("set_current_profile_id", set_current_profile_id);
  bodies.task("set_current_board_id", set_current_board_id);
  bodies.task("go_back", go_back);
  bodies.task("respond_to_client_connection", respond_to_client_connection);
  bodies.task("create_profile", create_profile);
  bodies.task("update_profile", update_profile);
  bodies.task("delete_profile", delete_profile);
}

}  // namespace korvel::desktop::commands
