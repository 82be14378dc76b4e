// Many devices at once, against a bare Beast server measured in the same run.
//
//   - Fan-out: 200 devices connected, one presses an item whose action is next-state; the clock
//     runs from the press's send until the last of the 200 has read the itemsState with the new
//     state (p50 and p99 over 1,000 presses). The baseline is a bare Beast WebSocket server on as many
//     threads that, on a message from one socket, writes the same text to its 200 connected sockets.
//     Both servers run at once and their rounds alternate. Target: ratio at most 2. Then 20 of the
//     200 press each their own item at the same moment: for every press, the time until the last
//     device has read its push (p99 reported).
//   - Burst registration: 200 devices connect, make their handshake and send clientRegister at the
//     same moment; each device's time from its connect to its clientState. The baseline is 200
//     connects and handshakes with one echo each, at the same moment, on the bare server; the bursts
//     of either alternate. Target: p50 and p99 ratios at most 2.
//
// The fan-out's devices are read by a few client threads, each an event loop over its share of the
// sockets that stamps the time a message arrived before looking at it; a burst's devices are a
// thread each, the same threads for every burst, let go at once.
#include <sys/resource.h>

#include <array>
#include <atomic>
#include <barrier>
#include <charconv>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>

#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "live_server.hpp"
#include "ratio.hpp"
#include "thread_costs.hpp"
#include "support/log/log.hpp"

namespace {

using namespace korvel::bench::live;

constexpr int device_count = 200;
constexpr int pressers_at_once = 20;
// A p99 over 500 presses was decided by its worst five, and one scheduler hiccup on either side
// moved the ratio from 0.8 to 2.1 between runs; twice the presses give it ten.
constexpr int default_presses = 1000;
constexpr int warm_up_presses = 50;
// Both sides burst as many times. A p99 over few samples is decided by the last few of 200 client
// threads woken at once, which the scheduler alone can hold back by a time slice; more rounds give
// more samples on either side, so the figure follows the servers rather than one unlucky wake-up.
constexpr int burst_rounds = 10;
constexpr auto round_limit = std::chrono::seconds(10);
constexpr std::int32_t first_item = 10;
// The threads that read the devices' sockets, each an event loop over its share.
constexpr unsigned client_threads = 3;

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

// ---- Fan-out rounds. The devices are read by a few client threads, each an event loop (epoll)
// over its share of the sockets, which stamps the time a message arrived before looking at it; the
// clock of a press starts on its presser's thread just before the press is written.

class Reactors {
 public:
  explicit Reactors(unsigned count) {
    for (unsigned i = 0; i < count; ++i) contexts_.push_back(std::make_unique<asio::io_context>());
  }
  Reactors(const Reactors&) = delete;
  Reactors& operator=(const Reactors&) = delete;
  ~Reactors() { stop(); }

  asio::io_context& at(std::size_t index) { return *contexts_[index % contexts_.size()]; }
  void start() {
    for (auto& context : contexts_) {
      guards_.emplace_back(context->get_executor());
      threads_.emplace_back([&context] { context->run(); });
    }
  }
  void stop() {
    guards_.clear();
    for (auto& context : contexts_) context->stop();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::vector<std::thread> threads_;
};

// The item an itemsState push is about, read without a parse so that the client thread stamps the
// next socket's arrival soon; nothing for any other message.
std::optional<std::int32_t> quick_pushed_item(std::string_view text) {
  if (text.find("\"itemsState\"") == std::string_view::npos) return std::nullopt;
  const auto payload = text.find("\"payload\":[{");
  if (payload == std::string_view::npos) return std::nullopt;
  const auto id = text.find("\"id\":", payload);
  if (id == std::string_view::npos) return std::nullopt;
  std::int32_t value = 0;
  const char* begin = text.data() + id + 5;
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
  if (error != std::errc()) return std::nullopt;
  return value;
}

// One side's 200 devices and the state of its current round.
class FanOutSide {
 public:
  struct Device {
    explicit Device(asio::io_context& context) : ws(context) {}
    websocket::stream<tcp::socket> ws;
    beast::flat_buffer buffer;
    std::string press;
    std::vector<Clock::time_point> arrivals = std::vector<Clock::time_point>(pressers_at_once);
    std::uint64_t round = 0;  // the round `got` counts for
    int got = 0;
  };

  // `open` connects (and registers) device i's stream, on the blocking calls, before the reactors run.
  FanOutSide(Reactors& reactors, const std::function<void(int, websocket::stream<tcp::socket>&)>& open) {
    for (int i = 0; i < device_count; ++i) {
      auto device = std::make_unique<Device>(reactors.at(static_cast<std::size_t>(i)));
      open(i, device->ws);
      device->ws.text(true);
      device->press = event_frame("press", std::to_string(first_item + i % pressers_at_once));
      devices_.push_back(std::move(device));
    }
  }

  // Starts every device's read loop; call once the reactors run.
  void listen() {
    for (auto& device : devices_) {
      asio::post(device->ws.get_executor(), [this, d = device.get()] { read(d); });
    }
  }

  // One round: devices [0, pressers) press at once; false when a device heard nothing in time.
  // Each press gives one sample, from its send until the last device read its push.
  bool round(int pressers, std::vector<double>* samples) {
    {
      std::lock_guard lock(mutex_);
      pressers_ = pressers;
      remaining_ = device_count;
      ++round_;
    }
    for (int i = 0; i < pressers; ++i) {
      Device* d = devices_[static_cast<std::size_t>(i)].get();
      asio::post(d->ws.get_executor(), [this, d, i] {
        {
          std::lock_guard lock(mutex_);
          sent_at_[static_cast<std::size_t>(i)] = Clock::now();
        }
        d->ws.async_write(asio::buffer(d->press), [](beast::error_code, std::size_t) {});
      });
    }
    std::unique_lock lock(mutex_);
    if (!finished_.wait_for(lock, round_limit, [&] { return remaining_ == 0; })) return false;
    if (!samples) return true;
    for (int offset = 0; offset < pressers; ++offset) {
      const Clock::time_point sent = sent_at_[static_cast<std::size_t>(offset)];
      Clock::time_point last = sent;
      for (const auto& device : devices_) last = std::max(last, device->arrivals[static_cast<std::size_t>(offset)]);
      samples->push_back(micros(last - sent));
    }
    return true;
  }

  // Ends every read loop; the streams close with the side.
  void cut() {
    for (auto& device : devices_) {
      beast::error_code ignored;
      beast::get_lowest_layer(device->ws).shutdown(tcp::socket::shutdown_both, ignored);
    }
  }

 private:
  void read(Device* d) {
    d->buffer.clear();
    d->ws.async_read(d->buffer, [this, d](beast::error_code ec, std::size_t) {
      const Clock::time_point at = Clock::now();
      if (ec) return;
      arrived(*d, at);
      read(d);
    });
  }

  void arrived(Device& d, Clock::time_point at) {
    const auto data = d.buffer.cdata();
    const std::optional<std::int32_t> item =
        quick_pushed_item(std::string_view(static_cast<const char*>(data.data()), data.size()));
    std::lock_guard lock(mutex_);
    if (!item || *item < first_item || *item >= first_item + pressers_) return;
    if (d.round != round_) {
      d.round = round_;
      d.got = 0;
    }
    d.arrivals[static_cast<std::size_t>(*item - first_item)] = at;
    if (++d.got == pressers_ && --remaining_ == 0) finished_.notify_one();
  }

  std::vector<std::unique_ptr<Device>> devices_;
  std::array<Clock::time_point, pressers_at_once> sent_at_{};
  // Guards the round's figures; each device takes it once per push, the main thread waits on it once
  // per round.
  std::mutex mutex_;
  std::condition_variable finished_;
  std::uint64_t round_ = 0;
  int pressers_ = 0;
  int remaining_ = 0;
};

struct FanOut {
  Spread last;  // from the press's send until the last device read the push
  int timed = 0;
  bool complete = true;
};

struct FanOutPair {
  FanOut bare;
  FanOut program;
};

// The bare and the program's rounds alternate, A B B A …, after a warm-up of either.
FanOutPair interleaved_fan_out(FanOutSide& bare, FanOutSide& program, int presses) {
  std::vector<double> bare_samples;
  std::vector<double> program_samples;
  FanOutPair out;
  for (int round = 0; round < warm_up_presses + presses; ++round) {
    const bool timed = round >= warm_up_presses;
    const bool bare_first = round % 2 == 0;
    for (int half = 0; half < 2; ++half) {
      const bool is_bare = (half == 0) == bare_first;
      FanOut& figure = is_bare ? out.bare : out.program;
      if (!figure.complete) return out;
      figure.complete = (is_bare ? bare : program).round(1, timed ? (is_bare ? &bare_samples : &program_samples) : nullptr);
    }
  }
  out.bare.timed = static_cast<int>(bare_samples.size());
  out.program.timed = static_cast<int>(program_samples.size());
  out.bare.last = spread_of(std::move(bare_samples));
  out.program.last = spread_of(std::move(program_samples));
  return out;
}

FanOut many_pressers(FanOutSide& side, int pressers, int rounds) {
  FanOut out;
  std::vector<double> samples;
  for (int round = 0; round < warm_up_presses / pressers + rounds && out.complete; ++round) {
    out.complete = side.round(pressers, round >= warm_up_presses / pressers ? &samples : nullptr);
  }
  out.timed = static_cast<int>(samples.size());
  out.last = spread_of(std::move(samples));
  return out;
}

// ---- Bursts: the devices' threads wait at a gate, then each does its part and stamps how long it took.

// The devices' threads, made once and kept for every burst. A thread made for one burst and let go
// at its end would unmap its stack while the other devices of the burst were still timed, and an
// unmap interrupts every processor, the servers' included: the figures then moved with the order in
// which the devices ended.
class Crew {
 public:
  explicit Crew(int count) : count_(count), start_(count + 1), end_(count + 1) {
    threads_.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) threads_.emplace_back([this, i] { work(i); });
  }
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;
  ~Crew() {
    job_ = nullptr;
    start_.arrive_and_wait();
    for (auto& thread : threads_) thread.join();
  }

  // Runs `timed` on every thread at once; the times of the runs that succeeded.
  std::vector<double> burst(const std::function<bool(int)>& timed) {
    samples_.assign(static_cast<std::size_t>(count_), -1);
    job_ = &timed;
    start_.arrive_and_wait();
    end_.arrive_and_wait();
    std::vector<double> samples = samples_;
    std::erase_if(samples, [](double sample) { return sample < 0; });
    return samples;
  }

 private:
  void work(int i) {
    for (;;) {
      start_.arrive_and_wait();
      if (job_ == nullptr) return;
      const Clock::time_point start = Clock::now();
      if ((*job_)(i)) samples_[static_cast<std::size_t>(i)] = micros(Clock::now() - start);
      end_.arrive_and_wait();
    }
  }

  const int count_;
  std::barrier<> start_;
  std::barrier<> end_;
  // Set before the start, read by the threads after it.
  const std::function<bool(int)>* job_ = nullptr;
  std::vector<double> samples_;
  std::vector<std::thread> threads_;
};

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
  Spread bare;     // connect, handshake, one echo
  Spread program;  // connect, handshake, register, clientState
  std::size_t samples = 0;
  // Voluntary context switches of each server's threads per device of its bursts.
  double bare_switches = 0;
  double program_switches = 0;
};

// Bursts on the bare server and on the program alternate, A B B A …: every device of a burst
// connects, makes its handshake and is answered once, all at the same moment.
Burst interleaved_bursts(std::uint16_t bare_port, std::uint16_t program_port, const korvel::bench::ThreadCosts& bare_costs,
                         const korvel::bench::ThreadCosts& program_costs) {
  std::vector<double> bare;
  std::vector<double> program;
  std::uint64_t bare_switches = 0;
  std::uint64_t program_switches = 0;
  Crew crew(device_count);
  const auto bare_burst = [&] {
    const korvel::bench::ThreadCost before = bare_costs.now();
    std::vector<double> part = crew.burst([&](int) {
      Socket socket(bare_port, "/");
      socket.send("echo");
      const bool echoed = socket.read().has_value();
      socket.close();
      return echoed;
    });
    bare_switches += bare_costs.now().since(before).voluntary;
    bare.insert(bare.end(), part.begin(), part.end());
  };
  const auto program_burst = [&](int round) {
    const korvel::bench::ThreadCost before = program_costs.now();
    std::vector<double> part = crew.burst([&](int i) {
      Socket socket(program_port, "/ws/client");
      socket.send(register_frame(1'000'000 + round * device_count + i));
      const bool registered = reads_client_state(socket);
      socket.close();
      return registered;
    });
    program_switches += program_costs.now().since(before).voluntary;
    program.insert(program.end(), part.begin(), part.end());
  };
  for (int round = 0; round < burst_rounds; ++round) {
    if (round % 2 == 0) {
      bare_burst();
      program_burst(round);
    } else {
      program_burst(round);
      bare_burst();
    }
  }
  const std::size_t samples = program.size();
  const double devices = static_cast<double>(burst_rounds) * device_count;
  return Burst{spread_of(std::move(bare)), spread_of(std::move(program)), samples,
               static_cast<double>(bare_switches) / devices, static_cast<double>(program_switches) / devices};
}

// ---- Report.

void print_spread(const char* label, const Spread& spread) {
  std::printf("  %-52s p50 %9.1f us   p99 %9.1f us\n", label, spread.p50_us, spread.p99_us);
}

double ratio(double candidate, double baseline) { return baseline > 0 && candidate > 0 ? candidate / baseline : -1; }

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

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = settings_from(argc, argv, default_presses);
  raise_descriptor_limit();
  // Every device's connect and disconnect is an info line, which would bury the figures.
  korvel::support::log::set_console_level(korvel::support::log::Level::warn);

  // Both servers run side by side, so that their rounds can alternate.
  const auto push = std::make_shared<const std::string>(sample_push());
  const double load_before = korvel::bench::load_average();
  // Each server's threads are the ones that appear while it is built.
  const std::vector<pid_t> at_start = korvel::bench::own_threads();
  BareServer bare(settings.runtime_threads, [push] { return push; });
  const std::vector<pid_t> with_bare = korvel::bench::own_threads();
  const std::string sql = deck_sql();
  LiveServer live(settings.runtime_threads, sql.c_str(), first_states());
  const korvel::bench::ThreadCosts bare_costs(korvel::bench::threads_since(at_start, with_bare));
  const korvel::bench::ThreadCosts program_costs(korvel::bench::threads_since(with_bare, korvel::bench::own_threads()));
  const std::uint16_t bare_port = bare.port();
  const std::uint16_t live_port = live.port();

  FanOutPair one_presser;
  FanOut twenty_pressers;
  {
    Reactors reactors(client_threads);
    const auto connect = [](std::uint16_t port, const std::string& target, websocket::stream<tcp::socket>& ws) {
      tcp::socket& socket = ws.next_layer();
      socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
      socket.set_option(tcp::no_delay(true));
      ws.handshake("127.0.0.1:" + std::to_string(port), target);
    };
    FanOutSide bare_side(reactors, [&](int, websocket::stream<tcp::socket>& ws) { connect(bare_port, "/", ws); });
    bare.wait_for_peers(device_count);
    FanOutSide program_side(reactors, [&](int i, websocket::stream<tcp::socket>& ws) {
      connect(live_port, "/ws/client", ws);
      ws.text(true);
      ws.write(asio::buffer(register_frame(-1 - i)));
      for (beast::flat_buffer buffer;; buffer.clear()) {
        ws.read(buffer);
        const nlohmann::json frame = nlohmann::json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
        if (!frame.is_discarded() && frame.contains("event") && frame["event"].value("event", "") == "clientState") {
          break;
        }
      }
    });
    reactors.start();
    bare_side.listen();
    program_side.listen();
    one_presser = interleaved_fan_out(bare_side, program_side, settings.presses);
    if (one_presser.program.complete) {
      twenty_pressers = many_pressers(program_side, pressers_at_once, settings.presses / pressers_at_once);
    }
    bare_side.cut();
    program_side.cut();
    reactors.stop();
  }
  const Burst registrations = interleaved_bursts(bare_port, live_port, bare_costs, program_costs);
  const double load_after = korvel::bench::load_average();

  std::printf("fan-out and burst registration, %d devices, %u runtime threads, devices read by %u client threads\n",
              device_count, settings.runtime_threads, client_threads);
  std::printf("load average %.2f at the start, %.2f at the end\n", load_before, load_after);
  std::printf("fan-out: one press, from its send until the last of %d devices read the push (%d presses each, "
              "rounds alternating)\n",
              device_count, one_presser.program.timed);
  print_spread("bare Beast server writing the text to every socket", one_presser.bare.last);
  print_spread("the program", one_presser.program.last);
  const bool fan_complete = one_presser.program.complete && one_presser.bare.complete;
  if (!fan_complete) std::printf("  stopped: a device heard nothing\n");
  std::printf("fan-out: %d devices pressing at once among %d (%d presses)\n", pressers_at_once, device_count,
              twenty_pressers.timed);
  print_spread("the program, until the last device read each push", twenty_pressers.last);
  std::printf("burst registration: %d devices at once, %d rounds alternating (%zu registrations)\n", device_count,
              burst_rounds, registrations.samples);
  print_spread("bare Beast server: handshake and one echo", registrations.bare);
  print_spread("the program: handshake, register, clientState", registrations.program);
  std::printf("  voluntary context switches per device: bare server %.2f, program %.2f\n", registrations.bare_switches,
              registrations.program_switches);

  using korvel::bench::at_most;
  using korvel::bench::verdict;
  const double unmeasured = -1;
  verdict("fan-out to 200 devices, p50 ratio",
          fan_complete ? ratio(one_presser.program.last.p50_us, one_presser.bare.last.p50_us) : unmeasured, at_most(2));
  verdict("fan-out to 200 devices, p99 ratio",
          fan_complete ? ratio(one_presser.program.last.p99_us, one_presser.bare.last.p99_us) : unmeasured, at_most(2));
  verdict("burst registration of 200 devices, p50 ratio", ratio(registrations.program.p50_us, registrations.bare.p50_us),
          at_most(2));
  verdict("burst registration of 200 devices, p99 ratio", ratio(registrations.program.p99_us, registrations.bare.p99_us),
          at_most(2));
  verdict("20 pressing at once among 200, p99 us", twenty_pressers.timed > 0 ? twenty_pressers.last.p99_us : unmeasured,
          korvel::bench::no_target());
  return 0;
}
