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

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "live_server.hpp"
#include "prepared.hpp"
#include "support/log/log.hpp"
#include "support/uuid.hpp"

namespace {

using namespace korvel::bench::live;

constexpr int default_presses = 2000;
constexpr int warm_up_presses = 100;
constexpr int crowd = 50;
constexpr std::int32_t pressed_item = 10;
constexpr std::int32_t off_state = 100;
constexpr std::int32_t on_state = 101;
// A device that has not heard of a press by then never will: the round stops there.
constexpr auto arrival_limit = std::chrono::seconds(5);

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

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = settings_from(argc, argv, default_presses);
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
    LiveServer live(settings.runtime_threads, deck_sql, {{pressed_item, off_state}});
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
