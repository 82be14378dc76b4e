// Press-to-push latency: a device presses an item whose action is next-state, and the clock runs
// until the pressing device, and with it every other connected device, has read the itemsState that
// carries the item's new state. Everything on the server side is the program's own: the HTTP server
// with the main router and its WebSocket upgrades, the connection task, and the service container
// over a migrated database in a temporary folder. Devices are Beast WebSocket clients on loopback,
// each reading on a thread of its own and stamping the time a message arrived before looking at it.
//
// The baseline, measured in the same run, is what a press cannot do without: one WebSocket round
// trip of a small text frame to a trivial echo server on loopback, plus one bare SQLite write
// transaction (BEGIN; UPDATE of one row; COMMIT) on a WAL database with synchronous NORMAL.
//
// The figures are p50 and p99 over the presses, each divided by the baseline's. A benchmark never
// fails a build: a target that is missed is printed, not returned.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app_services/app_services.hpp"
#include "application/fakes/fake_plugin_catalog.hpp"
#include "deck_database.hpp"
#include "desktop/adapters/process_query.hpp"
#include "persistence/read_connections.hpp"
#include "persistence/repositories/deck_repository.hpp"
#include "persistence/repositories/item_repository.hpp"
#include "persistence/repositories/state_repository.hpp"
#include "persistence/transactions/writer_item_states.hpp"
#include "prepared.hpp"
#include "server/handlers/host_request_adapters.hpp"
#include "server/handlers/plugin_handling.hpp"
#include "server/http/router.hpp"
#include "server/http/server.hpp"
#include "server/session/admission.hpp"
#include "server/session/client_presence.hpp"
#include "server/session/connection.hpp"
#include "server/session/event_broadcaster.hpp"
#include "server/session/server_state.hpp"
#include "support/async/oneshot.hpp"
#include "support/log/log.hpp"
#include "support/uuid.hpp"
#include "test_support/quiet_ports.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace domain = korvel::domain;
namespace persistence = korvel::persistence;
namespace server = korvel::server;
namespace session = korvel::server::session;
using asio::awaitable;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using domain::Result;
using korvel::bench::die;

constexpr int default_presses = 2000;
constexpr int warm_up_presses = 100;
constexpr int crowd = 50;
constexpr std::int32_t pressed_item = 10;
constexpr std::int32_t off_state = 100;
constexpr std::int32_t on_state = 101;
// A device that has not heard of a press by then never will: the round stops there.
constexpr auto arrival_limit = std::chrono::seconds(5);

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
  static Result<void> none() {
    return std::unexpected(domain::DomainError::infrastructure(std::string("no live process")));
  }
};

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

class NobodyAsked final : public session::ConnectionRequestNotifier {
 public:
  void notify(const std::string&, const std::string&) override {}
};

// ---- The program's server over the deck: item 10 on board 1, states 100 and 101, press: next-state.

constexpr const char* deck_sql = R"sql(
  INSERT INTO layout (profile_id, rows, cols) VALUES (1, 3, 5);
  INSERT INTO item (id, board_id, row, col) VALUES (10, 1, 0, 0);
  INSERT INTO state (id, uuid, item_id) VALUES (100, 's100', 10), (101, 's101', 10);
  INSERT INTO title (state_id, title) VALUES (100, 'Off'), (101, 'On');
  INSERT INTO action_list (id) VALUES (1);
  INSERT INTO trigger (action_list_id, item_id, type) VALUES (1, 10, 'press');
  INSERT INTO action (uuid, action_list_id, type, "group", position) VALUES ('a1', 1, 'next-state', 'system', 0);
)sql";

class LiveServer {
 public:
  explicit LiveServer(unsigned threads) : work_(context_.get_executor()) {
    auto seeded = database_.handles->writer.lock()->execute_script(deck_sql);
    if (!seeded) die(seeded.error().message());
    persistence::transactions::WriterItemStates states(database_.handles->writer);
    if (!states.set_state(pressed_item, off_state)) die("cannot set the item's first state");

    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { context_.run(); });
    const asio::any_io_executor executor = context_.get_executor();
    const asio::any_io_executor blocking = pool_.get_executor();

    auto registry = session::Broadcaster::create(executor);
    auto catalog = std::make_shared<korvel::test_support::FakePluginCatalog>();
    auto broker = std::make_shared<session::PluginRequestBroker>(registry);
    korvel::application::AppPorts ports;
    ports.selection = std::make_shared<korvel::test_support::MemorySelection>(domain::Selection{std::nullopt, 1, 1});
    ports.broadcaster = std::make_shared<session::RegistryEventBroadcaster>(registry, nullptr);
    ports.presence = std::make_shared<session::RegistryClientPresence>(registry);
    ports.audio = std::make_shared<korvel::test_support::SilentAudio>();
    ports.system_query = std::make_shared<korvel::desktop::adapters::ProcessQuery>(blocking);
    ports.plugin_query = std::make_shared<server::handlers::PluginQueryAdapter>(catalog, broker);
    ports.plugin_options = std::make_shared<server::handlers::PluginOptionsAdapter>(catalog, broker);
    ports.plugin_actions = std::make_shared<server::handlers::PluginActionAdapter>(catalog, broker);
    ports.plugin_catalog = catalog;
    ports.variable_store = std::make_shared<domain::VariableStore>();
    ports.hotkeys = std::make_shared<korvel::application::services::HotkeyService>(
        std::make_shared<korvel::test_support::NoKeyboard>());
    ports.usage = std::make_shared<korvel::test_support::NoUsage>();
    services_ = korvel::app_services::AppServices::create(database_.handles->pool, database_.handles->writer, ports,
                                                          {executor, blocking});

    auto reads = std::make_shared<persistence::PooledReadConnections>(database_.handles->pool, blocking);
    auto state = session::make_server_state(session::ServerState{
        .executor = executor,
        .registry = registry,
        .auth = session::PluginAuth::create(executor, catalog),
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
    server::http::ServerConfig config{folder / "client", folder, folder / "plugins", folder / "development-plugins",
                                      nullptr};
    auto bound = server::http::HttpServer::bind(
        executor, "127.0.0.1", 0,
        server::http::build_http_router(session::make_upgrade_routes(sessions), config, blocking));
    if (!bound) die("cannot bind the server: " + bound.error().message());
    port_ = bound->port();
    auto [stop, stopped] = korvel::support::async::make_oneshot<std::monostate>();
    stop_.emplace(std::move(stop));
    served_ = asio::co_spawn(executor, bound->serve(std::move(stopped)), asio::use_future);
  }

  LiveServer(const LiveServer&) = delete;
  LiveServer& operator=(const LiveServer&) = delete;

  ~LiveServer() {
    stop_->send(std::monostate{});
    if (served_.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      std::fprintf(stderr, "the server did not stop in time\n");
    }
    work_.reset();
    context_.stop();
    for (auto& thread : threads_) thread.join();
    pool_.join();
  }

  std::uint16_t port() const { return port_; }

 private:
  // Declared first, so that it closes after everything that reaches it has gone.
  korvel::bench::DeckDatabase database_{"press"};
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool pool_{2};
  std::vector<std::thread> threads_;
  std::shared_ptr<const korvel::app_services::AppServices> services_;
  std::uint16_t port_ = 0;
  std::optional<korvel::support::async::OneShotSender<std::monostate>> stop_;
  std::future<std::optional<std::string>> served_;
};

// ---- Devices.

std::string event_frame(std::string_view event, std::string_view payload_json) {
  return fmt::format(R"({{"type":"event","event":{{"event":"{}","payload":{}}}}})", event, payload_json);
}

// A blocking WebSocket client on a connection of its own.
class Socket {
 public:
  Socket(std::uint16_t port, const std::string& target) {
    tcp::socket& socket = ws_.next_layer();
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    socket.set_option(tcp::no_delay(true));
    ws_.handshake("127.0.0.1:" + std::to_string(port), target);
    ws_.text(true);
  }

  void send(const std::string& text) { ws_.write(asio::buffer(text)); }

  // The next text message; nothing once the connection is over.
  std::optional<std::string> read() {
    buffer_.clear();
    beast::error_code ec;
    ws_.read(buffer_, ec);
    if (ec) return std::nullopt;
    return beast::buffers_to_string(buffer_.data());
  }

  void close() {
    beast::error_code ignored;
    ws_.close(websocket::close_code::normal, ignored);
  }

  // Ends the connection under a read blocked on another thread, which then returns nothing; a
  // WebSocket close would read the answer itself, alongside that thread.
  void cut() {
    beast::error_code ignored;
    ws_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
  }

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_{io_};
  beast::flat_buffer buffer_;
};

// The state id of an itemsState message about the pressed item; nothing for any other message.
std::optional<std::int32_t> pushed_state(const std::string& text) {
  const nlohmann::json frame = nlohmann::json::parse(text, nullptr, false);
  if (frame.is_discarded() || !frame.contains("event")) return std::nullopt;
  const nlohmann::json& event = frame["event"];
  if (event.value("event", "") != "itemsState") return std::nullopt;
  const nlohmann::json& payload = event.at("payload");
  if (!payload.is_array() || payload.size() != 1 || payload[0].value("id", 0) != pressed_item) return std::nullopt;
  const nlohmann::json& id = payload[0].at("state").at("id");
  if (!id.is_number_integer()) return std::nullopt;
  return id.get<std::int32_t>();
}

// A registered device: it sent clientRegister and read its clientState.
class Device {
 public:
  Device(std::uint16_t port, int number) : socket_(port, "/ws/client") {
    const std::string payload = nlohmann::json{{"name", fmt::format("Device {}", number)}}.dump();
    socket_.send(event_frame("clientRegister", payload));
    for (;;) {
      std::optional<std::string> text = socket_.read();
      if (!text) die(fmt::format("device {} was not registered", number));
      const nlohmann::json frame = nlohmann::json::parse(*text, nullptr, false);
      if (!frame.is_discarded() && frame.contains("event") && frame["event"].value("event", "") == "clientState") {
        break;
      }
    }
  }

  Socket& socket() { return socket_; }

 private:
  Socket socket_;
};

struct Receipt {
  Clock::time_point at;
  std::int32_t state = 0;
};

// Counts the pushes every listening device has read, so the presser can wait for all of them.
class Arrivals {
 public:
  void arrived() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  // Whether `count` pushes have been read within the limit.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, arrival_limit, [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t count_ = 0;
};

// A device that only watches: its thread reads every message and keeps the time and state of each
// push about the pressed item, in order.
class Listener {
 public:
  Listener(std::uint16_t port, int number, Arrivals& arrivals, std::size_t capacity)
      : device_(port, number), receipts_(capacity) {
    thread_ = std::thread([this, &arrivals] { listen(arrivals); });
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener() {
    device_.socket().cut();
    thread_.join();
  }

  // Only once the arrivals said the push was read.
  const Receipt& receipt(std::size_t index) const { return receipts_.at(index); }

 private:
  void listen(Arrivals& arrivals) {
    for (;;) {
      std::optional<std::string> text = device_.socket().read();
      const Clock::time_point at = Clock::now();
      if (!text) return;
      std::optional<std::int32_t> state = pushed_state(*text);
      if (!state || next_ >= receipts_.size()) continue;
      receipts_[next_++] = Receipt{at, *state};
      arrivals.arrived();
    }
  }

  Device device_;
  std::vector<Receipt> receipts_;
  std::size_t next_ = 0;
  std::thread thread_;
};

// ---- Figures.

struct Spread {
  double p50_us = 0;
  double p99_us = 0;
};

Spread spread_of(std::vector<double> samples_us) {
  if (samples_us.empty()) return {};
  std::sort(samples_us.begin(), samples_us.end());
  const auto at = [&](double q) {
    const auto rank = static_cast<std::size_t>(q * static_cast<double>(samples_us.size()));
    return samples_us[std::min(rank, samples_us.size() - 1)];
  };
  return {at(0.50), at(0.99)};
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct PressRound {
  Spread self;      // until the presser read its own push
  Spread last;      // until the last device read it
  int timed = 0;    // presses timed
  int served = 0;   // presses every device read, with the right state
  bool complete = true;
};

// Presses the item `presses` times (after a warm-up) from `presser`; each press waits until the
// presser and every listener have read its push. `state` is the item's stored state, kept current.
PressRound press_round(int presses, Device& presser, std::vector<std::unique_ptr<Listener>>& listeners,
                       Arrivals& arrivals, std::int32_t& state) {
  PressRound round;
  std::vector<double> self_us;
  std::vector<double> last_us;
  const std::string press = event_frame("press", std::to_string(pressed_item));
  for (int cycle = 0; cycle < warm_up_presses + presses; ++cycle) {
    const std::int32_t expected = state == off_state ? on_state : off_state;
    const Clock::time_point start = Clock::now();
    presser.socket().send(press);
    std::optional<std::int32_t> own;
    Clock::time_point own_at;
    while (!own) {
      std::optional<std::string> text = presser.socket().read();
      own_at = Clock::now();
      if (!text) die("the presser's connection ended");
      own = pushed_state(*text);
    }
    state = *own;
    if (!arrivals.wait_for(static_cast<std::size_t>(cycle + 1) * listeners.size())) {
      round.complete = false;
      break;
    }
    if (cycle < warm_up_presses) continue;
    ++round.timed;
    bool everyone = *own == expected;
    Clock::time_point last_at = own_at;
    for (const auto& listener : listeners) {
      const Receipt& receipt = listener->receipt(static_cast<std::size_t>(cycle));
      everyone = everyone && receipt.state == expected;
      last_at = std::max(last_at, receipt.at);
    }
    if (everyone) ++round.served;
    self_us.push_back(micros(own_at - start));
    last_us.push_back(micros(last_at - start));
  }
  round.self = spread_of(std::move(self_us));
  round.last = spread_of(std::move(last_us));
  return round;
}

// ---- The baseline.

// Echoes every message back on each connection it accepts, one connection at a time.
class EchoServer {
 public:
  EchoServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;
  ~EchoServer() { thread_.join(); }

  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    beast::error_code ec;
    tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    if (ec) return;
    socket.set_option(tcp::no_delay(true), ec);
    websocket::stream<tcp::socket> ws(std::move(socket));
    ws.accept(ec);
    beast::flat_buffer buffer;
    while (!ec) {
      buffer.clear();
      ws.read(buffer, ec);
      if (ec) break;
      ws.text(ws.got_text());
      ws.write(buffer.data(), ec);
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string text = error ? error : "unknown error";
    sqlite3_free(error);
    die(fmt::format("{}: {}", sql, text));
  }
}

struct Baseline {
  Spread echo;
  Spread write;
  Spread both;  // echo and write in one sample, as a press needs both
};

Baseline measure_baseline(const std::filesystem::path& folder, int presses) {
  sqlite3* db = nullptr;
  if (sqlite3_open((folder / "baseline.sqlite").string().c_str(), &db) != SQLITE_OK) die("cannot open the baseline");
  exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
  exec(db, "CREATE TABLE item (id INTEGER PRIMARY KEY, state_id INTEGER); INSERT INTO item VALUES (10, 100);");
  Baseline baseline;
  {
    korvel::bench::Prepared begin(db, "BEGIN");
    korvel::bench::Prepared update(db, "UPDATE item SET state_id = ? WHERE id = 10");
    korvel::bench::Prepared commit(db, "COMMIT");
    EchoServer echo_server;
    Socket echo(echo_server.port(), "/");
    const std::string frame = event_frame("press", std::to_string(pressed_item));

    std::vector<double> echo_us;
    std::vector<double> write_us;
    std::vector<double> both_us;
    for (int i = 0; i < warm_up_presses + presses; ++i) {
      const Clock::time_point start = Clock::now();
      echo.send(frame);
      if (!echo.read()) die("the echo server went away");
      const Clock::time_point echoed = Clock::now();
      sqlite3_step(begin.start());
      sqlite3_stmt* statement = update.start();
      sqlite3_bind_int(statement, 1, i % 2 == 0 ? on_state : off_state);
      if (sqlite3_step(statement) != SQLITE_DONE) die("the baseline update failed");
      if (sqlite3_step(commit.start()) != SQLITE_DONE) die("the baseline commit failed");
      const Clock::time_point written = Clock::now();
      if (i < warm_up_presses) continue;
      echo_us.push_back(micros(echoed - start));
      write_us.push_back(micros(written - echoed));
      both_us.push_back(micros(written - start));
    }
    echo.close();
    baseline = {spread_of(std::move(echo_us)), spread_of(std::move(write_us)), spread_of(std::move(both_us))};
  }
  sqlite3_close(db);
  return baseline;
}

// ---- Report.

void print_spread(const char* label, const Spread& spread) {
  std::printf("  %-44s p50 %9.1f us   p99 %9.1f us\n", label, spread.p50_us, spread.p99_us);
}

double ratio(double candidate, double baseline) { return baseline > 0 ? candidate / baseline : 0; }

void print_round(const char* label, const PressRound& round, const Baseline& baseline, int presses) {
  std::printf("%s\n", label);
  print_spread("until the presser read the push", round.self);
  print_spread("until the last device read the push", round.last);
  std::printf("  presses timed %d of %d, every device served with the new state in %d%s\n", round.timed, presses,
              round.served, round.complete ? "" : " (stopped: a device heard nothing within 5 s)");
  std::printf("  ratio p50 %.2f   ratio p99 %.2f   (against the baseline's p50 and p99)\n",
              ratio(round.last.p50_us, baseline.both.p50_us), ratio(round.last.p99_us, baseline.both.p99_us));
}

// What a run may change: korvel_bench_press_latency [presses [runtime threads]]. The defaults are
// the figures' own: 2,000 presses, and as many runtime threads as the program runs.
struct Settings {
  int presses = default_presses;
  unsigned runtime_threads = std::max(2u, std::thread::hardware_concurrency());
};

Settings settings_from(int argc, char** argv) {
  Settings settings;
  const auto number = [&](int index, auto& out) {
    const std::string_view text(argv[index]);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (error != std::errc() || end != text.data() + text.size() || out < 1) {
      die(fmt::format("usage: {} [presses [runtime threads]]", argv[0]));
    }
  };
  if (argc > 3) die(fmt::format("usage: {} [presses [runtime threads]]", argv[0]));
  if (argc > 1) number(1, settings.presses);
  if (argc > 2) number(2, settings.runtime_threads);
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = settings_from(argc, argv);
  const int presses = settings.presses;
  // Every device's connect and disconnect is an info line, which would bury the figures.
  korvel::support::log::set_console_level(korvel::support::log::Level::warn);
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("korvel-press-baseline-" + korvel::support::new_uuid_v4());
  std::filesystem::create_directories(folder);
  const Baseline baseline = measure_baseline(folder, presses);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);

  PressRound alone;
  PressRound together;
  {
    LiveServer live(settings.runtime_threads);
    std::int32_t state = off_state;
    Arrivals arrivals;
    Device presser(live.port(), 0);
    std::vector<std::unique_ptr<Listener>> listeners;
    alone = press_round(presses, presser, listeners, arrivals, state);

    const auto capacity = static_cast<std::size_t>(warm_up_presses + presses);
    for (int number = 1; number < crowd; ++number) {
      listeners.push_back(std::make_unique<Listener>(live.port(), number, arrivals, capacity));
    }
    together = press_round(presses, presser, listeners, arrivals, state);
    listeners.clear();
    presser.socket().close();
  }

  std::printf("press-to-push latency, %d presses after %d of warm-up, %u runtime threads\n", presses, warm_up_presses,
              settings.runtime_threads);
  std::printf("baseline\n");
  print_spread("WebSocket echo round trip", baseline.echo);
  print_spread("SQLite write transaction", baseline.write);
  print_spread("both, one after the other", baseline.both);
  print_round("1 device", alone, baseline, presses);
  print_round("50 devices", together, baseline, presses);

  const double alone_p50 = ratio(alone.last.p50_us, baseline.both.p50_us);
  const double together_p99 = ratio(together.last.p99_us, baseline.both.p99_us);
  const bool all_served = together.complete && together.served == presses;
  std::printf("target 1 device, p50 ratio at most 3: %s (%.2f)\n", alone_p50 <= 3 ? "met" : "missed", alone_p50);
  std::printf("target 50 devices, every device served: %s\n", all_served ? "met" : "missed");
  std::printf("target 50 devices, p99 ratio at most 10: %s (%.2f)\n", together_p99 <= 10 ? "met" : "missed",
              together_p99);
  return 0;
}
