#include "server/handlers/registration.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "server/state/encoding.hpp"
#include "support/async/oneshot.hpp"
#include "support/async/spawn.hpp"
#include "support/log/limit.hpp"
#include "support/log/log.hpp"
#include "support/text/unicode.hpp"
#include "support/uuid.hpp"

namespace korvel::server::handlers {

namespace {

namespace msg = messages;
using application::services::ClientState;
using boost::asio::awaitable;
using domain::ConnectionPolicyRecord;
using domain::DbConnection;
using domain::DomainError;
using domain::Result;

constexpr std::array<std::string_view, 8> known_device_types = {"xr",      "mobile",  "tablet",   "desktop",
                                                                  "console", "smarttv", "wearable", "embedded"};
constexpr std::size_t device_text_limit = 32;

// The first `limit` characters (code points) of UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t limit) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    if (seen == limit) return text.substr(0, i);
    ++seen;
  }
  return text;
}

std::optional<std::string> device_text(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view trimmed = support::text::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(first_chars(trimmed, device_text_limit));
}

// What every client on one profile is sent alike: its boards with their items, its layout and style.
struct ProfileState {
  std::vector<msg::BoardStatePayload> boards;
  msg::GetLayoutDto layout;
  msg::GetStyleDto style;
};

// None when the profile is gone.
Result<std::optional<ProfileState>> read_profile_on(const ClientSnapshotReads& reads, DbConnection& db,
                                                    std::int32_t profile_id) {
  ProfileState state;
  auto boards = reads.boards->list_by_profile(db, profile_id);
  if (!boards) return std::unexpected(std::move(boards.error()));
  for (const domain::Board& board : *boards) {
    auto items = reads.items->list_by_board(db, board.id);
    if (!items) return std::unexpected(std::move(items.error()));
    msg::BoardStatePayload entry{board.id, board.uuid, board.name, board.icon, board.page, board.auto_return, {}};
    entry.items.reserve(items->size());
    for (const domain::Item& item : *items) entry.items.push_back(item_payload(item));
    state.boards.push_back(std::move(entry));
  }

  auto profile = reads.profiles->find_with_settings(db, profile_id);
  if (!profile) return std::unexpected(std::move(profile.error()));
  if (!*profile) return std::optional<ProfileState>();
  state.layout = (*profile)->layout.value_or(domain::Layout{});
  state.style = (*profile)->style.value_or(domain::Style{});
  return std::optional(std::move(state));
}

// The full states of clients read on one connection; clients on the same profile share one read of
// it. One result per client, in order.
std::vector<Result<std::optional<msg::ClientStatePayload>>> read_states_on(const ClientSnapshotReads& reads,
                                                                          DbConnection& db,
                                                                          const std::vector<std::int32_t>& client_ids) {
  std::vector<std::pair<std::int32_t, Result<std::optional<ProfileState>>>> profiles;
  std::vector<Result<std::optional<msg::ClientStatePayload>>> out;
  out.reserve(client_ids.size());
  for (const std::int32_t client_id : client_ids) {
    auto client = reads.clients->find(db, client_id);
    if (!client) {
      out.emplace_back(std::unexpected(std::move(client.error())));
      continue;
    }
    if (!*client) {
      out.emplace_back(std::unexpected(DomainError::client_not_found(client_id)));
      continue;
    }
    const std::int32_t profile_id = (*client)->profile_id;
    auto read = std::find_if(profiles.begin(), profiles.end(), [&](const auto& entry) { return entry.first == profile_id; });
    if (read == profiles.end()) read = profiles.insert(profiles.end(), {profile_id, read_profile_on(reads, db, profile_id)});
    const Result<std::optional<ProfileState>>& profile = read->second;
    if (!profile) {
      out.emplace_back(std::unexpected(profile.error()));
      continue;
    }
    if (!*profile) {
      out.emplace_back(std::optional<msg::ClientStatePayload>());
      continue;
    }
    out.emplace_back(std::optional(msg::ClientStatePayload{(*client)->uuid, profile_id, (*client)->board_id,
                                                           (*profile)->boards, (*profile)->layout, (*profile)->style}));
  }
  return out;
}

using States = std::vector<Result<std::optional<msg::ClientStatePayload>>>;

awaitable<Result<States>> read_client_states(const ClientSnapshotReads& reads, std::vector<std::int32_t> client_ids) {
  // Copies: the read may outlive this frame.
  auto work = [reads, ids = std::move(client_ids)](DbConnection& db) -> Result<States> {
    return read_states_on(reads, db, ids);
  };
  co_return co_await domain::read_with<States>(*reads.reads, std::move(work));
}

awaitable<void> read_states_into(ClientSnapshotReads reads, std::vector<std::int32_t> client_ids,
                                 support::async::OneShotSender<Result<States>> out) {
  Result<States> states = co_await read_client_states(reads, std::move(client_ids));
  (void)out.send(std::move(states));
}

domain::UsageEvent client_added(const DeviceDescription& device) {
  return domain::UsageEvent{domain::UsageEventKind::ClientAdded, device.type, device.os, device.browser};
}

// Stores the batch that the caller leads (its own request carries `ticket`) and answers the other
// devices of the batch; what the caller's own request came to is returned.
awaitable<NewClientQueue::Answer> store_batch(const ClientServices& services, std::uint64_t ticket) {
  NewClientQueue& queue = *services.new_client_queue;
  // Should this task end before it holds the lock, the next waiting device must lead all the same.
  struct PassOnIfAbandoned {
    NewClientQueue* queue;
    ~PassOnIfAbandoned() {
      if (queue) queue->pass_on();
    }
  } abandoned{&queue};
  std::vector<NewClientQueue::Request> batch = queue.take();

  auto clients = co_await services.clients.lock();
  // The lock is taken in turn, so the next batch, which waits for it from now on, comes after this one.
  abandoned.queue = nullptr;
  queue.pass_on();

  // Only the profile and board matter here, and the records just inserted carry them: nothing is
  // read from the database while the next batch waits for the client lock.
  std::vector<Result<domain::Client>> stored;
  Result<ClientState> current = co_await services.client_state->get_selection();
  if (current) {
    std::vector<domain::DeckWrites::NewClientEntry> entries;
    entries.reserve(batch.size());
    for (NewClientQueue::Request& request : batch) {
      entries.push_back({std::move(request.name), current->profile_id, current->board_id, std::move(request.client_uuid)});
    }
    stored = clients->register_clients(std::move(entries));
  } else {
    stored.assign(batch.size(), Result<domain::Client>(std::unexpected(current.error())));
  }
  const domain::Client* newest = nullptr;
  for (const Result<domain::Client>& client : stored) {
    if (client) newest = &*client;
  }
  // The desktop's current client is the newest: the selection changes once for the whole batch, and
  // every device of the batch is answered only after a save that holds that change. The save is
  // waited for with the lock let go, so that the next batch is stored meanwhile and the saves of
  // batches that overlap merge.
  std::optional<application::services::PendingSelectionSave> saving;
  if (newest) {
    application::services::PendingSelectionSave pending = co_await services.client_state->select_stored_client(*newest);
    saving.emplace(std::move(pending));
  }
  clients.unlock();

  // What the new clients are sent does not depend on the save: it is read while the save runs.
  std::vector<std::int32_t> ids;
  for (const Result<domain::Client>& client : stored) {
    if (client) ids.push_back(client->id);
  }
  std::optional<support::async::OneShotReceiver<Result<States>>> reading;
  if (!ids.empty()) {
    auto [sender, receiver] = support::async::make_oneshot<Result<States>>();
    reading.emplace(std::move(receiver));
    const auto executor = co_await boost::asio::this_coro::executor;
    support::async::spawn_detached(executor, read_states_into(services.snapshot, std::move(ids), std::move(sender)),
                                   "registration::read_states");
  }
  Result<void> selected;
  if (saving) {
    selected = co_await saving->saved();
    if (selected) co_await services.notifier.clients_changed();
  }
  Result<States> states;
  if (reading) {
    std::optional<Result<States>> read = co_await reading->receive();
    if (read) {
      states = std::move(*read);
    } else {
      states = std::unexpected(DomainError::infrastructure(std::string("the new clients' state was not read")));
    }
  }

  std::vector<Result<NewClientQueue::Stored>> answers;
  answers.reserve(batch.size());
  std::size_t next_state = 0;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    answers.push_back([&]() -> Result<NewClientQueue::Stored> {
      if (!stored[i]) return std::unexpected(std::move(stored[i].error()));
      if (!selected) return std::unexpected(selected.error());
      Result<std::optional<msg::ClientStatePayload>> state =
          states ? std::move((*states)[next_state++]) : std::unexpected(states.error());
      return NewClientQueue::Stored{std::move(*stored[i]), std::move(state)};
    }());
  }

  NewClientQueue::Answer mine;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (batch[i].ticket == ticket) {
      mine = std::move(answers[i]);
    } else {
      (void)batch[i].answer.send(std::move(answers[i]));
    }
  }
  co_return mine;
}

// What follows a device's attachment: the change is announced and the connection counted.
awaitable<void> client_attached(const ClientServices& services, std::string device_type) {
  co_await announce_clients_changed(services);
  if (services.usage) {
    services.usage->record(domain::UsageEvent{domain::UsageEventKind::ClientConnected, std::move(device_type)});
  }
}

// Sends the device its full state, binds the client to the connection, announces the change and
// counts the connection. A client whose profile is gone (no state) is none of that, and that is no
// failure.
awaitable<Result<void>> attach_client(const ClientServices& services,
                                      Result<std::optional<msg::ClientStatePayload>> read, std::string device_type,
                                      state::ConnectionId connection) {
  if (!read) co_return std::unexpected(std::move(read.error()));
  std::optional<msg::ClientStatePayload> state = std::move(*read);
  if (!state) co_return Result<void>{};

  std::string client_uuid = state->client_uuid;
  state::EncodeResult text =
      state::encode_client_event(msg::ClientOutboundEvent{msg::ClientOutboundEvent::ClientState{std::move(*state)}});
  if (!text) co_return std::unexpected(DomainError::infrastructure(text.error().to_string()));
  bool gone = false;
  {
    // The state is queued before the client is bound, in one hold of the registry, so that no
    // broadcast can reach the device ahead of it. The device's writer is woken once the lock is let go.
    state::HeldWakes woken;
    state::Broadcaster::WriteView view = services.registry->write();
    if (std::optional<state::OutboundSender> outbound = view.outbound_of(connection)) {
      gone = outbound->send(std::move(*text), woken) != state::Enqueue::queued;
    }
    (void)view.bind_client(client_uuid, connection);
  }
  // A connection already gone drops the text and is left to the registry's clean-up, which is
  // started once the lock is let go.
  if (gone) services.registry->spawn_cleanup({connection});
  co_await client_attached(services, std::move(device_type));
  co_return Result<void>{};
}

}  // namespace

DeviceDescription describe_device(const std::optional<msg::ClientDeviceInfo>& device) {
  DeviceDescription out{"unknown", std::nullopt, std::nullopt};
  if (!device) return out;
  out.type = "other";
  if (device->type) {
    const std::string type = support::text::to_lower(support::text::trim(*device->type));
    for (std::string_view known : known_device_types) {
      if (type == known) out.type = type;
    }
  }
  out.os = device_text(device->os);
  out.browser = device_text(device->browser);
  return out;
}

msg::ItemPayload item_payload(const domain::Item& item) { return msg::ItemPayload::from_item(item); }

awaitable<Result<std::optional<msg::ClientStatePayload>>> read_client_state(const ClientSnapshotReads& reads,
                                                                             std::int32_t client_id) {
  std::vector<std::int32_t> ids(1, client_id);
  auto read = co_await read_client_states(reads, std::move(ids));
  if (!read) co_return std::unexpected(std::move(read.error()));
  co_return std::move(read->front());
}

awaitable<Result<RegistrationDecision>> decide_registration(const ClientServices& services,
                                                            msg::ClientRegisterPayload payload,
                                                            state::ConnectionId connection,
                                                            std::string peer_address) {
  std::optional<domain::Client> known;
  if (payload.client_uuid) {
    auto clients = co_await services.clients.lock();
    auto found = co_await clients->get_client(*payload.client_uuid);
    if (!found) co_return std::unexpected(std::move(found.error()));
    known = std::move(*found);
  }
  const ConnectionPolicyRecord policy = services.policy->connection_policy();
  DeviceDescription device = describe_device(payload.device);

  if (known) {
    Result<void> attached = co_await register_client(services, std::move(*known), device.type, connection);
    if (!attached) co_return std::unexpected(std::move(attached.error()));
    co_return RegistrationDecision{RegistrationDecision::Registered{}};
  }
  PendingRegistration pending{std::move(payload.name), std::move(device), connection, support::new_uuid_v4()};
  if (policy != ConnectionPolicyRecord::BlockAll && !services.new_clients->try_take(peer_address)) {
    KLOG_LIMITED(peer_address, warn, "server::handlers::registration",
                 "Too many new clients from one address, registration refused",
                 {{"peer", peer_address}, {"connection_id", connection}});
    co_return RegistrationDecision{RegistrationDecision::Rejected{msg::RejectionReason::blocked}};
  }
  switch (policy) {
    case ConnectionPolicyRecord::AskFirst:
      co_return RegistrationDecision{RegistrationDecision::AwaitApproval{std::move(pending)}};
    case ConnectionPolicyRecord::BlockAll:
      co_return RegistrationDecision{RegistrationDecision::Rejected{msg::RejectionReason::blocked}};
    case ConnectionPolicyRecord::AllowAll:
      break;
  }
  Result<void> registered = co_await handle_client_register(services, std::move(pending));
  if (!registered) co_return std::unexpected(std::move(registered.error()));
  co_return RegistrationDecision{RegistrationDecision::Registered{}};
}

awaitable<Result<void>> handle_client_register(const ClientServices& services, PendingRegistration registration) {
  NewClientQueue& queue = *services.new_client_queue;
  auto [sender, receiver] = support::async::make_oneshot<NewClientQueue::Answer>();
  const std::uint64_t ticket = queue.next_ticket();
  bool lead = queue.join(NewClientQueue::Request{ticket, std::move(registration.name), std::move(sender),
                                                 std::move(registration.client_uuid)});
  NewClientQueue::Answer answer;
  if (!lead) {
    std::optional<NewClientQueue::Answer> told = co_await receiver.receive();
    if (!told) co_return std::unexpected(DomainError::infrastructure(std::string("the new client was not stored")));
    answer = std::move(*told);
    lead = !answer;
  }
  if (lead) answer = co_await store_batch(services, ticket);
  if (!answer) co_return std::unexpected(DomainError::infrastructure(std::string("the new client was not stored")));
  if (!*answer) co_return std::unexpected(std::move(answer->error()));
  if (services.usage) services.usage->record(client_added(registration.device));
  co_return co_await attach_client(services, std::move((*answer)->state), std::move(registration.device.type),
                                   registration.connection);
}

awaitable<Result<void>> register_client(const ClientServices& services, domain::Client client,
                                        std::string device_type, state::ConnectionId connection) {
  // Read on a pooled connection of its own, outside the client service's lock: a burst of devices
  // registering at once then reads side by side instead of one after the other, and a client
  // deleted meanwhile reads as ClientNotFound all the same.
  auto read = co_await read_client_state(services.snapshot, client.id);
  co_return co_await attach_client(services, std::move(read), std::move(device_type), connection);
}

awaitable<void> announce_clients_changed(const ClientServices& services) {
  // An announcement still waiting for the lock goes out after every change made so far, this
  // caller's included: a burst of devices then queues one announcement, not one per device behind
  // each other's registrations.
  std::atomic<bool>& waiting = *services.clients_announcement_waiting;
  if (waiting.exchange(true)) co_return;
  // A wait that ends without the lock (the runtime shutting down) must not leave the mark behind, or
  // no later change would be announced.
  struct ClearIfAbandoned {
    std::atomic<bool>* mark;
    ~ClearIfAbandoned() {
      if (mark) mark->store(false);
    }
  } abandoned{&waiting};
  auto clients = co_await services.clients.lock();
  // Cleared before the announcement starts: a change made from here on queues one of its own.
  abandoned.mark = nullptr;
  waiting.store(false);
  services.notifier.spawn_clients_changed();
}

}  // namespace korvel::server::handlers
