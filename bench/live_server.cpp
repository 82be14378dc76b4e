/*
 * Runs, inside the bench process, the servers and devices that the live benches measure over
 * loopback. LiveServer seeds a database, builds the ports, wraps some of them in stamping probes
 * on request, hands them to AppServices and binds the HTTP server to a port the system picks. The
 * probes forward each call and write times into stamp objects the caller owns, which must
 * therefore outlive the server. BareServer is a plain Beast server that sends what its press
 * callback returns to its connected peers. Devices talk to either port over blocking sockets.
 */
#include "live_server.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app_services/app_services.hpp"
#include "app_services/deck_counter.hpp"
#include "application/fakes/fake_plugin_catalog.hpp"
#include "desktop/adapters/store.hpp"
#include "http/server.hpp"
#include "persistence/read_connections.hpp"
#include "persistence/repositories/deck_repository.hpp"
#include "persistence/repositories/item_repository.hpp"
#include "persistence/repositories/state_repository.hpp"
#include "persistence/transactions/writer_item_states.hpp"
#include "platform/process_query.hpp"
#include "server/handlers/event_broadcaster.hpp"
#include "server/handlers/host_request_adapters.hpp"
#include "server/handlers/plugin_handling.hpp"
#include "server/router.hpp"
#include "server/session/admission.hpp"
#include "server/session/connection.hpp"
#include "server/session/server_state.hpp"
#include "server/state/client_presence.hpp"
#include "test_support/quiet_ports.hpp"
#include "usage/reporter.hpp"

namespace korvel::bench::live {

namespace server = korvel::server;
namespace session = korvel::server::session;

// ---- The outside world the bench does not exercise: nothing is played, typed, installed or asked
// (the selection, audio, keyboard and usage ports are the tests' quiet ones, and the plugin catalog
// is the tests' fake with no plugin in it).

// No plugin process runs, so none can connect.
class NoPluginProcesses final : public domain::PluginConnectionEvents {
 public:
  awaitable<Result<void>> plugin_connected(std::string, std::uint64_t) override { co_return none(); }
  awaitable<Result<void>> plugin_disconnected(std::string, std::uint64_t) override { co_return none(); }
  std::optional<std::string> plugin_version(std::string_view) const override { return std::nullopt; }

 private:
  // Shared by both connection events, so a plugin that did try to connect would be met with an
  // error and not with silent success.
  static Result<void> none() {
    return std::unexpected(domain::DomainError::infrastructure(std::string("no live process")));
  }
};

// Holds nothing: lookups find no entry, and set and remove report that they changed nothing.
class NoPluginConnections final : public domain::PluginConnectionsPort {
 public:
  std::vector<domain::ConnectionEntry> get(std::string_view) const override { return {}; }
  bool set(std::string_view, std::vector<domain::ConnectionEntry>) override { return false; }
  bool remove(std::string_view) override { return false; }
};

// Every device is admitted; nobody is asked.
class AllowAll final : public domain::ConnectionPolicySetting {
 public:
  domain::ConnectionPolicyRecord connection_policy() const override { return domain::ConnectionPolicyRecord::AllowAll; }
};

// Goes together with AllowAll: a request for approval that did arrive here would be dropped and
// never answered.
class NobodyAsked final : public session::ConnectionRequestNotifier {
 public:
  void notify(const std::string&, const std::string&, const std::string&, const std::string&) override {}
};

// ---- The probes of a stamped server: each passes the call on and stamps the points around it.

class StampedUsage final : public domain::UsagePort {
 public:
  StampedUsage(std::shared_ptr<domain::UsagePort> inner, PressStamps& stamps) : inner_(std::move(inner)), stamps_(stamps) {}
  void record(domain::UsageEvent event) override {
    // Only a press gets its two points stamped. Other kinds of event may fall in the same stretch
    // of time, so their cost is summed separately and can be told apart from the press's own.
    if (event.kind == domain::UsageEventKind::Press) {
      stamps_.stamp(PressStamps::counted);
      inner_->record(std::move(event));
      stamps_.stamp(PressStamps::count_done);
      return;
    }
    const Clock::time_point start = Clock::now();
    inner_->record(std::move(event));
    // Relaxed order is enough for a running sum that guards no other data, even when several
    // threads add to it.
    stamps_.other_counts_ns.fetch_add(std::chrono::nanoseconds(Clock::now() - start).count(), std::memory_order_relaxed);
  }

 private:
  std::shared_ptr<domain::UsagePort> inner_;
  PressStamps& stamps_;
};

// The client and profile writes, a batch's insert stamped.
class StampedDeckWrites final : public domain::DeckWrites {
 public:
  StampedDeckWrites(std::shared_ptr<domain::DeckWrites> inner, RegistrationStamps& stamps)
      : inner_(std::move(inner)), stamps_(stamps) {}
  Result<std::optional<domain::NavigationOutcome>> navigate_client(domain::ClientRef client,
                                                                   domain::Navigation navigation) override {
    return inner_->navigate_client(std::move(client), std::move(navigation));
  }
  Result<std::vector<domain::NavigationOutcome>> relocate_clients(domain::DbConnection& db,
                                                                  domain::RelocationScope scope) override {
    return inner_->relocate_clients(db, scope);
  }
  Result<domain::Client> register_client(std::string name, std::uint32_t profile_id, std::uint32_t board_id) override {
    return inner_->register_client(std::move(name), profile_id, board_id);
  }
  std::vector<Result<domain::Client>> register_clients(std::vector<NewClientEntry> entries) override {
    RegistrationStamps::Batch batch;
    batch.names.reserve(entries.size());
    // The names are copied out first because the entries are moved into the inner call. The clock
    // starts after this copying, so it does not count as insert time.
    for (const NewClientEntry& entry : entries) batch.names.push_back(entry.name);
    batch.insert_begun = Clock::now();
    std::vector<Result<domain::Client>> stored = inner_->register_clients(std::move(entries));
    batch.insert_done = Clock::now();
    for (const Result<domain::Client>& client : stored) {
      // Entries that failed are passed over: results of id 7, an error and id 9 give 9 as the
      // newest.
      if (client) batch.newest = std::max<std::int64_t>(batch.newest, client->id);
    }
    stamps_.inserted(std::move(batch));
    return stored;
  }
  Result<std::int32_t> create_profile(std::string name) override { return inner_->create_profile(std::move(name)); }

 private:
  std::shared_ptr<domain::DeckWrites> inner_;
  RegistrationStamps& stamps_;
};

// The selection's saves, each stamped as it takes its place and as its outcome reaches its caller.
class StampedSelection final : public domain::SelectionPort {
 public:
  StampedSelection(std::shared_ptr<domain::SelectionPort> inner, RegistrationStamps& stamps)
      : inner_(std::move(inner)), stamps_(stamps) {}
  domain::Selection load() override { return inner_->load(); }
  awaitable<Result<void>> save(domain::Selection selection) override {
    // placed() returns the index of this save's record, which is handed back to answered() so that
    // saves overlapping in time each close their own record.
    const std::size_t save = stamps_.placed(client_of(selection), Clock::now());
    Result<void> saved = co_await inner_->save(selection);
    stamps_.answered(save, Clock::now());
    co_return saved;
  }
  std::optional<awaitable<Result<void>>> start_save(const domain::Selection& selection) override {
    // The time is taken before the inner call, but the record is made only after it has accepted
    // the save. A refused start returns nullopt and leaves no record behind.
    const Clock::time_point at = Clock::now();
    std::optional<awaitable<Result<void>>> started = inner_->start_save(selection);
    if (!started) return std::nullopt;
    return answered(std::move(*started), stamps_.placed(client_of(selection), at));
  }

 private:
  static std::int64_t client_of(const domain::Selection& selection) {
    // A selection without a client is recorded under -1.
    return selection.client_id ? static_cast<std::int64_t>(*selection.client_id) : -1;
  }
  // Takes over the started save by value, so the awaitable lives in this coroutine's frame until
  // its outcome has been stamped.
  awaitable<Result<void>> answered(awaitable<Result<void>> save, std::size_t index) {
    Result<void> saved = co_await std::move(save);
    stamps_.answered(index, Clock::now());
    co_return saved;
  }

  std::shared_ptr<domain::SelectionPort> inner_;
  RegistrationStamps& stamps_;
};

// Only the push of an item's new state is stamped. The other events return the inner awaitable
// directly, which adds no coroutine of its own.
class StampedBroadcaster final : public domain::EventBroadcaster {
 public:
  StampedBroadcaster(std::shared_ptr<domain::EventBroadcaster> inner, PressStamps& stamps)
      : inner_(std::move(inner)), stamps_(stamps) {}
  awaitable<Result<void>> item_state_changed(const domain::Item& item) override {
    stamps_.stamp(PressStamps::push_begun);
    Result<void> heard = co_await inner_->item_state_changed(item);
    stamps_.stamp(PressStamps::push_done);
    co_return heard;
  }
  awaitable<Result<void>> item_deleted(std::uint32_t board_id, std::uint32_t row, std::uint32_t col) override {
    return inner_->item_deleted(board_id, row, col);
  }
  awaitable<Result<void>> clients_changed() override { return inner_->clients_changed(); }
  awaitable<Result<void>> profile_changed(std::uint32_t profile_id) override { return inner_->profile_changed(profile_id); }
  awaitable<Result<void>> current_state_changed(std::string client_uuid) override {
    return inner_->current_state_changed(std::move(client_uuid));
  }
  awaitable<Result<void>> client_deleted(std::string client_uuid) override {
    return inner_->client_deleted(std::move(client_uuid));
  }
  awaitable<Result<void>> variable_updated(const domain::Variable& variable) override {
    return inner_->variable_updated(variable);
  }
  awaitable<Result<void>> variable_deleted(std::string variable_uuid) override {
    return inner_->variable_deleted(std::move(variable_uuid));
  }

 private:
  std::shared_ptr<domain::EventBroadcaster> inner_;
  PressStamps& stamps_;
};

class StampedReads final : public domain::ReadConnections {
 public:
  StampedReads(std::shared_ptr<domain::ReadConnections> inner, PressStamps& stamps)
      : inner_(std::move(inner)), stamps_(stamps) {}
  awaitable<Result<void>> run(std::function<Result<void>(domain::DbConnection&)> work) override {
    // The stamps sit inside the work and not around run(). The work receives an open connection,
    // so any wait for one falls before read_begun and is left out of the read's own time.
    std::function<Result<void>(domain::DbConnection&)> stamped = [this, work = std::move(work)](domain::DbConnection& db) {
      stamps_.stamp(PressStamps::read_begun);
      Result<void> done = work(db);
      stamps_.stamp(PressStamps::read_done);
      return done;
    };
    co_return co_await inner_->run(std::move(stamped));
  }

 private:
  std::shared_ptr<domain::ReadConnections> inner_;
  PressStamps& stamps_;
};

// Stamps next-state only; random and direct changes of state go through unstamped and so leave the
// points of a press alone.
class StampedStates final : public domain::ItemStateTransitions {
 public:
  StampedStates(std::shared_ptr<domain::ItemStateTransitions> inner, PressStamps& stamps)
      : inner_(std::move(inner)), stamps_(stamps) {}
  Result<std::optional<domain::Item>> advance_state_blocking(std::int32_t item_id) override {
    stamps_.stamp(PressStamps::write_begun);
    auto changed = inner_->advance_state_blocking(item_id);
    stamps_.stamp(PressStamps::write_done);
    return changed;
  }
  Result<std::optional<domain::Item>> random_state_blocking(std::int32_t item_id) override {
    return inner_->random_state_blocking(item_id);
  }
  Result<std::optional<domain::Item>> set_state_blocking(std::int32_t item_id, std::int32_t state_id) override {
    return inner_->set_state_blocking(item_id, state_id);
  }

 private:
  std::shared_ptr<domain::ItemStateTransitions> inner_;
  PressStamps& stamps_;
};

// ---- The program's server.

LiveServer::LiveServer(unsigned threads, const char* deck_sql,
                       const std::vector<std::pair<std::int32_t, std::int32_t>>& first_states, bool real_usage,
                       PressStamps* stamps, RegistrationStamps* registrations) {
  // As the program runs: one context per runtime thread. KORVEL_BENCH_RUNTIME=shared runs one
  // context on every thread instead, the layout the program had before, for comparison.
  const char* layout = std::getenv("KORVEL_BENCH_RUNTIME");
  // Only the exact value "shared" selects the single context; an unset variable or any other text
  // gives one context per thread.
  const bool per_thread = layout == nullptr || std::string_view(layout) != "shared";
  if (per_thread) {
    // The hint of 1 tells Asio that a single thread runs this context, which lets it save on
    // locking between threads.
    for (unsigned i = 0; i < threads; ++i) contexts_.push_back(std::make_unique<asio::io_context>(1));
  } else {
    contexts_.push_back(std::make_unique<asio::io_context>());
  }
  // Without these guards a context with nothing posted yet would let run() return at once, and its
  // thread would end before the server starts.
  for (auto& context : contexts_) work_.emplace_back(context->get_executor());
  std::fprintf(stderr, "the program's runtime: %s\n",
               per_thread ? fmt::format("{} contexts of one thread each", threads).c_str()
                          : fmt::format("one context of {} threads", threads).c_str());
  // Seeding and the first states are done before any thread runs or any device can connect, so
  // nothing competes for the writer. The guard here ends with the statement, which frees the
  // writer for the transitions below.
  auto seeded = database_.handles->writer.lock()->execute_script(deck_sql);
  if (!seeded) die(seeded.error().message());
  persistence::transactions::WriterItemStates states(database_.handles->writer);
  for (const auto& [item, first] : first_states) {
    if (!states.set_state_blocking(item, first)) die("cannot set an item's first state");
  }

  for (unsigned i = 0; i < threads; ++i) {
    // With four threads and four contexts, thread i runs context i; with one shared context the
    // remainder is 0 each time and all four run the same one. The raw pointer is valid because the
    // destructor joins the threads before the members go.
    threads_.emplace_back([context = contexts_[i % contexts_.size()].get()] { context->run(); });
  }
  const asio::any_io_executor executor = contexts_.front()->get_executor();
  std::vector<asio::any_io_executor> runtime_contexts;
  // Stays empty in the shared layout, and is passed on in that form both to the services and to
  // the choice of connection executors.
  if (per_thread) {
    for (auto& context : contexts_) runtime_contexts.push_back(context->get_executor());
  }
  const asio::any_io_executor blocking = pool_.get_executor();

  // As the program's start does.
  database_.handles->writer.checkpoint_on(blocking, database_.handles->pool);
  // One registry serves the broker, the broadcaster, the presence check, the plugin handling and
  // the session state. They must share it, or a push would look for devices in a registry they
  // never joined.
  auto registry = server::state::Broadcaster::create(executor);
  auto catalog = std::make_shared<korvel::test_support::FakePluginCatalog>();
  auto broker = std::make_shared<server::state::PluginRequestBroker>(registry);
  korvel::application::AppPorts ports;
  // The selection in the program's settings file, which every new device's registration saves.
  auto settings = std::make_shared<korvel::desktop::adapters::DesktopSettingsStore>(database_.folder / "store.json");
  // Written before the selection port is built on the same settings object, so there is a stored
  // selection from the start.
  if (!settings->write_selection(domain::Selection{std::nullopt, 1, 1})) die("cannot save the selection");
  ports.selection = std::make_shared<korvel::desktop::adapters::StoredSelection>(settings, blocking);
  ports.broadcaster = std::make_shared<server::handlers::RegistryEventBroadcaster>(registry, nullptr);
  ports.presence = std::make_shared<server::state::RegistryClientPresence>(registry);
  ports.audio = std::make_shared<korvel::test_support::SilentAudio>();
  ports.system_query = std::make_shared<korvel::platform::ProcessQuery>(blocking);
  ports.plugin_query = std::make_shared<server::handlers::PluginQueryAdapter>(catalog, broker);
  ports.plugin_options = std::make_shared<server::handlers::PluginOptionsAdapter>(catalog, broker);
  ports.plugin_actions = std::make_shared<server::handlers::PluginActionAdapter>(catalog, broker);
  ports.plugin_catalog = catalog;
  ports.variable_store = std::make_shared<domain::VariableStore>();
  ports.hotkeys = std::make_shared<korvel::application::services::HotkeyService>(
      std::make_shared<korvel::test_support::NoKeyboard>());
  std::optional<korvel::usage::PreparedUsageReporter> usage;
  if (real_usage) {
    // Prepared in two stages: the reporter is needed now as a port of the services, while its
    // background task counts the deck through those services and can be spawned only after they
    // exist.
    usage.emplace(korvel::usage::prepare_usage_reporter("0.0.0", settings, true, blocking));
    ports.usage = usage->reporter;
  } else {
    ports.usage = std::make_shared<korvel::test_support::NoUsage>();
  }
  korvel::app_services::PathWrappers wrappers;
  // The probes wrap ports that are already chosen, so this part has to follow the assignments
  // above and precede AppServices::create, which receives the ports.
  if (registrations != nullptr) {
    ports.selection = std::make_shared<StampedSelection>(ports.selection, *registrations);
    // The deck writes are not among the ports set here, so they cannot be replaced directly;
    // AppServices is given a function that wraps them instead. The same goes for the compile reads
    // and item states below.
    wrappers.deck_writes = [registrations](std::shared_ptr<domain::DeckWrites> writes) {
      return std::make_shared<StampedDeckWrites>(std::move(writes), *registrations);
    };
  }
  if (stamps != nullptr) {
    ports.usage = std::make_shared<StampedUsage>(ports.usage, *stamps);
    ports.broadcaster = std::make_shared<StampedBroadcaster>(ports.broadcaster, *stamps);
    wrappers.compile_reads = [stamps](std::shared_ptr<domain::ReadConnections> reads) {
      return std::make_shared<StampedReads>(std::move(reads), *stamps);
    };
    wrappers.item_states = [stamps](std::shared_ptr<domain::ItemStateTransitions> states) {
      return std::make_shared<StampedStates>(std::move(states), *stamps);
    };
  }
  services_ = korvel::app_services::AppServices::create(database_.handles->pool, database_.handles->writer, ports,
                                                        {executor, blocking, threads, runtime_contexts}, wrappers);
  if (usage) {
    auto deck = std::make_shared<korvel::app_services::ServiceDeckCounter>(services_, blocking);
    korvel::usage::spawn_usage_reporter(std::move(*usage), std::move(deck), catalog, executor, blocking, std::nullopt);
  }

  // A separate, unwrapped set of reads for the client snapshots, so loading a snapshot never
  // touches the read stamps of a press.
  auto reads = std::make_shared<persistence::PooledReadConnections>(database_.handles->pool, blocking);
  auto state = session::make_server_state(session::ServerState{
      .executor = executor,
      .registry = registry,
      .auth = server::state::PluginAuth::create(executor, catalog),
      .broker = broker,
      .approvals = session::ApprovalRegistry::create(std::make_shared<NobodyAsked>()),
      .plugins = std::make_shared<NoPluginProcesses>(),
      .plugin_messages = std::make_shared<server::handlers::PluginHandling>(
          registry, catalog, services_->variable_store, services_->event_service,
          services_->plugin_settings_service, std::make_shared<NoPluginConnections>()),
      .variables = services_->variable_store,
      .clients =
          server::handlers::ClientServices{
              .executor = executor,
              .registry = registry,
              .clients = services_->client_service,
              .actions = services_->action_service,
              .client_state =
                  std::make_shared<korvel::application::services::LockedClientState>(services_->client_state_service),
              .policy = std::make_shared<AllowAll>(),
              .usage = services_->usage,
              .notifier = services_->notifier,
              .snapshot =
                  server::handlers::ClientSnapshotReads{
                      reads, std::make_shared<persistence::SqliteClientRepository>(),
                      std::make_shared<persistence::SqliteBoardRepository>(),
                      std::make_shared<persistence::SqliteItemRepository>(),
                      std::make_shared<persistence::SqliteProfileRepository>()},
          },
  });
  const session::SessionServices sessions{state->auth, nullptr, std::make_shared<session::ConnectionTasks>(state)};
  const std::filesystem::path& folder = database_.folder;
  server::ServerConfig config{folder / "client", folder, folder / "plugins", folder / "development-plugins",
                                    nullptr};
  http::ServeOptions serving;
  // Built from the same executors and context list as the services, so connections are served on
  // the threads that were started above.
  serving.connection_executors =
      korvel::app_services::connection_contexts({executor, blocking, threads, runtime_contexts});
  // Port 0 lets the system choose a free port, so servers running side by side do not collide; the
  // chosen number is read back into port_ below.
  auto bound = http::HttpServer::bind(
      executor, "127.0.0.1", 0,
      server::build_http_router(session::make_upgrade_routes(sessions), config, blocking), serving);
  if (!bound) die("cannot bind the server: " + bound.error().message());
  port_ = bound->port();
  // The receiving end goes into serve() and the sending end stays in stop_, which is how the
  // destructor tells the server to finish.
  auto [stop, stopped] = korvel::support::async::make_oneshot<std::monostate>();
  stop_.emplace(std::move(stop));
  // The future is what lets the destructor, on a thread outside the runtime, wait for the serving
  // coroutine.
  served_ = asio::co_spawn(executor, bound->serve(std::move(stopped)), asio::use_future);
}

// The server is asked to stop while its threads still run, since they have to carry out the
// shutdown. The contexts are stopped by force only afterwards, because background tasks may still
// be pending and would keep run() from returning. The blocking pool is joined last, when no
// runtime thread is left to give it work. A shutdown longer than 30 seconds is reported, and the
// teardown goes on regardless.
LiveServer::~LiveServer() {
  stop_->send(std::monostate{});
  if (served_.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    std::fprintf(stderr, "the server did not stop in time\n");
  }
  work_.clear();
  for (auto& context : contexts_) context->stop();
  for (auto& thread : threads_) thread.join();
  pool_.join();
}

// ---- The bare server.

struct BareServer::Peer {
  // The socket comes from accept_loop already bound to a strand, so the stream's executor is that
  // strand and work posted to it runs one piece at a time.
  explicit Peer(tcp::socket socket) : ws(std::move(socket)) {}
  websocket::stream<tcp::socket> ws;
  // On the peer's strand: one write at a time, the rest queued.
  std::deque<std::shared_ptr<const std::string>> queued;
  // True from the start of a queued write until its handler runs; write_next uses it to keep a
  // second queued write from starting meanwhile.
  bool writing = false;
};

const char* layout_name(BareLayout layout) {
  return layout == BareLayout::shared ? "one context on every thread" : "one context per thread";
}

namespace {

// A function of its own because the contexts must already exist in the constructor's initializer
// list, where the acceptor is built on the first of them.
std::vector<std::unique_ptr<asio::io_context>> bare_contexts(unsigned threads, BareLayout layout) {
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  if (layout == BareLayout::shared) {
    contexts.push_back(std::make_unique<asio::io_context>(static_cast<int>(threads)));
  } else {
    for (unsigned i = 0; i < threads; ++i) contexts.push_back(std::make_unique<asio::io_context>(1));
  }
  return contexts;
}

}  // namespace

BareServer::BareServer(unsigned threads, OnPress on_press, BareLayout layout)
    : on_press_(std::move(on_press)),
      contexts_(bare_contexts(threads, layout)),
      acceptor_(*contexts_.front(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  for (auto& context : contexts_) work_.emplace_back(context->get_executor());
  // Asks for room for 1,024 waiting connections, so that many devices connecting together are not
  // turned away before accept_loop reaches them.
  acceptor_.listen(1024);
  port_ = acceptor_.local_endpoint().port();
  // Only queued at this point; it starts to accept once the threads below run the first context.
  asio::co_spawn(*contexts_.front(), accept_loop(this), asio::detached);
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([context = contexts_[i % contexts_.size()].get()] { context->run(); });
  }
}

// Nothing is stopped by force here. Closing the acceptor and the peers' sockets makes their
// pending operations fail, the coroutines return on that error, and with the guards gone run()
// comes to its end and the threads can be joined.
BareServer::~BareServer() {
  asio::post(*contexts_.front(), [this] {
    beast::error_code ignored;
    acceptor_.close(ignored);
  });
  {
    std::lock_guard lock(mutex_);
    for (auto& peer : peers_) {
      // Posted to the peer's own strand because a stream must not be touched from two threads at
      // once. The captured pointer keeps the peer alive even if serve() has already taken it off
      // the list.
      asio::post(peer->ws.get_executor(), [peer] {
        beast::error_code ignored;
        beast::get_lowest_layer(peer->ws).close(ignored);
      });
    }
  }
  work_.clear();
  for (auto& thread : threads_) thread.join();
}

// Polls once a millisecond, for up to ten seconds, until enough peers are listed. A peer is listed
// only after its WebSocket handshake, so a press made after this returns reaches all of them.
void BareServer::wait_for_peers(std::size_t count) {
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < until) {
    {
      std::lock_guard lock(mutex_);
      if (peers_.size() >= count) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  die("the bare server's devices did not all connect");
}

// Must run on the peer's strand, which is what guards the queue and the flag without a lock. Each
// finished write starts the next: if two pushes arrive during a write, they go out one after the
// other. A failed write ends the chain.
void BareServer::write_next(std::shared_ptr<Peer> peer) {
  if (peer->writing || peer->queued.empty()) return;
  auto text = std::move(peer->queued.front());
  peer->queued.pop_front();
  peer->writing = true;
  peer->ws.text(true);
  // async_write does not copy its buffer, so the handler holds the text until the write is over.
  peer->ws.async_write(asio::buffer(*text), [peer, text](beast::error_code ec, std::size_t) {
    peer->writing = false;
    if (!ec) write_next(peer);
  });
}

awaitable<void> BareServer::accept_loop(BareServer* self) {
  for (;;) {
    beast::error_code ec;
    // Hands connections to the contexts in turn: with four contexts, every fourth connection lands
    // on the same one. In the shared layout it is always the single context.
    asio::io_context& context = *self->contexts_[self->next_context_++ % self->contexts_.size()];
    // The strand is needed in the shared layout, where several threads run one context and could
    // otherwise run two handlers of the same peer together.
    tcp::socket socket =
        co_await self->acceptor_.async_accept(asio::make_strand(context), asio::redirect_error(asio::use_awaitable, ec));
    // Closing the acceptor in the destructor surfaces here as an error and ends the loop.
    if (ec) co_return;
    // Turns off the delay that TCP may add to gather small writes, which would otherwise show up
    // in the round-trip times.
    socket.set_option(tcp::no_delay(true), ec);
    auto peer = std::make_shared<Peer>(std::move(socket));
    // Runs apart from this loop, so a slow handshake on one connection does not hold up the next.
    asio::co_spawn(peer->ws.get_executor(), serve(self, peer), asio::detached);
  }
}

awaitable<void> BareServer::serve(BareServer* self, std::shared_ptr<Peer> peer) {
  beast::error_code ec;
  co_await peer->ws.async_accept(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  {
    std::lock_guard lock(self->mutex_);
    // Joins the list only after the handshake, so press() never queues a push for a stream that is
    // not open yet.
    self->peers_.push_back(peer);
  }
  beast::flat_buffer buffer;
  for (;;) {
    // A read appends to the buffer, so without clearing it the next message would be seen behind
    // the previous one.
    buffer.clear();
    co_await peer->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    const auto data = buffer.cdata();
    // A message that opens with a brace, as event frames do, counts as a press; anything else is
    // echoed back. The size is tested first because an empty message has no first byte.
    if (data.size() > 0 && *static_cast<const char*>(data.data()) == '{') {
      self->press();
      continue;
    }
    std::string text = beast::buffers_to_string(data);
    peer->ws.text(true);
    co_await peer->ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
  std::lock_guard lock(self->mutex_);
  // Takes the peer off the list, but a push already posted holds its own pointer, so the object
  // lasts until that has run.
  std::erase(self->peers_, peer);
}

// The callback runs under the lock, so presses from different peers call it one at a time. The
// list is copied there as well, which lets the posting go on without holding up peers that join or
// leave.
void BareServer::press() {
  std::vector<std::shared_ptr<Peer>> peers;
  std::shared_ptr<const std::string> push;
  {
    std::lock_guard lock(mutex_);
    push = on_press_();
    peers = peers_;
  }
  for (const auto& peer : peers) {
    // The press runs on the strand of the peer that sent it, so the others' queues may be reached
    // only by posting to their strands. All of them share one string, and no text is copied per
    // peer.
    asio::post(peer->ws.get_executor(), [peer, push] {
      peer->queued.push_back(push);
      write_next(peer);
    });
  }
}

// ---- Devices.

std::string event_frame(std::string_view event, std::string_view payload_json) {
  // Doubled braces stand for single ones. The event name and payload are inserted unescaped, so
  // the payload must already be valid JSON: event "x" with payload {} gives
  // {"type":"event","event":{"event":"x","payload":{}}}.
  return fmt::format(R"({{"type":"event","event":{{"event":"{}","payload":{}}}}})", event, payload_json);
}

struct Socket::Connection {
  // Declared before the stream that is built on it. The context is never run, as the socket uses
  // blocking calls only.
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  beast::flat_buffer buffer;
};

// Connects and completes the WebSocket handshake before returning. These overloads throw on
// failure, so a constructed socket is an open one.
Socket::Socket(std::uint16_t port, const std::string& target) : connection_(std::make_unique<Connection>()) {
  auto& ws = connection_->ws;
  tcp::socket& socket = ws.next_layer();
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  socket.set_option(tcp::no_delay(true));
  ws.handshake("127.0.0.1:" + std::to_string(port), target);
  ws.text(true);
}

// Defined here because Connection is complete only in this file, and the unique_ptr needs the full
// type to delete it.
Socket::~Socket() = default;

void Socket::send(const std::string& text) { connection_->ws.write(asio::buffer(text)); }

// Blocks until a whole message has arrived. Any error, including an orderly close by the server,
// comes back as nullopt.
std::optional<std::string> Socket::read() {
  connection_->buffer.clear();
  beast::error_code ec;
  connection_->ws.read(connection_->buffer, ec);
  if (ec) return std::nullopt;
  return beast::buffers_to_string(connection_->buffer.data());
}

// Ends the connection with the WebSocket closing handshake, unlike cut().
void Socket::close() {
  beast::error_code ignored;
  connection_->ws.close(websocket::close_code::normal, ignored);
}

// Shuts TCP down in both directions without a close frame, so the server sees the connection
// simply break off.
void Socket::cut() {
  beast::error_code ignored;
  connection_->ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
}

// Returns only once the server has answered the registration with a clientState event. Other
// frames that arrive earlier are read and dropped, and a connection that ends first stops the
// bench.
Device::Device(std::uint16_t port, int number) : socket_(port, "/ws/client") {
  const std::string payload = nlohmann::json{{"name", fmt::format("Device {}", number)}}.dump();
  socket_.send(event_frame("clientRegister", payload));
  for (;;) {
    std::optional<std::string> text = socket_.read();
    if (!text) die(fmt::format("device {} was not registered", number));
    // With exceptions turned off, malformed text gives a discarded value, which the check below
    // skips.
    const nlohmann::json frame = nlohmann::json::parse(*text, nullptr, false);
    if (!frame.is_discarded() && frame.contains("event") && frame["event"].value("event", "") == "clientState") {
      break;
    }
  }
}

// ---- Figures.

double mean_of(const std::vector<double>& samples) {
  // Avoids dividing by zero; no samples count as a mean of 0.
  if (samples.empty()) return 0;
  double sum = 0;
  for (const double sample : samples) sum += sample;
  return sum / static_cast<double>(samples.size());
}

// Takes its samples by value because it sorts them, leaving the caller's order as it was.
Spread spread_of(std::vector<double> samples_us) {
  if (samples_us.empty()) return {};
  std::sort(samples_us.begin(), samples_us.end());
  const auto at = [&](double q) {
    // Rounds down to an index in the sorted samples: of 250 samples, the median is at index 125
    // and the 99th percentile at 247. With a single sample both figures are that sample.
    const auto rank = static_cast<std::size_t>(q * static_cast<double>(samples_us.size()));
    return samples_us[std::min(rank, samples_us.size() - 1)];
  };
  return {at(0.50), at(0.99)};
}

Settings settings_from(int argc, char** argv, int default_presses) {
  Settings settings;
  settings.presses = default_presses;
  const auto number = [&](int index, auto& out) {
    const std::string_view text(argv[index]);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole argument has to be a number of at least 1. "12x" fails because parsing stops
    // before the end of the text, and "0" fails the range test.
    if (error != std::errc() || end != text.data() + text.size() || out < 1) {
      die(fmt::format("usage: {} [presses [runtime threads]]", argv[0]));
    }
  };
  if (argc > 3) die(fmt::format("usage: {} [presses [runtime threads]]", argv[0]));
  // Arguments go by position, so the thread count can be given only after the presses. One that is
  // left out keeps the default already in settings.
  if (argc > 1) number(1, settings.presses);
  if (argc > 2) number(2, settings.runtime_threads);
  return settings;
}

}  // namespace korvel::bench::live
