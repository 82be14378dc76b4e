#pragma once
// The program's server for the benchmarks that drive it from devices: the HTTP server with the
// main router and its WebSocket upgrades, the connection task, and the service container over a
// migrated database in a temporary folder; blocking Beast WebSocket clients for the devices; and
// the percentiles the figures are given in; and the bare Beast server they are measured against.
// Their bodies are compiled once, in live_server.cpp, for every benchmark that uses them.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include "deck_database.hpp"
#include "domain/result.hpp"
#include "support/async/oneshot.hpp"

namespace korvel::app_services {
struct AppServices;
}

namespace boost::beast::websocket {}

namespace korvel::bench::live {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace domain = korvel::domain;
namespace persistence = korvel::persistence;
using asio::awaitable;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using domain::Result;
using korvel::bench::die;

// The deck of the press benchmarks, over the server's profile 1 and its board 1: item 10 with
// states 100 "Off" and 101 "On", which goes to its next state on a press.
inline constexpr const char* pressed_item_deck = R"sql(
  INSERT INTO layout (profile_id, rows, cols) VALUES (1, 3, 5);
  INSERT INTO item (id, board_id, row, col) VALUES (10, 1, 0, 0);
  INSERT INTO state (id, uuid, item_id) VALUES (100, 's100', 10), (101, 's101', 10);
  INSERT INTO title (state_id, title) VALUES (100, 'Off'), (101, 'On');
  INSERT INTO action_list (id) VALUES (1);
  INSERT INTO trigger (action_list_id, item_id, type) VALUES (1, 10, 'press');
  INSERT INTO action (uuid, action_list_id, type, "group", position) VALUES ('a1', 1, 'next-state', 'system', 0);
)sql";

// ---- The program's server.

// The times at which a probed server passed the points of a press, for the stage table of the press
// benchmark: one press at a time, each point stamped by the server thread that passed it (steady
// clock, the same clock the devices read) and read by the presser once its push arrived.
struct PressStamps {
  enum Point : std::size_t {
    counted,       // the press reached its trigger: counting it begins
    count_done,    // the press was counted
    read_begun,    // the compile read runs on its connection
    read_done,
    write_begun,   // the run asks for the item's state write
    write_done,    // committed, the writer let go
    push_begun,    // the announcement reaches the device broadcaster
    push_done,     // the push is queued for every device
    points,
  };
  std::array<std::atomic<std::int64_t>, points> at{};
  // Time spent in counts other than the press's own (the action run's), in nanoseconds.
  std::atomic<std::int64_t> other_counts_ns{0};

  void stamp(Point point) { at[point].store(Clock::now().time_since_epoch().count(), std::memory_order_release); }
  std::int64_t of(Point point) const { return at[point].load(std::memory_order_acquire); }
  void clear() {
    for (auto& point : at) point.store(0, std::memory_order_relaxed);
    other_counts_ns.store(0, std::memory_order_relaxed);
  }
};

// The times at which a server's registrations passed the points that the devices of one batch
// share, for the burst benchmark's stage table: each batch's insert (begun and done, the names it
// stored, the id of its newest client) and each save of the selection (the client it selects,
// placed among the saves and answered to the registration that made it). Stamped under a lock, once
// a batch and once a save, by the server threads that pass them; read once the bursts are over.
class RegistrationStamps {
 public:
  struct Batch {
    Clock::time_point insert_begun;
    Clock::time_point insert_done;
    std::vector<std::string> names;
    std::int64_t newest = -1;  // the newest client stored; -1 when none was
  };
  struct Save {
    std::int64_t client = -1;  // the client selected; -1 for none
    Clock::time_point placed;
    Clock::time_point answered;  // the epoch's start while unanswered
  };

  void inserted(Batch batch) {
    const std::lock_guard lock(mutex_);
    batches_.push_back(std::move(batch));
  }
  std::size_t placed(std::int64_t client, Clock::time_point at) {
    const std::lock_guard lock(mutex_);
    saves_.push_back(Save{client, at, {}});
    return saves_.size() - 1;
  }
  void answered(std::size_t save, Clock::time_point at) {
    const std::lock_guard lock(mutex_);
    saves_[save].answered = at;
  }
  std::vector<Batch> batches() const {
    const std::lock_guard lock(mutex_);
    return batches_;
  }
  std::vector<Save> saves() const {
    const std::lock_guard lock(mutex_);
    return saves_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Batch> batches_;
  std::vector<Save> saves_;
};

class LiveServer {
 public:
  // `deck_sql` seeds the deck (DeckDatabase's profile 1 and board 1 are there already); each item
  // of `first_states` (item id, state id) is then set to that state. With `real_usage`, presses and
  // registrations are counted by the program's usage reporter (which sends nothing, having no
  // collector), not by the tests' quiet port. With `stamps`, the press path's counting, compile
  // read, state write and push are wrapped to stamp the points of a press there (which costs each
  // press a few clock reads and calls): a server for the stage table, not for the ratios. With
  // `registrations`, the client inserts and the selection's saves are wrapped to stamp theirs (a
  // clock read and a lock once a batch of devices, not once a device). Says on stderr how its
  // runtime is laid out.
  LiveServer(unsigned threads, const char* deck_sql, const std::vector<std::pair<std::int32_t, std::int32_t>>& first_states,
             bool real_usage = false, PressStamps* stamps = nullptr, RegistrationStamps* registrations = nullptr);

  LiveServer(const LiveServer&) = delete;
  LiveServer& operator=(const LiveServer&) = delete;

  ~LiveServer();

  std::uint16_t port() const { return port_; }
  // The runtime the server runs on (its first context, when it runs one per thread), its blocking
  // pool, and the folder it serves ("client" in it).
  asio::any_io_executor executor() { return contexts_.front()->get_executor(); }
  asio::any_io_executor blocking() { return pool_.get_executor(); }
  const std::filesystem::path& folder() const { return database_.folder; }
  // The service container the server runs on, and the database under it.
  const std::shared_ptr<const korvel::app_services::AppServices>& services() const { return services_; }
  persistence::DbHandles& database() { return *database_.handles; }

 private:
  // Declared first, so that it closes after everything that reaches it has gone.
  // With the program's pool of read connections.
  korvel::bench::DeckDatabase database_{"press", persistence::PoolOptions{}};
  // One context per runtime thread, each run by that thread only, the accepted connections spread
  // over them in turn and everything else on the first, as the program runs; or, with
  // KORVEL_BENCH_RUNTIME=shared, one context run by every runtime thread.
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  // As many blocking threads as the program has: every device's clientState is read on them.
  asio::thread_pool pool_{4};
  std::vector<std::thread> threads_;
  std::shared_ptr<const korvel::app_services::AppServices> services_;
  std::uint16_t port_ = 0;
  std::optional<korvel::support::async::OneShotSender<std::monostate>> stop_;
  std::future<std::optional<std::string>> served_;
};

// ---- The bare server: a Beast WebSocket server on as many threads, with nothing of the program.
// On a JSON text from a socket (a device's press) it runs `on_press`, one press at a time, and
// writes the text that gives to every connected socket, each on its own strand and in order; any
// other text is echoed back to its sender.

// How the bare server's threads share the work: one context run by every thread, or the program's
// own layout, one context per thread with each connection owned by one of them (dealt in turn by
// the acceptor on the first). Which is faster depends on the load, so the benchmarks measure both
// and take the faster as the floor.
enum class BareLayout { shared, per_thread };

const char* layout_name(BareLayout layout);

class BareServer {
 public:
  using OnPress = std::function<std::shared_ptr<const std::string>()>;

  BareServer(unsigned threads, OnPress on_press, BareLayout layout);
  BareServer(const BareServer&) = delete;
  BareServer& operator=(const BareServer&) = delete;
  ~BareServer();

  std::uint16_t port() const { return port_; }

  // A client's handshake completes a moment before its socket joins the fan-out list.
  void wait_for_peers(std::size_t count);

 private:
  struct Peer;

  static void write_next(std::shared_ptr<Peer> peer);
  static awaitable<void> accept_loop(BareServer* self);
  static awaitable<void> serve(BareServer* self, std::shared_ptr<Peer> peer);
  void press();

  OnPress on_press_;
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  tcp::acceptor acceptor_;
  std::size_t next_context_ = 0;  // the accept loop's only
  std::uint16_t port_ = 0;
  std::vector<std::thread> threads_;
  // Guards the peers and makes the presses take turns.
  std::mutex mutex_;
  std::vector<std::shared_ptr<Peer>> peers_;
};

// ---- Devices.

std::string event_frame(std::string_view event, std::string_view payload_json);

// A blocking WebSocket client on a connection of its own.
class Socket {
 public:
  Socket(std::uint16_t port, const std::string& target);
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  void send(const std::string& text);

  // The next text message; nothing once the connection is over.
  std::optional<std::string> read();

  void close();

  // Ends the connection under a read blocked on another thread, which then returns nothing; a
  // WebSocket close would read the answer itself, alongside that thread.
  void cut();

 private:
  // Its context, stream and read buffer.
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

// A registered device: it sent clientRegister and read its clientState.
class Device {
 public:
  Device(std::uint16_t port, int number);

  Socket& socket() { return socket_; }

 private:
  Socket socket_;
};

// ---- Figures.

struct Spread {
  double p50_us = 0;
  double p99_us = 0;
};

Spread spread_of(std::vector<double> samples_us);
// The mean of the samples; 0 for none.
double mean_of(const std::vector<double>& samples);

inline double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// What a run may change: <benchmark> [presses [runtime threads]]. By default `default_presses`, and
// as many runtime threads as the program runs.
struct Settings {
  int presses = 0;
  unsigned runtime_threads = std::max(2u, std::thread::hardware_concurrency());
};

Settings settings_from(int argc, char** argv, int default_presses);

}  // namespace korvel::bench::live
