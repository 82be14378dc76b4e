// Press-to-push latency: a device presses an item whose action is next-state, and the clock runs
// until the pressing device, and with it every other connected device, has read the itemsState that
// carries the item's new state. Everything on the server side is the program's own: the HTTP server
// with the main router and its WebSocket upgrades, the connection task, and the service container
// over a migrated database in a temporary folder. Devices are Beast WebSocket clients on loopback,
// each reading on a thread of its own and stamping the time a message arrived before looking at it.
//
// Presses and registrations are counted by the program's own usage reporter.
//
// The baseline, measured in the same run, is what a press cannot do without: a bare Beast server on
// as many threads that, on a device's press, runs one bare SQLite write transaction (BEGIN; UPDATE
// of one row; COMMIT, on a WAL database with synchronous NORMAL) and then writes an itemsState text
// of the same size to every socket connected to it. With one device that is one WebSocket round
// trip plus one write; with 50, the same write and a fan-out of the push to 50 sockets. The bare
// server runs twice, in either layout of its threads (one context on every thread, and the
// program's own: one per thread, each connection owned by one), and each figure is divided by the
// faster of the two. Besides, as information, the blocking floor: one thread that reads the press
// from its one socket, runs the same transaction and writes the push back, with no event loop.
//
// Every server runs at once, and the presses go round them in blocks, so that a change of the
// machine's load falls on every side. The figures are p50 and p99 over the presses. A benchmark
// never fails a build: a target that is missed is printed.
#include <sqlite3.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <nlohmann/json.hpp>

#include "live_server.hpp"
#include "prepared.hpp"
#include "ratio.hpp"
#include "thread_costs.hpp"
#include "support/log/log.hpp"
#include "support/uuid.hpp"

namespace {

using namespace korvel::bench::live;

constexpr int default_presses = 2000;
constexpr int warm_up_presses = 100;
// The presses of each side run in this many blocks, the sides taking turns.
constexpr int blocks = 10;
constexpr int crowd = 50;
constexpr std::int32_t pressed_item = 10;
constexpr std::int32_t off_state = 100;
constexpr std::int32_t on_state = 101;
// A device that has not heard of a press by then never will: the round stops there.
constexpr auto arrival_limit = std::chrono::seconds(5);

// ---- The program's server over pressed_item_deck (item 10: states 100 and 101, press: next-state).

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

// A socket of the bare server: nothing to register.
class BarePeer {
 public:
  BarePeer(std::uint16_t port, int) : socket_(port, "/") {}
  Socket& socket() { return socket_; }

 private:
  Socket socket_;
};

// A device that only watches: its thread reads every message and keeps the time and state of each
// push about the pressed item, in order. `Peer` is a Device of the program or a BarePeer.
template <class Peer>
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

  Peer device_;
  std::vector<Receipt> receipts_;
  std::size_t next_ = 0;
  std::thread thread_;
};

// The samples of one side so far.
struct PressRound {
  std::vector<double> self_us;  // until the presser read its own push
  std::vector<double> last_us;  // until the last device read it
  int timed = 0;                // presses timed
  int served = 0;               // presses every device read, with the right state
  bool complete = true;
  // What the side's server threads spent over the timed presses.
  korvel::bench::ThreadCost spent;
  Spread self() const { return spread_of(self_us); }
  Spread last() const { return spread_of(last_us); }
};

// One side: the presser and the listeners on one server, and how far their presses got.
template <class Peer>
struct Side {
  Side(std::uint16_t port, std::int32_t first_state, const korvel::bench::ThreadCosts& costs)
      : port(port), presser(port, 0), state(first_state), costs(costs) {}
  void listen(int count, std::size_t capacity) {
    first_listened = cycle;
    for (int number = 1; number <= count; ++number) {
      listeners.push_back(std::make_unique<Listener<Peer>>(port, number, arrivals, capacity));
    }
  }
  std::uint16_t port;
  Peer presser;
  Arrivals arrivals;
  std::vector<std::unique_ptr<Listener<Peer>>> listeners;
  std::int32_t state;
  const korvel::bench::ThreadCosts& costs;  // of the side's server threads
  int cycle = 0;           // presses made, warm-up included
  int first_listened = 0;  // the press the listeners heard first
};

// Presses the item `presses` times on `side` (the first `warm_up` of them untimed); each press waits
// until the presser and every listener have read its push. The side's state is kept current.
template <class Peer>
void press_block(int presses, int warm_up, Side<Peer>& side, PressRound& round) {
  if (!round.complete) return;
  Peer& presser = side.presser;
  auto& listeners = side.listeners;
  Arrivals& arrivals = side.arrivals;
  std::int32_t& state = side.state;
  const std::string press = event_frame("press", std::to_string(pressed_item));
  korvel::bench::ThreadCost before;
  const auto count_spent = [&] { round.spent += side.costs.now().since(before); };
  for (int i = 0; i < warm_up + presses; ++i) {
    if (i == warm_up) before = side.costs.now();
    const int cycle = side.cycle++;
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
    if (!arrivals.wait_for(static_cast<std::size_t>(cycle + 1 - side.first_listened) * listeners.size())) {
      round.complete = false;
      if (i >= warm_up) count_spent();
      return;
    }
    if (i < warm_up) continue;
    ++round.timed;
    bool everyone = *own == expected;
    Clock::time_point last_at = own_at;
    for (const auto& listener : listeners) {
      const Receipt& receipt = listener->receipt(static_cast<std::size_t>(cycle - side.first_listened));
      everyone = everyone && receipt.state == expected;
      last_at = std::max(last_at, receipt.at);
    }
    if (everyone) ++round.served;
    round.self_us.push_back(micros(own_at - start));
    round.last_us.push_back(micros(last_at - start));
  }
  count_spent();
}

// ---- The baseline: a bare server that, on a device's press, writes the new state in one bare
// SQLite transaction and then the push to every connected socket.

void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string text = error ? error : "unknown error";
    sqlite3_free(error);
    die(fmt::format("{}: {}", sql, text));
  }
}

// The program's itemsState text for the pressed item in `state`, byte for byte in size.
std::string push_text(std::int32_t state) {
  return fmt::format(
      R"({{"type":"event","event":{{"event":"itemsState","payload":[{{"boardId":1,"col":0,"id":10,"row":0,)"
      R"("state":{{"color":null,"icon":null,"id":{},"title":{{"align":null,"color":null,"font":null,"size":null,)"
      R"("value":"{}"}}}}}}]}}}})",
      state, state == on_state ? "On" : "Off");
}

// The baseline's write: one bare transaction on a WAL database with synchronous NORMAL, then the
// push of the new state. The bare server runs one press at a time.
class BaselineWrite {
 public:
  BaselineWrite(const std::filesystem::path& folder, std::string_view name) {
    const std::filesystem::path file = folder / fmt::format("{}.sqlite", name);
    if (sqlite3_open(file.string().c_str(), &db_) != SQLITE_OK) die("cannot open the baseline");
    exec(db_, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
    exec(db_, "CREATE TABLE item (id INTEGER PRIMARY KEY, state_id INTEGER); INSERT INTO item VALUES (10, 100);");
    begin_.emplace(db_, "BEGIN");
    update_.emplace(db_, "UPDATE item SET state_id = ? WHERE id = 10");
    commit_.emplace(db_, "COMMIT");
  }
  BaselineWrite(const BaselineWrite&) = delete;
  BaselineWrite& operator=(const BaselineWrite&) = delete;
  ~BaselineWrite() {
    begin_.reset();
    update_.reset();
    commit_.reset();
    sqlite3_close(db_);
  }

  std::shared_ptr<const std::string> press() {
    state_ = state_ == off_state ? on_state : off_state;
    sqlite3_step(begin_->start());
    sqlite3_stmt* statement = update_->start();
    sqlite3_bind_int(statement, 1, state_);
    if (sqlite3_step(statement) != SQLITE_DONE) die("the baseline update failed");
    if (sqlite3_step(commit_->start()) != SQLITE_DONE) die("the baseline commit failed");
    return std::make_shared<const std::string>(push_text(state_));
  }

 private:
  sqlite3* db_ = nullptr;
  std::optional<korvel::bench::Prepared> begin_, update_, commit_;
  std::int32_t state_ = off_state;
};

// The blocking floor: a thread that accepts one WebSocket and, for every text it reads, runs the
// baseline's write and writes the push back on the same socket.
class BlockingFloor {
 public:
  explicit BlockingFloor(const std::filesystem::path& folder)
      : write_(folder, "floor"), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }
  BlockingFloor(const BlockingFloor&) = delete;
  BlockingFloor& operator=(const BlockingFloor&) = delete;
  // Once its client has gone.
  ~BlockingFloor() { thread_.join(); }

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
    if (ec) return;
    ws.text(true);
    beast::flat_buffer buffer;
    for (;;) {
      buffer.clear();
      ws.read(buffer, ec);
      if (ec) return;
      const std::shared_ptr<const std::string> push = write_.press();
      ws.write(asio::buffer(*push), ec);
      if (ec) return;
    }
  }

  BaselineWrite write_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// The round trips of the blocking floor, `presses` of them after `warm_up` untimed.
void floor_block(int presses, int warm_up, Socket& socket, std::vector<double>& samples) {
  const std::string press = event_frame("press", std::to_string(pressed_item));
  for (int i = 0; i < warm_up + presses; ++i) {
    const Clock::time_point start = Clock::now();
    socket.send(press);
    if (!socket.read()) die("the blocking floor's connection ended");
    if (i >= warm_up) samples.push_back(micros(Clock::now() - start));
  }
}

// ---- The stage table: a press on a probed program server (live_server.hpp's PressStamps), split at
// the points its probes stamp, beside a press on a bare server (one context per thread) split at its
// write.

struct Stage {
  const char* what;
  PressStamps::Point from;  // `points` for the device's send
  PressStamps::Point to;    // `points` for the presser's read
};

constexpr std::array stages{
    Stage{"device's send to its trigger (wire in, frame read, dispatch, services' locks)", PressStamps::points,
          PressStamps::counted},
    Stage{"press counted for the usage report", PressStamps::counted, PressStamps::count_done},
    Stage{"counted to the compile read", PressStamps::count_done, PressStamps::read_begun},
    Stage{"compile read of the trigger's actions (on the thread's connection)", PressStamps::read_begun,
          PressStamps::read_done},
    Stage{"compiled to the state write (run started, its step counted)", PressStamps::read_done,
          PressStamps::write_begun},
    Stage{"state write (writer's lock, one transaction to its commit)", PressStamps::write_begun,
          PressStamps::write_done},
    Stage{"committed to the push (announcement order)", PressStamps::write_done, PressStamps::push_begun},
    Stage{"push built and queued for every device", PressStamps::push_begun, PressStamps::push_done},
    Stage{"queued to the presser's read (connection writer, wire out)", PressStamps::push_done, PressStamps::points},
};

// The bare server's press split the same way: stamped as its write begins and ends.
struct BareStamps {
  std::atomic<std::int64_t> begun{0};
  std::atomic<std::int64_t> done{0};
};

struct StageRound {
  std::array<std::vector<double>, stages.size()> us;
  std::vector<double> whole_us;
  std::vector<double> other_counts_us;  // the run's own count of its step, inside its stage
  std::array<std::vector<double>, 4> bare_us;  // send to write, write, write to read, whole
  bool complete = true;
};

// One press of `presser` on its server, until it read a push about the pressed item: its start and
// the moment it read it.
std::pair<Clock::time_point, Clock::time_point> timed_press(Socket& presser, const std::string& press) {
  const Clock::time_point start = Clock::now();
  presser.send(press);
  for (;;) {
    std::optional<std::string> text = presser.read();
    const Clock::time_point at = Clock::now();
    if (!text) die("a stage round's presser lost its connection");
    if (pushed_state(*text)) return {start, at};
  }
}

Clock::time_point stamped_at(const std::atomic<std::int64_t>& stamp) {
  return Clock::time_point(Clock::duration(stamp.load(std::memory_order_acquire)));
}

// `presses` presses on the probed server (after `warm_up` untimed), each split into its stages; and
// as many on the stamped bare server, split at its write.
void stage_block(int presses, int warm_up, Socket& presser, PressStamps& stamps, Socket& bare_presser,
                 BareStamps& bare, StageRound& round) {
  if (!round.complete) return;
  const std::string press = event_frame("press", std::to_string(pressed_item));
  for (int i = 0; i < warm_up + presses; ++i) {
    stamps.clear();
    const auto [start, own_at] = timed_press(presser, press);
    const auto [bare_start, bare_at] = timed_press(bare_presser, press);
    if (i < warm_up) continue;
    bool stamped = true;
    for (std::size_t p = 0; p < PressStamps::points; ++p) stamped = stamped && stamps.of(static_cast<PressStamps::Point>(p)) != 0;
    if (!stamped) {
      std::printf("  a probed press passed a point unstamped: the stage table is left out\n");
      round.complete = false;
      return;
    }
    const auto at = [&](PressStamps::Point point, Clock::time_point outside) {
      return point == PressStamps::points ? outside : Clock::time_point(Clock::duration(stamps.of(point)));
    };
    for (std::size_t k = 0; k < stages.size(); ++k) {
      round.us[k].push_back(micros(at(stages[k].to, own_at) - at(stages[k].from, start)));
    }
    round.whole_us.push_back(micros(own_at - start));
    round.other_counts_us.push_back(static_cast<double>(stamps.other_counts_ns.load()) / 1000.0);
    const Clock::time_point begun = stamped_at(bare.begun);
    const Clock::time_point done = stamped_at(bare.done);
    round.bare_us[0].push_back(micros(begun - bare_start));
    round.bare_us[1].push_back(micros(done - begun));
    round.bare_us[2].push_back(micros(bare_at - done));
    round.bare_us[3].push_back(micros(bare_at - bare_start));
  }
}

void print_stages(const StageRound& round, double load) {
  std::printf("press stages, 1 device, on a probed program server (its probes cost each press a few clock reads\n"
              "and calls; the ratios above are the unprobed server's), %zu presses, load average %.2f\n",
              round.whole_us.size(), load);
  if (!round.complete || round.whole_us.empty()) {
    std::printf("  not measured\n");
    return;
  }
  std::printf("  %-84s %9s %9s\n", "stage", "p50 us", "mean us");
  for (std::size_t k = 0; k < stages.size(); ++k) {
    std::printf("  %-84s %9.2f %9.2f\n", stages[k].what, spread_of(round.us[k]).p50_us, mean_of(round.us[k]));
  }
  std::printf("  %-84s %9.2f %9.2f\n", "whole press", spread_of(round.whole_us).p50_us, mean_of(round.whole_us));
  std::printf("  %-84s %9.2f %9.2f\n", "  of which the run's count of its step", spread_of(round.other_counts_us).p50_us,
              mean_of(round.other_counts_us));
  constexpr std::array<const char*, 4> bare_stages{
      "bare server: device's send to its write (wire in)", "bare server: its write transaction",
      "bare server: written to the presser's read (wire out)", "bare server: whole press"};
  for (std::size_t k = 0; k < bare_stages.size(); ++k) {
    std::printf("  %-84s %9.2f %9.2f\n", bare_stages[k], spread_of(round.bare_us[k]).p50_us, mean_of(round.bare_us[k]));
  }
}

// ---- Report.

void print_spread(const char* label, const Spread& spread) {
  std::printf("  %-78s p50 %9.1f us   p99 %9.1f us\n", label, spread.p50_us, spread.p99_us);
}

// Not measured (negative) when either side has no figure: a verdict then says missed, not met.
double ratio(double candidate, double baseline) { return candidate > 0 && baseline > 0 ? candidate / baseline : -1; }

// Context switches and instructions of a side's server threads per timed press.
void print_spent(const char* label, const PressRound& round, const korvel::bench::ThreadCosts& costs) {
  const double timed = std::max(1, round.timed);
  std::printf("  %-70s %6.2f context switches (%.2f voluntary)", label,
              static_cast<double>(round.spent.switches()) / timed, static_cast<double>(round.spent.voluntary) / timed);
  if (costs.instructions_unavailable().empty()) {
    std::printf(", %9.0f instructions\n", static_cast<double>(round.spent.instructions) / timed);
  } else {
    std::printf(" (instructions not counted: %s)\n", costs.instructions_unavailable().c_str());
  }
}

// One layout of the bare server: its figures and what its threads spent.
struct BareRound {
  BareLayout layout;
  const PressRound* round;
  const korvel::bench::ThreadCosts* costs;
};

// The fair floor of one figure: the faster of the bare layouts whose round was complete; 0 when none
// was.
double fastest(const std::vector<BareRound>& bare, double (*figure)(const PressRound&)) {
  double best = 0;
  for (const BareRound& b : bare) {
    const double value = b.round->complete ? figure(*b.round) : 0;
    if (value > 0 && (best == 0 || value < best)) best = value;
  }
  return best;
}

double last_p50(const PressRound& round) { return round.last().p50_us; }
double last_p99(const PressRound& round) { return round.last().p99_us; }

void print_round(const char* label, const PressRound& round, const std::vector<BareRound>& bare, int presses,
                 const korvel::bench::ThreadCosts& program_costs) {
  std::printf("%s\n", label);
  for (const BareRound& b : bare) {
    const std::string name = fmt::format("bare server ({})", layout_name(b.layout));
    print_spread(fmt::format("{}: until the presser read the push", name).c_str(), b.round->self());
    print_spread(fmt::format("{}: until the last device read it", name).c_str(), b.round->last());
    if (!b.round->complete) std::printf("  %s: the round stopped: a device heard nothing within 5 s\n", name.c_str());
  }
  print_spread("program: until the presser read the push", round.self());
  print_spread("program: until the last device read it", round.last());
  std::printf("  presses timed %d of %d, every device served with the new state in %d%s\n", round.timed, presses,
              round.served, round.complete ? "" : " (stopped: a device heard nothing within 5 s)");
  for (const BareRound& b : bare) {
    print_spent(fmt::format("bare server's threads ({}), per press:", layout_name(b.layout)).c_str(), *b.round,
                *b.costs);
  }
  print_spent("program's threads, per press:", round, program_costs);
  std::printf("  ratio p50 %.2f   ratio p99 %.2f   (against the faster bare layout's p50 and p99)\n",
              ratio(round.last().p50_us, fastest(bare, last_p50)), ratio(round.last().p99_us, fastest(bare, last_p99)));
}

// Each side's presses (`side(per_block, warm_up)`), the sides going round block by block: which
// goes first moves on by one every block.
void interleaved(int presses, const std::vector<std::function<void(int, int)>>& sides) {
  const int per_block = std::max(1, presses / blocks);
  for (int block = 0; block < blocks; ++block) {
    const int warm_up = block == 0 ? warm_up_presses : 0;
    for (std::size_t k = 0; k < sides.size(); ++k) sides[(static_cast<std::size_t>(block) + k) % sides.size()](per_block, warm_up);
  }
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

  constexpr std::array layouts{BareLayout::shared, BareLayout::per_thread};
  PressRound alone;
  PressRound together;
  std::array<PressRound, layouts.size()> bare_alone;
  std::array<PressRound, layouts.size()> bare_together;
  std::vector<double> floor_samples;
  PressStamps stamps;
  StageRound stage_round;
  const double load_before = korvel::bench::load_average();
  std::optional<korvel::bench::ThreadCosts> program_costs;
  std::vector<std::unique_ptr<korvel::bench::ThreadCosts>> bare_costs;
  {
    std::vector<std::unique_ptr<BaselineWrite>> baselines;
    std::vector<std::unique_ptr<BareServer>> bare_servers;
    // Each server's threads are the ones that appear while it is built.
    for (const BareLayout layout : layouts) {
      baselines.push_back(std::make_unique<BaselineWrite>(folder, fmt::format("baseline-{}", bare_servers.size())));
      const std::vector<pid_t> before = korvel::bench::own_threads();
      bare_servers.push_back(std::make_unique<BareServer>(
          settings.runtime_threads, [write = baselines.back().get()] { return write->press(); }, layout));
      bare_costs.push_back(std::make_unique<korvel::bench::ThreadCosts>(
          korvel::bench::threads_since(before, korvel::bench::own_threads())));
    }
    const std::vector<pid_t> with_bare = korvel::bench::own_threads();
    LiveServer live(settings.runtime_threads, pressed_item_deck, {{pressed_item, off_state}}, true);
    program_costs.emplace(korvel::bench::threads_since(with_bare, korvel::bench::own_threads()));
    LiveServer probed(settings.runtime_threads, pressed_item_deck, {{pressed_item, off_state}}, true, &stamps);
    BaselineWrite stage_write(folder, "stages");
    BareStamps bare_stamps;
    BareServer stamped_bare(
        settings.runtime_threads,
        [&] {
          bare_stamps.begun.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
          auto push = stage_write.press();
          bare_stamps.done.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
          return push;
        },
        BareLayout::per_thread);
    Device probed_presser(probed.port(), 0);
    BarePeer stamped_bare_presser(stamped_bare.port(), 0);
    Side<Device> program(live.port(), off_state, *program_costs);
    std::vector<std::unique_ptr<Side<BarePeer>>> bare;
    for (std::size_t i = 0; i < layouts.size(); ++i) {
      bare.push_back(std::make_unique<Side<BarePeer>>(bare_servers[i]->port(), off_state, *bare_costs[i]));
    }
    BlockingFloor floor(folder);
    {
      Socket floor_socket(floor.port(), "/");
      std::vector<std::function<void(int, int)>> sides{
          [&](int n, int warm_up) { press_block(n, warm_up, program, alone); },
          [&](int n, int warm_up) { floor_block(n, warm_up, floor_socket, floor_samples); },
          [&](int n, int warm_up) {
            stage_block(n, warm_up, probed_presser.socket(), stamps, stamped_bare_presser.socket(), bare_stamps,
                        stage_round);
          }};
      for (std::size_t i = 0; i < layouts.size(); ++i) {
        sides.emplace_back([&, i](int n, int warm_up) { press_block(n, warm_up, *bare[i], bare_alone[i]); });
      }
      interleaved(presses, sides);
      floor_socket.close();
      probed_presser.socket().close();
      stamped_bare_presser.socket().close();
    }

    const auto capacity = static_cast<std::size_t>(warm_up_presses + presses);
    program.listen(crowd - 1, capacity);
    for (std::size_t i = 0; i < layouts.size(); ++i) {
      bare[i]->listen(crowd - 1, capacity);
      // A bare socket's handshake ends before the server counts it in: a press before that misses it.
      bare_servers[i]->wait_for_peers(crowd);
    }
    std::vector<std::function<void(int, int)>> sides{
        [&](int n, int warm_up) { press_block(n, warm_up, program, together); }};
    for (std::size_t i = 0; i < layouts.size(); ++i) {
      sides.emplace_back([&, i](int n, int warm_up) { press_block(n, warm_up, *bare[i], bare_together[i]); });
    }
    interleaved(presses, sides);
    program.listeners.clear();
    program.presser.socket().close();
    for (auto& side : bare) {
      side->listeners.clear();
      side->presser.socket().close();
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);

  const int timed = std::max(1, presses / blocks) * blocks;
  const double load_after = korvel::bench::load_average();
  std::printf("press-to-push latency, %d presses a side after %d of warm-up, in %d blocks a side, %u runtime threads\n",
              timed, warm_up_presses, blocks, settings.runtime_threads);
  std::printf("load average %.2f at the start, %.2f at the end; threads counted: program %zu, bare servers %zu and %zu\n",
              load_before, load_after, program_costs->threads(), bare_costs[0]->threads(), bare_costs[1]->threads());
  std::vector<BareRound> alone_bare;
  std::vector<BareRound> together_bare;
  for (std::size_t i = 0; i < layouts.size(); ++i) {
    alone_bare.push_back({layouts[i], &bare_alone[i], bare_costs[i].get()});
    together_bare.push_back({layouts[i], &bare_together[i], bare_costs[i].get()});
  }
  print_round("1 device", alone, alone_bare, timed, *program_costs);
  const Spread floor_spread = spread_of(floor_samples);
  print_spread("blocking floor: WebSocket round trip, one write", floor_spread);
  print_round("50 devices", together, together_bare, timed, *program_costs);
  print_stages(stage_round, std::max(load_before, load_after));

  const double alone_p50 = ratio(alone.last().p50_us, fastest(alone_bare, last_p50));
  const double together_p99 = ratio(together.last().p99_us, fastest(together_bare, last_p99));
  const bool all_served = together.complete && together.served == timed;
  // The target holds on a quiet machine; the label says how quiet this one was.
  const std::string alone_label = fmt::format("press, 1 device, p50 ratio (quiet machine; load average {:.2f})",
                                              std::max(load_before, load_after));
  korvel::bench::verdict(alone_label, alone_p50, korvel::bench::at_most(1.5));
  korvel::bench::verdict("press, 50 devices, every device served", all_served ? 1 : 0, korvel::bench::at_least(1));
  korvel::bench::verdict("press, 50 devices, p99 ratio", together_p99, korvel::bench::at_most(1.5));
  korvel::bench::verdict("press, 1 device, blocking floor p50 us", floor_spread.p50_us > 0 ? floor_spread.p50_us : -1,
                         korvel::bench::no_target());
  korvel::bench::verdict("press, 1 device, p50 against the blocking floor",
                         ratio(alone.last().p50_us, floor_spread.p50_us), korvel::bench::no_target());
  return 0;
}
