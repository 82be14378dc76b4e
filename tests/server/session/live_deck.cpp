/*
 * Assembles a server state over a seeded SQLite database, with fakes at its edges, and drives its
 * connection tasks from tests. A test gets an identity from the deck, passes it with a FakeSocket
 * to connect(), pushes frames and then polls with eventually() until the socket's record or the
 * journal shows the effect. Most fakes write a journal line before they answer, even when they are
 * set to fail. The database helpers read through the writer connection to check what was stored.
 * Construction opens and seeds the database and starts the runtime before it builds the services
 * that use them.
 */
#include "server/session/live_deck.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "app_services/app_services.hpp"
#include "application/action_service/compiler/action_compiler.hpp"
#include "application/action_service/compiler/repository_source.hpp"
#include "application/action_service/run_adapters.hpp"
#include "application/fakes/fake_plugin_catalog.hpp"
#include "application/services/hotkey_service.hpp"
#include "application/services/value_resolver.hpp"
#include "application/services/variable_service.hpp"
#include "domain/ports/audio_player.hpp"
#include "domain/ports/keyboard_port.hpp"
#include "domain/ports/selection_port.hpp"
#include "persistence/read_connections.hpp"
#include "persistence/repositories/action_repository.hpp"
#include "persistence/repositories/deck_repository.hpp"
#include "persistence/repositories/event_repository.hpp"
#include "persistence/repositories/item_repository.hpp"
#include "persistence/repositories/routine_repository.hpp"
#include "persistence/repositories/state_repository.hpp"
#include "persistence/transactions/history.hpp"
#include "persistence/transactions/writer_deck_writes.hpp"
#include "persistence/transactions/writer_event_writes.hpp"
#include "persistence/transactions/writer_item_states.hpp"
#include "persistence/transactions/writer_plugin_settings_writes.hpp"
#include "persistence/transactions/writer_variable_writes.hpp"
#include "server/handlers/fakes.hpp"
#include "server/handlers/host_request_adapters.hpp"
#include "server/handlers/plugin_handling.hpp"
#include "server/router.hpp"
#include "server/session/admission.hpp"
#include "server/state/client_presence.hpp"
#include "test_support/live_deck_sql.hpp"
#include "test_support/quiet_ports.hpp"

namespace korvel::server::session::testing {

namespace {

namespace app = application;
namespace actions = application::action_service;
using boost::asio::awaitable;
using domain::Result;

using test_support::deck_sql;

// A coroutine of its own, so that its frame owns the tasks object and the socket for as long as
// the connection runs, whatever the test drops meanwhile.
awaitable<void> run_connection(std::shared_ptr<ConnectionTasks> tasks, std::shared_ptr<FakeSocket> socket,
                               ConnectionIdentity identity) {
  co_await tasks->admit_connection(std::move(socket), std::move(identity));
}

}  // namespace

// The payload goes in as raw JSON and the event name is not escaped, so callers pass text that is
// already serialized. With "press" and "10" the result is
// {"type":"event","event":{"event":"press","payload":10}}; the doubled braces in the format are
// literal ones.
std::string event_frame(std::string_view event, std::string_view payload_json) {
  return fmt::format(R"({{"type":"event","event":{{"event":"{}","payload":{}}}}})", event, payload_json);
}

std::string press_frame(std::int32_t item_id) { return event_frame("press", std::to_string(item_id)); }
std::string release_frame(std::int32_t item_id) { return event_frame("release", std::to_string(item_id)); }

std::string register_frame(std::string_view name, std::optional<std::string_view> client_uuid,
                           std::optional<std::string_view> device_json) {
  nlohmann::json payload = {{"name", name}};
  if (client_uuid) payload["clientUuid"] = *client_uuid;
  std::string text = payload.dump();
  // Splices the device text in before the closing brace without parsing it, so it reaches the
  // frame exactly as the test wrote it. The leading comma is right because the name is already in
  // the object: {"name":"a"} with device {} becomes {"name":"a","device":{}}.
  if (device_json) text.insert(text.size() - 1, fmt::format(R"(,"device":{})", *device_json));
  return event_frame("clientRegister", text);
}

// Reduces the socket's record to short names that a test can compare as one ordered list. Close
// and abort entries pass through unchanged, and a text frame becomes its inner event name, with
// the reason added for a rejection. Text that is not JSON, or has no event name, throws here.
std::vector<std::string> shapes(const FakeSocket& socket) {
  std::vector<std::string> out;
  for (const std::string& entry : socket.written()) {
    if (!entry.starts_with("text:")) {
      out.push_back(entry);
      continue;
    }
    // Skips the five characters of the "text:" prefix that FakeSocket::send_text() adds.
    const nlohmann::json frame = nlohmann::json::parse(entry.substr(5));
    std::string shape = frame.at("event").at("event").get<std::string>();
    if (shape == "connectionRejected") {
      shape += ' ';
      shape += frame.at("event").at("reason").get<std::string>();
    }
    out.push_back(std::move(shape));
  }
  return out;
}

// Gives the inner event objects, without the outer envelope, so a test reads a field directly from
// each result. Order is that of sending, and the list is empty if nothing matches.
std::vector<nlohmann::json> events_named(const FakeSocket& socket, std::string_view name) {
  std::vector<nlohmann::json> out;
  for (const std::string& entry : socket.written()) {
    if (!entry.starts_with("text:")) continue;
    nlohmann::json frame = nlohmann::json::parse(entry.substr(5));
    if (frame.at("event").at("event") == name) out.push_back(std::move(frame.at("event")));
  }
  return out;
}

// Looks at the whole record, so it stays true after the connection has been closed or aborted.
bool authenticated(const FakeSocket& socket) {
  const std::vector<std::string> seen = shapes(socket);
  return std::find(seen.begin(), seen.end(), "authenticated") != seen.end();
}

void Journal::add(std::string line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
}

std::vector<std::string> Journal::all() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

// Filters under the lock and returns copies, so tasks may go on adding lines while a test looks at
// the result. An empty prefix matches each line.
std::vector<std::string> Journal::starting(std::string_view prefix) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& line : lines_) {
    if (line.starts_with(prefix)) out.push_back(line);
  }
  return out;
}

void Journal::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

// The line is added whether or not a failure is set, so a test can see that a broadcast was tried
// even when it is answered with an error.
RecordingFrontend::Done RecordingFrontend::note(std::string line) {
  journal_->add(std::move(line));
  if (failure) co_return std::unexpected(*failure);
  co_return Result<void>{};
}

// This and the methods below are plain functions that format their line before note() starts. The
// line is handed over by value, so the coroutine does not depend on the referenced item or
// variable outliving the call.
RecordingFrontend::Done RecordingFrontend::item_state_changed(const domain::Item& item) {
  // Writes -1 both for an item without a state and for a state without an id; item 10 in state 100
  // gives "item_state_changed 10 100".
  return note(fmt::format("item_state_changed {} {}", item.id, item.state && item.state->id ? *item.state->id : -1));
}
RecordingFrontend::Done RecordingFrontend::item_deleted(std::uint32_t board_id, std::uint32_t row, std::uint32_t col) {
  return note(fmt::format("item_deleted {} {} {}", board_id, row, col));
}
RecordingFrontend::Done RecordingFrontend::clients_changed() { return note("clients_changed"); }
RecordingFrontend::Done RecordingFrontend::profile_changed(std::uint32_t profile_id) {
  return note(fmt::format("profile_changed {}", profile_id));
}
RecordingFrontend::Done RecordingFrontend::current_state_changed(std::string client_uuid) {
  return note("current_state_changed " + client_uuid);
}
RecordingFrontend::Done RecordingFrontend::client_deleted(std::string client_uuid) {
  return note("client_deleted " + client_uuid);
}
RecordingFrontend::Done RecordingFrontend::variable_updated(const domain::Variable& variable) {
  return note("variable_updated " + variable.uuid);
}
RecordingFrontend::Done RecordingFrontend::variable_deleted(std::string variable_uuid) {
  return note("variable_deleted " + variable_uuid);
}

// Refusal is checked before forwarding, so a refused call appears in the journal but does not
// reach the forward target.
awaitable<Result<void>> FakePluginEvents::plugin_connected(std::string plugin_id, std::uint64_t spawn_generation) {
  // Must come before the forwarding below, which moves plugin_id away.
  journal_->add(fmt::format("connected {} {}", plugin_id, spawn_generation));
  if (refuse) co_return std::unexpected(domain::DomainError::infrastructure(std::string("no live process")));
  // The local copy keeps the target alive across the co_await, even if forward is replaced in the
  // meantime.
  if (std::shared_ptr<domain::PluginConnectionEvents> target = forward) {
    co_return co_await target->plugin_connected(std::move(plugin_id), spawn_generation);
  }
  co_return Result<void>{};
}

awaitable<Result<void>> FakePluginEvents::plugin_disconnected(std::string plugin_id, std::uint64_t spawn_generation) {
  journal_->add(fmt::format("disconnected {} {}", plugin_id, spawn_generation));
  if (refuse) co_return std::unexpected(domain::DomainError::infrastructure(std::string("no live process")));
  // Follows the same order as plugin_connected(): journal first, then refusal, then the target,
  // with success as the answer when no target is set.
  if (std::shared_ptr<domain::PluginConnectionEvents> target = forward) {
    co_return co_await target->plugin_disconnected(std::move(plugin_id), spawn_generation);
  }
  co_return Result<void>{};
}

// A plugin missing from the map is not an error: it gives nullopt, which the editor greeting shows
// as a null plugin.
std::optional<std::string> FakePluginEvents::plugin_version(std::string_view plugin_id) const {
  auto it = versions.find(plugin_id);
  if (it == versions.end()) return std::nullopt;
  return it->second;
}

// Shared by the handlers below: the journal line comes first, then the configured failure or
// success. A test can therefore tell a failed handler from one that was not called.
handlers::HandlerResult FakePluginHandlers::answer(std::string line) {
  journal_->add(std::move(line));
  if (failure) return std::unexpected(*failure);
  return {};
}

awaitable<handlers::HandlerResult> FakePluginHandlers::handle_plugin_event(messages::PluginInboundEvent,
                                                                           handlers::AuthenticatedPlugin identity) {
  // Names only the sender, by plugin and connection; the content of the event is not recorded.
  co_return answer(fmt::format("event {} {}", identity.plugin_id, identity.connection_id.to_string()));
}

awaitable<handlers::HandlerResult> FakePluginHandlers::handle_plugin_settings_request(std::string request_id,
                                                                                      std::string plugin_id,
                                                                                      state::ConnectionId) {
  // Puts the plugin before the request id, so request e-1 from the clock plugin reads "settings
  // request clock e-1".
  co_return answer(fmt::format("settings request {} {}", plugin_id, request_id));
}

awaitable<handlers::HandlerResult> FakePluginHandlers::store_plugin_settings(std::string plugin_id,
                                                                             messages::JsonValue) {
  co_return answer("store settings " + plugin_id);
}

void RecordingRequests::notify(const std::string& request_id, const std::string& name, const std::string&,
                               const std::string& client_uuid) {
  {
    // Both lists grow under one lock, so equal positions belong to the same request. The journal
    // line follows after the lock is released, and a test that has seen it finds the id already
    // stored.
    std::lock_guard lock(mutex_);
    ids_.push_back(request_id);
    client_uuids_.push_back(client_uuid);
  }
  journal_->add("request " + request_id + " " + name);
}

std::vector<std::string> RecordingRequests::ids() const {
  std::lock_guard lock(mutex_);
  return ids_;
}

std::vector<std::string> RecordingRequests::client_uuids() const {
  std::lock_guard lock(mutex_);
  return client_uuids_;
}

// The duration is only written down and does not decide how long the wait lasts. The journal shows
// whole milliseconds, cut off and not rounded, so 1,500,000 ns reads "wait 1ms".
awaitable<void> GateTimer::wait(std::chrono::nanoseconds duration) {
  journal_->add(fmt::format("wait {}ms", std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()));
  while (!open_) co_await gate_.notified();
}

void GateTimer::open() {
  // The flag has to change before the notifications, because a woken waiter tests it again and
  // would go back to waiting if it were still false. Waits that begin later see it and return at
  // once.
  open_ = true;
  gate_.notify_waiters();
  gate_.notify_one();
}

void RecordingUsage::record(domain::UsageEvent event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

std::vector<domain::UsageEvent> RecordingUsage::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

// Repositories that the services and the deck's own database helpers share. The states member
// stays empty until the constructor body fills it, since it needs the writer, which exists only
// once the database is open.
struct LiveDeck::Parts {
  std::shared_ptr<persistence::SqliteClientRepository> clients = std::make_shared<persistence::SqliteClientRepository>();
  std::shared_ptr<persistence::SqliteBoardRepository> boards = std::make_shared<persistence::SqliteBoardRepository>();
  std::shared_ptr<persistence::SqliteItemRepository> items = std::make_shared<persistence::SqliteItemRepository>();
  std::shared_ptr<persistence::SqliteProfileRepository> profiles =
      std::make_shared<persistence::SqliteProfileRepository>();
  std::shared_ptr<persistence::transactions::WriterItemStates> states;
};

// The order of the steps matters: the database comes first, then the runtime whose executor the
// services take, then the services, and last the state and the connection tasks over it.
LiveDeck::LiveDeck(PluginSide side, std::shared_ptr<domain::PluginCatalog> given_catalog,
                   std::shared_ptr<domain::SelectionPort> selection_port)
    : parts_(std::make_unique<Parts>()) {
  // A null argument keeps the selection port that the deck already has.
  if (selection_port) selection = std::move(selection_port);
  auto opened = persistence::create_pool(dir.path());
  // Throws because a constructor has no result to return; the test then fails before it can use a
  // half-built deck.
  if (!opened) throw std::runtime_error("cannot open the database: " + opened.error().to_string());
  handles.emplace(std::move(*opened));
  seed(deck_sql);
  runtime = std::make_unique<testkit::Runtime>(4);
  const auto executor = runtime->executor();

  // One registry serves the broadcaster, client presence, the plugin request broker and the server
  // state, so they all work with the same set of connections.
  auto registry = state::Broadcaster::create(executor);
  auto variables = std::make_shared<domain::VariableStore>();
  auto events = std::make_shared<handlers::RegistryEventBroadcaster>(registry, frontend);
  app::Notifier notifier(events, executor);
  auto reads = std::make_shared<persistence::PooledReadConnections>(handles->pool, runtime->blocking());
  // The same history object goes to the navigation context and to the board deletes' history
  // writer. Giving either one its own would let the two drift apart.
  auto navigation = std::make_shared<app::client_navigation::NavigationContext>(app::client_navigation::NavigationContext{
      history, std::make_shared<persistence::transactions::WriterDeckWrites>(
                   handles->writer, persistence::transactions::share_board_history(history))});
  // Both the LockedClientState wrapper and the event service below use this one locked object, so
  // their calls exclude each other.
  auto client_state_service = support::async::make_locked<app::services::ClientStateService>(
      parts_->clients, parts_->profiles, parts_->boards, navigation, reads,
      selection, notifier);
  auto client_state = std::make_shared<app::services::LockedClientState>(client_state_service);
  auto clients = support::async::make_locked<app::services::ClientService>(
      parts_->clients, parts_->boards, parts_->items, client_state, reads, notifier,
      std::make_shared<state::RegistryClientPresence>(registry), navigation);

  parts_->states = std::make_shared<persistence::transactions::WriterItemStates>(handles->writer);
  // Gives three items a known starting state after the seed script has run, so stored_state(10)
  // yields 100 until something changes it.
  for (auto [item, state] : {std::pair{10, 100}, std::pair{11, 110}, std::pair{20, 200}}) {
    if (!parts_->states->set_state_blocking(item, state)) throw std::runtime_error("cannot set the item states");
  }
  auto variable_repository = std::make_shared<persistence::SqliteVariableRepository>();
  auto variable_service = std::make_shared<app::services::VariableService>(
      variable_repository, reads,
      std::make_shared<persistence::transactions::WriterVariableWrites>(handles->writer, variable_repository),
      notifier);
  std::shared_ptr<domain::PluginCatalog> catalog = std::move(given_catalog);
  // Without a given catalog, the deck offers "clock", with no actions listed, and "fixture", whose
  // "toggle" action produces a boolean "done" and a string "action". A given catalog replaces both
  // entries.
  if (!catalog) {
    catalog = std::make_shared<test_support::FakePluginCatalog>(std::vector{
        domain::CatalogPlugin{.name = "clock"},
        domain::CatalogPlugin{.name = "fixture",
                              .actions = {{.type = "toggle",
                                           .produces = {{.key = "done", .type = "boolean"},
                                                        {.key = "action", .type = "string"}},
                                           .standalone = false}}},
    });
  }
  // The action adapter and the server state must share this broker: a request made by a running
  // action is answered by a message that arrives on a plugin's connection.
  auto broker = std::make_shared<state::PluginRequestBroker>(registry);
  // Shorter than the program's wait, so that a plugin that never answers fails a test in time.
  plugin_actions = std::make_shared<handlers::PluginActionAdapter>(catalog, broker, std::chrono::seconds(5));
  auto deps = actions::make_run_deps(actions::RunParts{
      .states = parts_->states,
      .audio = std::make_shared<test_support::SilentAudio>(),
      .hotkeys = std::make_shared<app::services::HotkeyService>(std::make_shared<test_support::NoKeyboard>()),
      .resolvers = std::make_shared<app::services::ValueResolverRegistry>(),
      .plugin_actions = plugin_actions,
      .catalog = catalog,
      .variables = std::make_shared<app::services::VariableAccess>(variable_service,
                                                                   std::make_shared<support::async::AsyncMutex>()),
      .clients = std::make_shared<app::services::ClientServiceRunClients>(clients),
      .notifier = std::make_shared<app::Notifier>(notifier),
      .usage = usage,
      .timer = nullptr,
      .window = nullptr,
      .names = nullptr,
  });
  auto compiler =
      std::make_shared<actions::compiler::ActionCompiler>(std::make_shared<actions::CatalogDeclarations>(catalog));
  auto action_service = support::async::make_locked<actions::ActionService>(
      compiler, reads, app_services::stored_compiler_sources(), deps, executor);

  state::PluginAuth::Options grant_options;
  // The deck keeps no handle to this clock and nothing here moves it, so it reads 0 throughout.
  // Expiry waits go through grant_timer instead, whose recorded durations the tests inspect.
  grant_options.clock = std::make_shared<ManualClock>();
  grant_options.timer = grant_timer;

  std::shared_ptr<handlers::PluginMessageHandlers> messages = plugin_handlers;
  // By default plugin messages end in the journaling fake. The handling side puts the real
  // PluginHandling in its place, over the same registry, catalog, variables and action service, so
  // a plugin's event can act on the deck.
  if (side == PluginSide::handling) {
    auto settings = support::async::make_locked<app::services::PluginSettingsService>(
        std::make_shared<persistence::SqlitePluginRepository>(), reads,
        std::make_shared<persistence::transactions::WriterPluginSettingsWrites>(handles->writer));
    auto event_service = support::async::make_locked<app::services::EventService>(
        std::make_shared<persistence::transactions::WriterEventWrites>(handles->writer), action_service, usage,
        std::make_shared<persistence::SqliteEventRepository>(),
        std::make_shared<persistence::SqliteEventGroupRepository>(), reads, client_state_service, nullptr);
    messages = std::make_shared<handlers::PluginHandling>(
        registry, catalog, variables, event_service, settings,
        std::make_shared<handlers::testing::RecordingConnections>());
  }
  // Reuses the objects built above and does not create second ones, so that a change made through
  // a service is seen by the connections and the reverse.
  state = make_server_state(ServerState{
      .executor = executor,
      .registry = registry,
      .auth = state::PluginAuth::create(executor, catalog, grant_options),
      .broker = broker,
      .approvals = ApprovalRegistry::create(requests),
      .plugins = plugin_events,
      .plugin_messages = messages,
      .variables = variables,
      .clients =
          handlers::ClientServices{
              .executor = executor,
              .registry = registry,
              .clients = clients,
              .actions = action_service,
              .client_state = client_state,
              .policy = policy,
              .usage = usage,
              .notifier = notifier,
              .snapshot = handlers::ClientSnapshotReads{reads, parts_->clients, parts_->boards, parts_->items,
                                                        parts_->profiles},
              .timer = timer,
          },
      .writer_wait = std::chrono::milliseconds(2000),
  });
  // Made last, over the finished state; connect() and serve() both hand their sockets to this
  // object.
  tasks = std::make_shared<ConnectionTasks>(state);
}

LiveDeck::~LiveDeck() {
  // Opens the gate while the runtime still exists, so that coroutines held in GateTimer::wait()
  // can go on. The runtime is then destroyed before the other members, while the services its
  // tasks use are still there.
  timer->open();
  runtime.reset();
}

void LiveDeck::seed(const std::string& sql) {
  // The lock guard is a temporary that lives to the end of the statement, so the writer stays
  // locked for the whole script.
  auto done = handles->writer.lock()->execute_script(sql);
  if (!done) throw std::runtime_error("cannot seed: " + sql);
}

// Reads through the writer connection, and holds its lock until find() returns. A failed query, a
// missing item and an item without a state all give nullopt, so a test cannot tell them apart by
// the result.
std::optional<std::int32_t> LiveDeck::stored_state(std::int32_t item_id) {
  auto item = parts_->items->find(handles->writer.lock().connection(), item_id);
  if (!item || !*item || !(**item).state) return std::nullopt;
  return (**item).state->id;
}

// The pair holds the profile id first and the board id second. Both a failed query and an unknown
// uuid give nullopt.
std::optional<std::pair<std::int32_t, std::int32_t>> LiveDeck::client_row(const std::string& uuid) {
  auto client = parts_->clients->find_by_uuid(handles->writer.lock().connection(), uuid);
  if (!client || !*client) return std::nullopt;
  return std::pair((*client)->profile_id, (*client)->board_id);
}

// A failed query counts as 0, the same as an empty table, so a check for zero clients does not
// prove that the read worked.
std::size_t LiveDeck::client_count() {
  auto all = parts_->clients->list(handles->writer.lock().connection());
  return all ? all->size() : 0;
}

// The future becomes ready when admit_connection() returns, that is, at the end of the connection.
// An exception from the task is kept in the future and appears only on get(); wait_for() still
// reports ready.
std::future<void> LiveDeck::connect(std::shared_ptr<FakeSocket> socket, ConnectionIdentity identity) {
  return boost::asio::co_spawn(runtime->executor(), run_connection(tasks, std::move(socket), std::move(identity)),
                               boost::asio::use_future);
}

std::unique_ptr<testkit::Serving> LiveDeck::serve(const std::filesystem::path& folder,
                                                  std::shared_ptr<state::PluginConnectionFailures> failures,
                                                  http::ServeOptions options) {
  // Uses the deck's own grant store and connection tasks, so grants issued by the deck are valid
  // for real sockets, and those connections share the state with the fake ones.
  SessionServices services{state->auth, std::move(failures), tasks};
  server::ServerConfig config{folder / "client", folder, folder / "plugins", folder / "development-plugins", nullptr};
  return std::make_unique<testkit::Serving>(
      *runtime, server::build_http_router(make_upgrade_routes(services), config, runtime->blocking()), options);
}

// Polls on the calling thread, about every 2 ms, while the runtime works elsewhere. The condition
// may be called many times, so it should only read, and read data that is guarded or atomic.
bool LiveDeck::eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // Tests the condition before the deadline, so it is tried at least once even with a limit of
  // zero, and once more after the last sleep.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Gets the identity by issuing a grant and validating its token in the real store, so admission
// finds a grant behind it. Throws if validation gives nothing.
state::PluginIdentity LiveDeck::plugin_identity() {
  state::IssuedPluginGrant grant = runtime->run(state->auth->issue_plugin_grant("clock", 1));
  std::optional<state::PluginIdentity> identity = runtime->run(state->auth->validate_plugin(grant.token, 1));
  if (!identity) throw std::runtime_error("the plugin grant did not validate");
  return *identity;
}

// Issues a grant with each call, so a test that needs two connections of one session calls this
// once and passes the same identity twice.
state::EditorIdentity LiveDeck::editor_identity() {
  domain::Result<state::EditorGrantDto> grant = runtime->run(state->auth->issue_editor_grant("clock"));
  if (!grant) throw std::runtime_error("no editor grant");
  std::optional<state::EditorIdentity> identity = runtime->run(state->auth->validate_editor(grant->token, 1));
  if (!identity) throw std::runtime_error("the editor grant did not validate");
  return *identity;
}

}  // namespace korvel::server::session::testing
