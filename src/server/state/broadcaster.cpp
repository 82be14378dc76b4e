/*
 * Keeps the registry's tables in step with one another and passes texts and close signals to the
 * connections found in them. Lookups go through a ReadView and changes through a WriteView, and
 * the send methods are built on the read side. A connection has to be registered before it can
 * claim a plugin, bind a uuid or record a press. When a client or editor queue refuses a text, its
 * id travels through spawn_cleanup to evict, and its bindings then wait for unregister.
 */
#include "server/state/broadcaster.hpp"

#include <fmt/format.h>

#include <unordered_map>
#include <unordered_set>

#include "server/state/encoding.hpp"
#include "support/async/spawn.hpp"
#include "support/log/log.hpp"
#include "support/spin.hpp"

namespace korvel::server::state {

namespace {
constexpr std::string_view broadcaster_log = "server::session::broadcaster";
}

// An id counts as registered exactly while `connections` has it; the other tables hang off that
// one. A new table keyed by connection needs its own erase in remove, or its entries outlive the
// connection.
struct Broadcaster::Tables {
  struct Senders {
    OutboundSender outbound;
    CloseSender close;
  };

  // editor_filing is the way back from a connection to its plugin, so remove finds the right set
  // without a search.
  std::unordered_map<std::string, std::unordered_set<ConnectionId>> editors_by_plugin;
  std::unordered_map<std::string, ConnectionId> plugins;
  std::unordered_map<std::string, ConnectionId> clients;
  // The same bindings from the connection's side (a connection holds at most one uuid), so that
  // binding, removing and looking up a connection's client never walks every connected device.
  std::unordered_map<ConnectionId, std::string> client_by_connection;
  std::unordered_map<ConnectionId, Senders> connections;
  std::unordered_map<ConnectionId, Role> roles;
  // Filled by claim_plugin only, so a plugin connection that is registered but has not claimed yet
  // has a role and senders and no entry here.
  std::unordered_map<ConnectionId, PluginBinding> plugin_identity;
  std::unordered_map<ConnectionId, std::string> editor_filing;
  // An ordered set: a repeated press of one item counts once, and remove can hand the ids out in
  // ascending order without sorting.
  std::unordered_map<ConnectionId, std::set<std::uint32_t>> presses;
  std::unordered_map<ConnectionId, std::string> addresses;
  // What evicted connections were bound to, until their own end collects it.
  std::unordered_map<ConnectionId, Unregistered> evicted;

  // The pointer leads into the map, so it is good only while the lock is held and the entry stays.
  // Callers that go on without the lock copy the sender first.
  const Senders* senders(const ConnectionId& id) const {
    auto it = connections.find(id);
    return it == connections.end() ? nullptr : &it->second;
  }

  std::optional<std::string> client_of(const ConnectionId& id) const {
    auto it = client_by_connection.find(id);
    if (it == client_by_connection.end()) return std::nullopt;
    return it->second;
  }

  // Binds the uuid to the connection, in both directions: the uuid's earlier connection and the
  // connection's earlier uuid lose their binding.
  void bind(const std::string& client_uuid, const ConnectionId& id) {
    // Example: A is bound to c1, B to c2, and c1 now binds B. This block drops A and c1's entry,
    // the next one finds B at c2, drops c2's entry and points B at c1, and the last line files c1
    // under B. A and c2 end up unbound.
    if (auto earlier = client_by_connection.find(id); earlier != client_by_connection.end()) {
      if (earlier->second == client_uuid) return;
      clients.erase(earlier->second);
      client_by_connection.erase(earlier);
    }
    auto [it, inserted] = clients.try_emplace(client_uuid, id);
    if (!inserted) {
      // Has to come before the assignment below, which overwrites the only record here of which
      // connection held the uuid.
      client_by_connection.erase(it->second);
      it->second = id;
    }
    client_by_connection.emplace(id, client_uuid);
  }

  // Takes the connection out of every table; nothing for an id that is not registered.
  std::optional<Unregistered> remove(const ConnectionId& id) {
    // The erase doubles as the test for registration. An unknown id answers nullopt rather than an
    // empty record, and unregister relies on that difference to look among the evicted.
    if (connections.erase(id) == 0) return std::nullopt;
    roles.erase(id);
    addresses.erase(id);
    Unregistered out;
    if (auto it = plugin_identity.find(id); it != plugin_identity.end()) {
      auto named = plugins.find(it->second.plugin_id);
      // The plugin's entry goes only if it still names this connection; otherwise the end of an
      // old connection would cut off its successor. The lookup also needs plugin_id, so the
      // binding is moved out after it.
      if (named != plugins.end() && named->second == id) {
        plugins.erase(named);
        out.plugin = std::move(it->second);
      }
      plugin_identity.erase(it);
    }
    if (auto it = editor_filing.find(id); it != editor_filing.end()) {
      auto set = editors_by_plugin.find(it->second);
      if (set != editors_by_plugin.end()) {
        set->second.erase(id);
        // Dropping the emptied set keeps the map from collecting plugins that no longer have an
        // editor connected.
        if (set->second.empty()) editors_by_plugin.erase(set);
      }
      editor_filing.erase(it);
    }
    if (auto it = client_by_connection.find(id); it != client_by_connection.end()) {
      // bind keeps both directions in step, so this uuid's entry is this connection's own. It is
      // erased before the string, its key, is moved out.
      clients.erase(it->second);
      out.client_uuid = std::move(it->second);
      client_by_connection.erase(it);
    }
    if (auto it = presses.find(id); it != presses.end()) {
      // Presses of 7, 3 and 7 again come out as 3, 7.
      out.held_presses.assign(it->second.begin(), it->second.end());
      presses.erase(it);
    }
    return out;
  }
};

Broadcaster::Broadcaster(boost::asio::any_io_executor executor)
    : executor_(std::move(executor)), tables_(std::make_unique<Tables>()) {}

// Defined here because destroying the unique_ptr needs the complete Tables, which the header only
// declares.
Broadcaster::~Broadcaster() = default;

// read, write and spawn_cleanup call shared_from_this, which throws std::bad_weak_ptr unless a
// shared_ptr owns the object, so instances should come from here.
std::shared_ptr<Broadcaster> Broadcaster::create(boost::asio::any_io_executor executor) {
  return std::make_shared<Broadcaster>(std::move(executor));
}

// Every hold is a few table updates: see take_spinning.
Broadcaster::ReadView Broadcaster::read() {
  // The view owns a reference to the registry besides the lock, so the mutex cannot go away under
  // it. Members are destroyed in reverse order of declaration, which releases the lock before that
  // reference.
  return ReadView(shared_from_this(), support::take_spinning<std::shared_lock<std::shared_mutex>>(mutex_));
}

Broadcaster::WriteView Broadcaster::write() {
  return WriteView(shared_from_this(), support::take_spinning<std::unique_lock<std::shared_mutex>>(mutex_));
}

// Read view.

const Broadcaster::Tables& Broadcaster::ReadView::tables() const { return *owner_->tables_; }

std::optional<ClientConnection> Broadcaster::ReadView::client(const std::string& client_uuid) const {
  const Tables& t = tables();
  auto it = t.clients.find(client_uuid);
  if (it == t.clients.end()) return std::nullopt;
  // A uuid whose connection has no senders is answered like an unknown one.
  const Tables::Senders* senders = t.senders(it->second);
  if (senders == nullptr) return std::nullopt;
  return ClientConnection{it->second, senders->outbound};
}

std::optional<PluginConnection> Broadcaster::ReadView::plugin(const std::string& plugin_id) const {
  const Tables& t = tables();
  auto it = t.plugins.find(plugin_id);
  if (it == t.plugins.end()) return std::nullopt;
  // The spawn generation comes from the connection's binding, not from the plugin table, so both
  // have to agree before there is an answer.
  auto identity = t.plugin_identity.find(it->second);
  if (identity == t.plugin_identity.end()) return std::nullopt;
  const Tables::Senders* senders = t.senders(it->second);
  if (senders == nullptr) return std::nullopt;
  return PluginConnection{it->second, identity->second.spawn_generation, senders->outbound};
}

std::optional<std::string> Broadcaster::ReadView::client_of(const ConnectionId& id) const {
  return tables().client_of(id);
}

std::set<std::string> Broadcaster::ReadView::client_uuids() const {
  std::set<std::string> out;
  for (const auto& [uuid, id] : tables().clients) out.insert(uuid);
  return out;
}

std::map<std::string, std::string> Broadcaster::ReadView::client_addresses() const {
  const Tables& t = tables();
  std::map<std::string, std::string> out;
  for (const auto& [uuid, id] : t.clients) {
    // A connection registered without an address is still listed, with an empty string, so the
    // keys match those of client_uuids.
    auto address = t.addresses.find(id);
    out.emplace(uuid, address == t.addresses.end() ? std::string() : address->second);
  }
  return out;
}

std::optional<Role> Broadcaster::ReadView::role(const ConnectionId& id) const {
  const Tables& t = tables();
  auto it = t.roles.find(id);
  if (it == t.roles.end()) return std::nullopt;
  return it->second;
}

std::optional<PluginBinding> Broadcaster::ReadView::plugin_binding(const ConnectionId& id) const {
  const Tables& t = tables();
  auto it = t.plugin_identity.find(id);
  if (it == t.plugin_identity.end()) return std::nullopt;
  auto named = t.plugins.find(it->second.plugin_id);
  // The same test as in remove: a binding counts only while the plugin's entry points back at this
  // connection.
  if (named == t.plugins.end() || named->second != id) return std::nullopt;
  return it->second;
}

std::optional<std::string> Broadcaster::ReadView::editor_binding(const ConnectionId& id) const {
  const Tables& t = tables();
  auto it = t.editor_filing.find(id);
  if (it == t.editor_filing.end()) return std::nullopt;
  return it->second;
}

bool Broadcaster::ReadView::is_registered(const ConnectionId& id) const { return tables().senders(id) != nullptr; }

std::optional<OutboundSender> Broadcaster::ReadView::outbound_of(const ConnectionId& id) const {
  const Tables::Senders* senders = tables().senders(id);
  if (senders == nullptr) return std::nullopt;
  return senders->outbound;
}

bool Broadcaster::ReadView::signal_close(const ConnectionId& id, CloseSignal signal) const {
  const Tables::Senders* senders = tables().senders(id);
  // False covers both an id that is not registered and a close channel that did not take the
  // signal.
  return senders != nullptr && senders->close.send(signal);
}

// Write view.

Broadcaster::Tables& Broadcaster::WriteView::tables() { return *owner_->tables_; }

void Broadcaster::WriteView::register_connection(ConnectionRegistration registration) {
  Tables& t = tables();
  const ConnectionId id = registration.id;
  t.connections.insert_or_assign(id, Tables::Senders{std::move(registration.outbound), std::move(registration.close)});
  t.roles.insert_or_assign(id, registration.role);
  // An empty address is left out of the table; client_addresses fills the gap.
  if (!registration.peer_address.empty()) t.addresses.insert_or_assign(id, std::move(registration.peer_address));
  if (registration.editor_plugin_id) {
    // The set is filed first because the next line moves the plugin id out of the registration.
    t.editors_by_plugin[*registration.editor_plugin_id].insert(id);
    t.editor_filing.insert_or_assign(id, std::move(*registration.editor_plugin_id));
  }
}

std::optional<ConnectionId> Broadcaster::WriteView::claim_plugin(const ConnectionId& id, PluginBinding binding) {
  Tables& t = tables();
  // An empty answer here looks the same as a claim that displaced nobody, so a caller that needs
  // to tell them apart has to ask is_registered under the same view.
  if (t.senders(id) == nullptr) return std::nullopt;
  std::optional<ConnectionId> displaced;
  auto [it, inserted] = t.plugins.try_emplace(binding.plugin_id, id);
  // Example: p belongs to c1 and c2 claims it. p then points at c2, c1 loses its binding and c1 is
  // the answer. c1 keeps its senders and role, so it stays registered until it is removed. A
  // repeated claim by c2 displaces nobody and just replaces its binding.
  if (!inserted && it->second != id) {
    displaced = it->second;
    t.plugin_identity.erase(it->second);
    it->second = id;
  }
  t.plugin_identity.insert_or_assign(id, std::move(binding));
  return displaced;
}

Unregistered Broadcaster::WriteView::unregister(const ConnectionId& id) {
  Tables& t = tables();
  // A live connection is taken out directly. Otherwise the record an eviction left is handed over
  // and erased, so a second call gets an empty result, as does an id that was never registered.
  if (std::optional<Unregistered> removed = t.remove(id)) return std::move(*removed);
  auto kept = t.evicted.find(id);
  if (kept == t.evicted.end()) return {};
  Unregistered out = std::move(kept->second);
  t.evicted.erase(kept);
  return out;
}

void Broadcaster::WriteView::evict(const ConnectionId& id) {
  Tables& t = tables();
  // A repeated evict finds nothing to remove, so it cannot replace the record kept by the first
  // one with an empty one. The record stays until unregister is called for the id, so each evicted
  // connection's own task still has to make that call.
  if (std::optional<Unregistered> removed = t.remove(id)) t.evicted.insert_or_assign(id, std::move(*removed));
}

bool Broadcaster::WriteView::bind_client(const std::string& client_uuid, const ConnectionId& id) {
  Tables& t = tables();
  if (t.senders(id) == nullptr) return false;
  t.bind(client_uuid, id);
  // Binding a uuid also settles the role: whatever the connection was registered as, it is a
  // client from here on.
  t.roles.insert_or_assign(id, Role::Client);
  return true;
}

bool Broadcaster::WriteView::press(const ConnectionId& id, std::uint32_t item_id) {
  Tables& t = tables();
  // Tested first because operator[] below would create a set for a connection that is gone, and
  // remove would not reach it.
  if (t.senders(id) == nullptr) return false;
  t.presses[id].insert(item_id);
  return true;
}

std::optional<std::string> Broadcaster::WriteView::release_press(const ConnectionId& id, std::uint32_t item_id) {
  Tables& t = tables();
  // An item that was not recorded as pressed changes nothing, and the client is answered all the
  // same.
  if (auto it = t.presses.find(id); it != t.presses.end()) {
    it->second.erase(item_id);
    if (it->second.empty()) t.presses.erase(it);
  }
  return t.client_of(id);
}

// Sends. A send to one peer copies its sender out of the registry and queues after the lock is let
// go; a send to many queues under the lock, and wakes the writers it readied once the lock is let go.

void Broadcaster::send_to_client(const std::string& client_uuid, messages::ClientOutboundEvent event) {
  // The temporary view ends with this statement, so encoding and queueing run without the lock, on
  // a copied sender.
  std::optional<ClientConnection> found = read().client(client_uuid);
  if (!found) return;
  std::optional<std::string> text = encode_outbound(encode_client_event(std::move(event)), role_label(Role::Client));
  if (!text) return;
  // Any result but queued marks the connection as dead. It is evicted by a task of its own, since
  // that needs the write lock.
  if (found->outbound.send(std::move(*text)) != Enqueue::queued) spawn_cleanup({found->id});
}

void Broadcaster::broadcast_to_clients(messages::ClientOutboundEvent event) {
  std::optional<std::string> text = encode_outbound(encode_client_event(std::move(event)), role_label(Role::Client));
  if (!text) return;
  std::vector<ConnectionId> dead;
  {
    // Declared before the view so that it is destroyed after it: the lock goes first, then the
    // writers are woken. Swapping the two lines would wake them while the lock is still held.
    HeldWakes woken;
    ReadView view = read();
    const Tables& t = view.tables();
    for (const auto& [uuid, id] : t.clients) {
      const Tables::Senders* senders = t.senders(id);
      if (senders == nullptr) continue;
      // Dead ids are only collected here: the lock is a shared one, and removing an entry would
      // change the map being walked.
      if (senders->outbound.send(*text, woken) != Enqueue::queued) dead.push_back(id);
    }
  }
  spawn_cleanup(std::move(dead));
}

void Broadcaster::send_to_plugin(const std::string& plugin_id, messages::PluginOutboundEvent event) {
  std::optional<OutboundSender> outbound;
  {
    // Looks up the sender alone, without the binding that ReadView::plugin also asks for, and
    // copies it so that the lock is gone before the encoding.
    ReadView view = read();
    const Tables& t = view.tables();
    if (auto it = t.plugins.find(plugin_id); it != t.plugins.end()) {
      if (const Tables::Senders* senders = t.senders(it->second)) outbound = senders->outbound;
    }
  }
  if (!outbound) return;
  std::optional<std::string> text = encode_outbound(encode_plugin_event(std::move(event)), role_label(Role::Plugin));
  if (!text) return;
  (void)outbound->send(std::move(*text));
}

void Broadcaster::send_to_connection(const ConnectionId& id, std::string text) {
  std::optional<OutboundSender> outbound = read().outbound_of(id);
  if (!outbound) return;
  // The id, not a uuid, names the target, so this also reaches connections that have not bound a
  // client yet.
  if (outbound->send(std::move(text)) != Enqueue::queued) spawn_cleanup({id});
}

void Broadcaster::send_to_editors(const std::string& plugin_id, const std::string& text) {
  std::vector<ConnectionId> dead;
  {
    // The same order as in broadcast_to_clients: wakes outlive the view. A plugin with no editors
    // skips the loop and the clean-up gets an empty list.
    HeldWakes woken;
    ReadView view = read();
    const Tables& t = view.tables();
    if (auto set = t.editors_by_plugin.find(plugin_id); set != t.editors_by_plugin.end()) {
      for (const ConnectionId& id : set->second) {
        const Tables::Senders* senders = t.senders(id);
        if (senders == nullptr) continue;
        if (senders->outbound.send(text, woken) != Enqueue::queued) dead.push_back(id);
      }
    }
  }
  spawn_cleanup(std::move(dead));
}

Unregistered Broadcaster::unregister(const ConnectionId& id) { return write().unregister(id); }

void Broadcaster::evict(const ConnectionId& id) { write().evict(id); }

bool Broadcaster::signal_close(const ConnectionId& id, CloseSignal signal) { return read().signal_close(id, signal); }

void Broadcaster::retire(const ConnectionId& id, CloseSignal signal) {
  WriteView view = write();
  // The signal has to go before the eviction, which erases the sender it needs. Both calls go
  // through the view already held: the Broadcaster methods of the same names would lock the mutex
  // again, and it is not recursive.
  view.signal_close(id, signal);
  view.evict(id);
}

std::set<std::string> Broadcaster::client_uuids() { return read().client_uuids(); }

std::map<std::string, std::string> Broadcaster::client_addresses() { return read().client_addresses(); }

void Broadcaster::spawn_cleanup(std::vector<ConnectionId> dead) {
  if (dead.empty()) return;
  // The task gets its own reference to the registry, which therefore outlives the clean-up even if
  // the other owners let go.
  support::async::spawn_detached(executor_, remove_stale(shared_from_this(), std::move(dead)), "registry cleanup");
}

boost::asio::awaitable<void> Broadcaster::remove_stale(std::shared_ptr<Broadcaster> self,
                                                       std::vector<ConnectionId> ids) {
  KLOG(info, broadcaster_log, fmt::format("Spawning cleanup for {} disconnected clients", ids.size()));
  // One hold covers the whole list, and nothing is awaited while it lasts. Ids that ended or were
  // evicted in the meantime are passed over by evict, so a connection reported dead by several
  // sends does no harm.
  WriteView view = self->write();
  for (const ConnectionId& id : ids) view.evict(id);
  co_return;
}

}  // namespace korvel::server::state
