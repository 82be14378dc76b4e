// The client commands: the devices listed, read, renamed and deleted, the editor's selection of
// client, profile and board, and the answer to a device that asks to connect.

#include <map>

#include "desktop/frontend/commands/arguments.hpp"
#include "desktop/frontend/commands/envelope.hpp"
#include "desktop/frontend/commands/result_records.hpp"
#include "desktop/frontend/commands/system.hpp"
#include "support/json/write.hpp"
#include "support/log/log.hpp"
#include "support/uuid.hpp"

namespace korvel::desktop::frontend::commands {

namespace client_handlers {

using app_services::AppServices;
using boost::asio::awaitable;
namespace services = application::services;

struct ClientUuidArgument {
  std::string client_uuid;
  static constexpr auto arguments() {
    return std::make_tuple(argument("clientUuid", &ClientUuidArgument::client_uuid));
  }
};

// Both fields travel inside one record under the key "values", so a bad id or name is reported
// against that key.
struct UpdateClientArguments {
  UpdateClientDto values;
  static constexpr auto arguments() { return std::make_tuple(argument("values", &UpdateClientArguments::values)); }
};

// A row the selection keeps.
struct RowIdArgument {
  // Uses row_id instead of argument, so -1 is rejected with the reason that a non-negative i32 is
  // expected, and the conversion by as_id later sees no negative number.
  std::int32_t id = 0;
  static constexpr auto arguments() { return std::make_tuple(row_id("id", &RowIdArgument::id)); }
};

struct ConnectionAnswerArguments {
  std::string uuid;
  bool approved = false;
  static constexpr auto arguments() {
    return std::make_tuple(argument("uuid", &ConnectionAnswerArguments::uuid),
                           argument("approved", &ConnectionAnswerArguments::approved));
  }
};

// Works in two steps: the list comes from the service under its lock, then the addresses from the
// broadcaster. locked_call hands back the raw result, since it still has to be joined with the
// addresses before it is answered.
awaitable<Answer> get_clients(CallPtr call) {
  auto listed = co_await locked_call(call, &AppServices::client_service,
                                     [](services::ClientService& s) { return s.get_clients(); });
  // The error is moved into a result of the answer's type, because the service's list has a
  // different element type.
  if (!listed) co_return respond(domain::Result<std::vector<ClientDto>>(std::unexpected(std::move(listed.error()))));
  // Where each connected device connects from, read after the list: a device gone meanwhile has none.
  std::map<std::string, std::string> addresses;
  // Without a broadcaster the map stays empty, and the clients are listed with no address rather
  // than the command failing.
  if (auto broadcaster = optional_handle(*call, &AppRuntime::broadcaster)) {
    addresses = broadcaster->client_addresses();
  }
  std::vector<ClientDto> clients;
  clients.reserve(listed->size());
  for (const auto& entry : *listed) {
    std::optional<std::string> address;
    auto found = addresses.find(entry.client.uuid);
    // All three conditions must hold: a client marked offline gets no address even if the map
    // still has its uuid, and an empty text counts as none.
    if (entry.online && found != addresses.end() && !found->second.empty()) address = found->second;
    clients.push_back(ClientDto::from_client(entry.client, entry.online, std::move(address)));
  }
  co_return respond(domain::Result<std::vector<ClientDto>>(std::move(clients)));
}

awaitable<Answer> get_client(CallPtr call, ClientUuidArgument args) {
  // Made before it is awaited: GCC 12 ends a temporary inside a co_await (the lambda and its
  // captured text) too early.
  auto reading = locked_call(call, &AppServices::client_service,
                             [args](services::ClientService& s) { return s.get_client(args.client_uuid); });
  auto found = co_await std::move(reading);
  // Two levels are kept apart: a failed lookup answers an error, while an unknown client is a
  // success that holds no client.
  if (!found) co_return respond(domain::Result<std::optional<ClientDto>>(std::unexpected(std::move(found.error()))));
  std::optional<ClientDto> client;
  // The first star opens the result, the second the optional inside it, which is why the optional
  // is tested first.
  if (*found) client = ClientDto::from_client(**found);
  co_return respond(domain::Result<std::optional<ClientDto>>(std::move(client)));
}

// The awaitable is again a named local before it is awaited, as in get_client, since the lambda
// captures a record with text. The answer is the client as the service returns it after the
// change.
awaitable<Answer> update_client(CallPtr call, UpdateClientArguments args) {
  auto updating = locked_call(call, &AppServices::client_service, [args](services::ClientService& s) {
    return s.update_client(args.values.id, args.values.name);
  });
  auto updated = co_await std::move(updating);
  if (!updated) co_return respond(domain::Result<ClientDto>(std::unexpected(std::move(updated.error()))));
  co_return respond(domain::Result<ClientDto>(ClientDto::from_client(*updated)));
}

awaitable<Answer> delete_client(CallPtr call, IdArgument args) {
  return under_lock(call, &AppServices::client_service,
                    [args](services::ClientService& s) { return s.delete_client(args.id); });
}

// From here to go_back the handlers use the client state service, which has a lock of its own,
// separate from the client service above.
awaitable<Answer> get_client_state(CallPtr call) {
  return under_lock(call, &AppServices::client_state_service,
                    [](services::ClientStateService& s) { return s.get_client_state(); });
}

awaitable<Answer> set_current_client_id(CallPtr call, ClientSelection args) {
  return under_lock(call, &AppServices::client_state_service, [args](services::ClientStateService& s) {
    // Stays empty when the id is null or the key is absent, and that clears the selection; an id
    // of 5 is converted and selects client 5.
    std::optional<std::uint32_t> client;
    if (args.id) client = as_id(*args.id);
    return s.set_current_client_id(client);
  });
}

// Unlike the client, a profile cannot be deselected this way: the id is required, and null is
// refused in reading.
awaitable<Answer> set_current_profile_id(CallPtr call, RowIdArgument args) {
  return under_lock(call, &AppServices::client_state_service,
                    [args](services::ClientStateService& s) { return s.set_current_profile_id(as_id(args.id)); });
}

awaitable<Answer> set_current_board_id(CallPtr call, RowIdArgument args) {
  return under_lock(call, &AppServices::client_state_service, [args](services::ClientStateService& s) {
    return s.set_current_board_id(as_id(args.id), true);
  });
}

awaitable<Answer> go_back(CallPtr call) {
  return under_lock(call, &AppServices::client_state_service,
                    [](services::ClientStateService& s) { return s.go_back(); });
}

// The answer to the page is an empty success on every path. A uuid that does not parse is only
// logged, and without an approval registry the decision goes nowhere, so the page cannot tell from
// the envelope whether a waiting device was reached.
awaitable<Answer> respond_to_client_connection(CallPtr call, ConnectionAnswerArguments args) {
  auto id = support::parse_uuid(args.uuid);
  if (!id) {
    // The text comes from the front-end: written escaped, so it cannot forge log lines.
    std::string shown;
    // Fills shown with the text as a JSON string, so a line break inside it appears as an escape.
    support::json::write_string(shown, args.uuid);
    KLOG(warn, "desktop_lib::commands::client_approval",
         "Invalid client approval uuid " + shown + ": " + id.error());
  } else if (auto approvals = optional_handle(*call, &AppRuntime::approval_registry)) {
    // The page's bool becomes one of two explicit decisions: false is passed on as Denied, not
    // left unanswered.
    approvals->respond(
        *id, args.approved ? server::session::ApprovalDecision::Approved : server::session::ApprovalDecision::Denied);
  }
  co_return respond(domain::Result<void>{});
}

}  // namespace client_handlers

// Handlers with and without an argument record share the table; handler takes the function itself
// as its template argument and so knows which record, if any, to read.
std::vector<CommandRow> client_commands() {
  using namespace client_handlers;
  return {
      CommandRow("get_clients", handler<get_clients>),
      CommandRow("get_client", handler<get_client>),
      CommandRow("update_client", handler<update_client>),
      CommandRow("delete_client", handler<delete_client>),
      CommandRow("get_client_state", handler<get_client_state>),
      CommandRow("set_current_client_id", handler<set_current_client_id>),
      CommandRow("set_current_profile_id", handler<set_current_profile_id>),
      CommandRow("set_current_board_id", handler<set_current_board_id>),
      CommandRow("go_back", handler<go_back>),
      CommandRow("respond_to_client_connection", handler<respond_to_client_connection>),
  };
}

}  // namespace korvel::desktop::frontend::commands
