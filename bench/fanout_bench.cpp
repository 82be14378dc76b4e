// Many devices at once, against a bare Beast server measured in the same run.
//
//   - Fan-out: 200 devices connected, one presses an item whose action is next-state; the clock
//     runs until the last of the 200 has read the itemsState with the new state (p50 and p99 over
//     500 presses). The baseline is a bare Beast WebSocket server on as many threads that, on a
//     message from one socket, writes the same text to its 200 connected sockets. Target: ratio at
//     most 2. Then 20 of the 200 press each their own item at the same moment: for every press, the
//     time until the last device has read its push (p99 reported).
//   - Burst registration: 200 devices, connected, send clientRegister at the same moment; each
//     device's time from its register to its clientState (p99). The baseline is 200 WebSocket
//     handshakes with one echo each, at the same moment, on the bare server. Target: ratio at most 3.
//
// Every device is a blocking Beast client on a thread of its own that stamps the time a message
// arrived before looking at it. A benchmark never fails a build: a missed target is printed.
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/stream_traits.hpp>

#include "live_server.hpp"
#include "support/log/log.hpp"

namespace {

using namespace korvel::bench::live;

constexpr int device_count = 200;
constexpr int pressers_at_once = 20;
constexpr int default_presses = 500;
constexpr int warm_up_presses = 50;
// Both sides burst as many times. A p99 over few samples is decided by the last few of 200 client
// threads woken at once, which the scheduler alone can hold back by a time slice; more rounds give
// more samples on either side, so the figure follows the servers rather than one unlucky wake-up.
constexpr int burst_rounds = 10;
constexpr auto round_limit = std::chrono::seconds(10);
constexpr std::int32_t first_item = 10;

// Items 10..29 on board 1 (a 5 x 5 layout), each with states 1000 + 2i and 1001 + 2i and a
// next-state press.
std::string deck_sql() {
  std::string sql = "INSERT INTO layout (profile_id, rows, cols) VALUES (1, 5, 5);\n";
  for (int i = 0; i < pressers_at_once; ++i) {
    const int item = first_item + i;
    const int off = 1000 + 2 * i;
    sql += fmt::format(
        "INSERT INTO item (id, board_id, row, col) VALUES ({0}, 1, {1}, {2});\n"
        "INSERT INTO state (id, uuid, item_id) VALUES ({3}, 's{3}', {0}), ({4}, 's{4}', {0});\n"
        "INSERT INTO title (state_id, title) VALUES ({3}, 'Off'), ({4}, 'On');\n"
        "INSERT INTO action_list (id) VALUES ({0});\n"
        "INSERT INTO trigger (action_list_id, item_id, type) VALUES ({0}, {0}, 'press');\n"
        "INSERT INTO action (uuid, action_list_id, type, \"group\", position) VALUES ('a{0}', {0}, 'next-state', "
        "'system', 0);\n",
        item, i / 5, i % 5, off, off + 1);
  }
  return sql;
}

std::vector<std::pair<std::int32_t, std::int32_t>> first_states() {
  std::vector<std::pair<std::int32_t, std::int32_t>> out;
  for (int i = 0; i < pressers_at_once; ++i) out.emplace_back(first_item + i, 1000 + 2 * i);
  return out;
}

// The item an itemsState push is about; nothing for any other message.
std::optional<std::int32_t> pushed_item(const std::string& text) {
  const nlohmann::json frame = nlohmann::json::parse(text, nullptr, false);
  if (frame.is_discarded() || !frame.contains("event")) return std::nullopt;
  const nlohmann::json& event = frame["event"];
  if (event.value("event", "") != "itemsState") return std::nullopt;
  const nlohmann::json& payload = event.at("payload");
  if (!payload.is_array() || payload.size() != 1) return std::nullopt;
  return payload[0].value("id", 0);
}

// ---- The bare server: on a JSON text (a device's press) it writes `push` to every connected socket;
// any other text is echoed back to its sender.

class BareServer {
 public:
  BareServer(unsigned threads, std::string push)
      : push_(std::make_shared<const std::string>(std::move(push))),
        work_(context_.get_executor()),
        acceptor_(context_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    acceptor_.listen(1024);
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(context_, accept_loop(this), asio::detached);
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { context_.run(); });
  }
  BareServer(const BareServer&) = delete;
  BareServer& operator=(const BareServer&) = delete;
  ~BareServer() {
    asio::post(context_, [this] {
      beast::error_code ignored;
      acceptor_.close(ignored);
      std::lock_guard lock(mutex_);
      for (auto& peer : peers_) beast::get_lowest_layer(peer->ws).close(ignored);
    });
    work_.reset();
    for (auto& thread : threads_) thread.join();
  }

  std::uint16_t port() const { return port_; }

  // A client's handshake completes a moment before its socket joins the fan-out list.
  void wait_for_peers(std::size_t count) {
    const auto until = Clock::now() + round_limit;
    while (Clock::now() < until) {
      {
        std::lock_guard lock(mutex_);
        if (peers_.size() >= count) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    die("the bare server's devices did not all connect");
  }

 private:
  struct Peer {
    explicit Peer(tcp::socket socket) : ws(std::move(socket)) {}
    websocket::stream<tcp::socket> ws;
    // On the peer's strand: one write at a time, the rest counted (every push is the same text).
    bool writing = false;
    int waiting = 0;
  };

  static void write_push(std::shared_ptr<Peer> peer, std::shared_ptr<const std::string> push) {
    peer->writing = true;
    peer->ws.text(true);
    peer->ws.async_write(asio::buffer(*push), [peer, push](beast::error_code ec, std::size_t) {
      peer->writing = false;
      if (ec || peer->waiting == 0) return;
      --peer->waiting;
      write_push(peer, push);
    });
  }

  static awaitable<void> accept_loop(BareServer* self) {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket = co_await self->acceptor_.async_accept(asio::make_strand(self->context_),
                                                                  asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      socket.set_option(tcp::no_delay(true), ec);
      auto peer = std::make_shared<Peer>(std::move(socket));
      asio::co_spawn(peer->ws.get_executor(), serve(self, peer), asio::detached);
    }
  }

  static awaitable<void> serve(BareServer* self, std::shared_ptr<Peer> peer) {
    beast::error_code ec;
    co_await peer->ws.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    {
      std::lock_guard lock(self->mutex_);
      self->peers_.push_back(peer);
    }
    beast::flat_buffer buffer;
    for (;;) {
      buffer.clear();
      co_await peer->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      std::string text = beast::buffers_to_string(buffer.data());
      if (text.starts_with("{")) {
        self->fan_out();
        continue;
      }
      peer->ws.text(true);
      co_await peer->ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
    }
    std::lock_guard lock(self->mutex_);
    std::erase(self->peers_, peer);
  }

  // Each socket's write runs on its own strand; none waits for another.
  void fan_out() {
    std::vector<std::shared_ptr<Peer>> peers;
    {
      std::lock_guard lock(mutex_);
      peers = peers_;
    }
    for (const auto& peer : peers) {
      asio::post(peer->ws.get_executor(), [peer, push = push_] {
        if (peer->writing) {
          ++peer->waiting;
          return;
        }
        write_push(peer, push);
      });
    }
  }

  std::shared_ptr<const std::string> push_;
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Peer>> peers_;
  std::vector<std::thread> threads_;
};

// ---- Rounds: every device's thread waits for the round to start, sends its press when it is one of
// the round's pressers, and reads until it has the round's pushes, stamping each.

class Rounds {
 public:
  // Starts a round whose pressers are devices [0, pressers), each pressing item first_item + index.
  void start(int pressers) {
    std::lock_guard lock(mutex_);
    pressers_ = pressers;
    done_ = 0;
    started_at_ = Clock::now();
    ++generation_;
    changed_.notify_all();
  }
  // Waits for the round; false when a device heard nothing within the limit.
  bool wait(int devices) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, round_limit, [&] { return done_ >= devices; });
  }
  Clock::time_point started_at() const { return started_at_; }
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    ++generation_;
    changed_.notify_all();
  }

  // For the device threads: the next round's presser count, or nothing once stopped.
  std::optional<int> next(std::uint64_t& seen) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return generation_ != seen; });
    seen = generation_;
    if (stopped_) return std::nullopt;
    return pressers_;
  }
  void finished() {
    std::lock_guard lock(mutex_);
    ++done_;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t generation_ = 0;
  int pressers_ = 0;
  int done_ = 0;
  bool stopped_ = false;
  Clock::time_point started_at_;
};

class RoundDevice {
 public:
  RoundDevice(std::unique_ptr<Socket> socket, int index, Rounds& rounds)
      : socket_(std::move(socket)), index_(index), arrivals_(pressers_at_once) {
    thread_ = std::thread([this, &rounds] { run(rounds); });
  }
  RoundDevice(const RoundDevice&) = delete;
  RoundDevice& operator=(const RoundDevice&) = delete;
  ~RoundDevice() {
    thread_.join();
    socket_->close();
  }

  // When this device read the push about first_item + offset in the last round.
  Clock::time_point arrival(int offset) const { return arrivals_.at(static_cast<std::size_t>(offset)); }
  // Ends a read that would wait for a push that never comes.
  void cut() { socket_->cut(); }

 private:
  void run(Rounds& rounds) {
    std::uint64_t seen = 0;
    const std::string press = index_ < pressers_at_once
                                  ? event_frame("press", std::to_string(first_item + index_))
                                  : std::string();
    for (;;) {
      std::optional<int> pressers = rounds.next(seen);
      if (!pressers) return;
      if (index_ < *pressers) socket_->send(press);
      int missing = *pressers;
      while (missing > 0) {
        std::optional<std::string> text = socket_->read();
        const Clock::time_point at = Clock::now();
        if (!text) return;
        std::optional<std::int32_t> item = pushed_item(*text);
        if (!item || *item < first_item || *item >= first_item + *pressers) continue;
        arrivals_[static_cast<std::size_t>(*item - first_item)] = at;
        --missing;
      }
      rounds.finished();
    }
  }

  std::unique_ptr<Socket> socket_;
  int index_;
  std::vector<Clock::time_point> arrivals_;
  std::thread thread_;
};

struct FanOut {
  Spread last;      // until the last device read the push
  int timed = 0;
  bool complete = true;
};

// `pressers` devices press at once in each of `rounds` rounds (after a warm-up); each press gives
// one sample: the time until the last device read its push.
FanOut fan_out(std::vector<std::unique_ptr<RoundDevice>>& devices, Rounds& rounds, int pressers, int count) {
  FanOut out;
  std::vector<double> samples;
  for (int round = 0; round < warm_up_presses + count; ++round) {
    rounds.start(pressers);
    if (!rounds.wait(static_cast<int>(devices.size()))) {
      out.complete = false;
      break;
    }
    if (round < warm_up_presses) continue;
    for (int offset = 0; offset < pressers; ++offset) {
      Clock::time_point last = rounds.started_at();
      for (const auto& device : devices) last = std::max(last, device->arrival(offset));
      samples.push_back(micros(last - rounds.started_at()));
      ++out.timed;
    }
  }
  out.last = spread_of(std::move(samples));
  return out;
}

// ---- Bursts: every device's thread waits at a gate, then does its part and stamps how long it took.

class Gate {
 public:
  explicit Gate(int parties) : waiting_(parties) {}
  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    if (--waiting_ == 0) {
      open_ = true;
      opened_.notify_all();
      return;
    }
    opened_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  int waiting_;
  bool open_ = false;
};

// Runs `before` on each of `count` threads, then, all at once, `timed`; the times of `timed`.
template <class Before, class Timed>
std::vector<double> burst(int count, Before before, Timed timed) {
  std::vector<double> samples(static_cast<std::size_t>(count), -1);
  Gate gate(count);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      auto prepared = before(i);
      gate.arrive_and_wait();
      const Clock::time_point start = Clock::now();
      if (timed(i, prepared)) samples[static_cast<std::size_t>(i)] = micros(Clock::now() - start);
    });
  }
  for (auto& thread : threads) thread.join();
  std::erase_if(samples, [](double sample) { return sample < 0; });
  return samples;
}

bool reads_client_state(Socket& socket) {
  for (;;) {
    std::optional<std::string> text = socket.read();
    if (!text) return false;
    const nlohmann::json frame = nlohmann::json::parse(*text, nullptr, false);
    if (!frame.is_discarded() && frame.contains("event") && frame["event"].value("event", "") == "clientState") {
      return true;
    }
  }
}

std::string register_frame(int number) {
  return event_frame("clientRegister", nlohmann::json{{"name", fmt::format("Burst {}", number)}}.dump());
}

struct Burst {
  Spread register_only;    // register to clientState, the socket connected before
  Spread with_handshake;   // connect, handshake, register, clientState
  std::size_t samples = 0;
};

Burst registration_burst(std::uint16_t port) {
  std::vector<double> registering;
  std::vector<double> whole;
  for (int round = 0; round < burst_rounds; ++round) {
    std::vector<double> part = burst(
        device_count, [&](int) { return std::make_unique<Socket>(port, "/ws/client"); },
        [&](int i, std::unique_ptr<Socket>& socket) {
          socket->send(register_frame(round * device_count + i));
          const bool registered = reads_client_state(*socket);
          return registered;
        });
    registering.insert(registering.end(), part.begin(), part.end());
    std::vector<double> full = burst(
        device_count, [](int) { return 0; },
        [&](int i, int) {
          Socket socket(port, "/ws/client");
          socket.send(register_frame(1'000'000 + round * device_count + i));
          const bool registered = reads_client_state(socket);
          socket.close();
          return registered;
        });
    whole.insert(whole.end(), full.begin(), full.end());
  }
  return Burst{spread_of(registering), spread_of(whole), registering.size()};
}

Spread handshake_burst(std::uint16_t port) {
  std::vector<double> samples;
  for (int round = 0; round < burst_rounds; ++round) {
    std::vector<double> part = burst(
        device_count, [](int) { return 0; },
        [&](int, int) {
          Socket socket(port, "/");
          socket.send("echo");
          const bool echoed = socket.read().has_value();
          socket.close();
          return echoed;
        });
    samples.insert(samples.end(), part.begin(), part.end());
  }
  return spread_of(std::move(samples));
}

// ---- Report.

void print_spread(const char* label, const Spread& spread) {
  std::printf("  %-52s p50 %9.1f us   p99 %9.1f us\n", label, spread.p50_us, spread.p99_us);
}

double ratio(double candidate, double baseline) { return baseline > 0 ? candidate / baseline : 0; }

// 200 devices and their server sides, twice over in one process, with the database besides.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

// What the program pushes for item 10 turned on, as the bare server's text.
std::string sample_push() {
  return R"({"type":"event","event":{"event":"itemsState","payload":[{"boardId":1,"col":0,"id":10,"row":0,)"
         R"("state":{"color":null,"icon":null,"id":1001,"title":{"align":null,"color":null,"font":null,)"
         R"("size":null,"value":"On"}}}]}})";
}

std::vector<std::unique_ptr<RoundDevice>> connect_devices(Rounds& rounds, const std::function<std::unique_ptr<Socket>(int)>& open) {
  std::vector<std::unique_ptr<RoundDevice>> devices;
  for (int i = 0; i < device_count; ++i) devices.push_back(std::make_unique<RoundDevice>(open(i), i, rounds));
  return devices;
}

void end_devices(std::vector<std::unique_ptr<RoundDevice>>& devices, Rounds& rounds, bool complete) {
  rounds.stop();
  if (!complete) {
    for (auto& device : devices) device->cut();
  }
  devices.clear();
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = settings_from(argc, argv, default_presses);
  raise_descriptor_limit();
  // Every device's connect and disconnect is an info line, which would bury the figures.
  korvel::support::log::set_console_level(korvel::support::log::Level::warn);

  FanOut bare_fan_out;
  Spread bare_handshakes;
  {
    BareServer bare(settings.runtime_threads, sample_push());
    Rounds rounds;
    auto devices = connect_devices(rounds, [&](int) { return std::make_unique<Socket>(bare.port(), "/"); });
    bare.wait_for_peers(device_count);
    bare_fan_out = fan_out(devices, rounds, 1, settings.presses);
    end_devices(devices, rounds, bare_fan_out.complete);
    bare_handshakes = handshake_burst(bare.port());
  }

  FanOut one_presser;
  FanOut twenty_pressers;
  Burst registrations;
  {
    const std::string sql = deck_sql();
    LiveServer live(settings.runtime_threads, sql.c_str(), first_states());
    Rounds rounds;
    auto devices = connect_devices(rounds, [&](int i) {
      auto device = std::make_unique<Socket>(live.port(), "/ws/client");
      device->send(register_frame(-1 - i));
      if (!reads_client_state(*device)) die(fmt::format("device {} was not registered", i));
      return device;
    });
    one_presser = fan_out(devices, rounds, 1, settings.presses);
    twenty_pressers = fan_out(devices, rounds, pressers_at_once, settings.presses / pressers_at_once);
    end_devices(devices, rounds, one_presser.complete && twenty_pressers.complete);
    registrations = registration_burst(live.port());
  }

  std::printf("fan-out and burst registration, %d devices, %u runtime threads\n", device_count,
              settings.runtime_threads);
  std::printf("fan-out: one press, until the last of %d devices read the push (%d presses)\n", device_count,
              one_presser.timed);
  print_spread("bare Beast server writing the text to every socket", bare_fan_out.last);
  print_spread("the program", one_presser.last);
  std::printf("  ratio p50 %.2f   ratio p99 %.2f%s\n", ratio(one_presser.last.p50_us, bare_fan_out.last.p50_us),
              ratio(one_presser.last.p99_us, bare_fan_out.last.p99_us),
              one_presser.complete && bare_fan_out.complete ? "" : "   (stopped: a device heard nothing)");
  std::printf("fan-out: %d devices pressing at once among %d (%d presses)\n", pressers_at_once, device_count,
              twenty_pressers.timed);
  print_spread("the program, until the last device read each push", twenty_pressers.last);
  std::printf("burst registration: %d devices at once, %d rounds (%zu registrations)\n", device_count, burst_rounds,
              registrations.samples);
  print_spread("bare Beast server: handshake and one echo", bare_handshakes);
  print_spread("the program: register to clientState", registrations.register_only);
  print_spread("the program: handshake, register, clientState", registrations.with_handshake);

  const double fan_p50 = ratio(one_presser.last.p50_us, bare_fan_out.last.p50_us);
  const double fan_p99 = ratio(one_presser.last.p99_us, bare_fan_out.last.p99_us);
  const double burst_p99 = ratio(registrations.register_only.p99_us, bare_handshakes.p99_us);
  std::printf("target fan-out p50 ratio at most 2: %s (%.2f)\n", fan_p50 <= 2 ? "met" : "missed", fan_p50);
  std::printf("target fan-out p99 ratio at most 2: %s (%.2f)\n", fan_p99 <= 2 ? "met" : "missed", fan_p99);
  std::printf("target burst registration p99 ratio at most 3: %s (%.2f)\n", burst_p99 <= 3 ? "met" : "missed",
              burst_p99);
  std::printf("20 pressing at once among 200: p99 %.1f us\n", twenty_pressers.last.p99_us);
  return 0;
}
