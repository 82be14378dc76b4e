// Many devices at once, against a bare Beast server measured in the same run.
//
//   - Fan-out: 200 devices connected, one presses an item whose action is next-state; the clock
//     runs from the press's send until the last of the 200 has read the itemsState with the new
//     state (p50 and p99 over 1,000 presses). The baseline is a bare Beast WebSocket server on as many
//     threads that, on a message from one socket, writes the same text to its 200 connected sockets.
//     It runs twice, in either layout of its threads (one context on every thread, and the
//     program's own: one per thread, each connection owned by one), and each figure is divided by
//     the faster of the two. Every server runs at once and their rounds go round. Target: ratio at
//     most 2. Then 20 of the
//     200 press each their own item at the same moment: for every press, the time until the last
//     device has read its push (p99 reported).
//   - Burst registration: 200 devices connect, make their handshake and send clientRegister at the
//     same moment; each device's time from its connect to its clientState. The baseline is 200
//     connects and handshakes with one echo each, at the same moment, on the bare server (the faster
//     layout, as above); the bursts of each server go round. Target: p50 and p99 ratios at most 2.
//     The program's registrations are then split into stages: its server stamps each batch's insert
//     and each save of the selection (once a batch, not once a device), and every device's time from
//     the end of its handshake is cut at the stamps of its own batch.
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
#include <string>
#include <unordered_map>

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

// The rounds of every side (the bare layouts', then the program's), going round, after a warm-up of
// each: which side goes first moves on by one every round.
std::vector<FanOut> interleaved_fan_out(const std::vector<FanOutSide*>& sides, int presses) {
  std::vector<std::vector<double>> samples(sides.size());
  std::vector<FanOut> out(sides.size());
  for (int round = 0; round < warm_up_presses + presses; ++round) {
    const bool timed = round >= warm_up_presses;
    for (std::size_t k = 0; k < sides.size(); ++k) {
      const std::size_t side = (static_cast<std::size_t>(round) + k) % sides.size();
      if (!out[side].complete) return out;
      out[side].complete = sides[side]->round(1, timed ? &samples[side] : nullptr);
    }
  }
  for (std::size_t side = 0; side < sides.size(); ++side) {
    out[side].timed = static_cast<int>(samples[side].size());
    out[side].last = spread_of(std::move(samples[side]));
  }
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

  struct Times {
    std::vector<double> whole;
    std::vector<double> after_handshake;
    // Each thread's end of its handshake and end of its run, by thread; the clock's epoch for a run
    // that failed.
    std::vector<Clock::time_point> handshaken_at;
    std::vector<Clock::time_point> ended_at;
  };
  // A job is told its thread's number and where to stamp the end of its handshake.
  using Job = std::function<bool(int, Clock::time_point&)>;

  // Runs `timed` on every thread at once; the times of the runs that succeeded, whole and from the
  // end of the handshake on.
  Times burst(const Job& timed) {
    samples_.assign(static_cast<std::size_t>(count_), -1);
    after_handshake_.assign(static_cast<std::size_t>(count_), -1);
    handshaken_at_.assign(static_cast<std::size_t>(count_), Clock::time_point{});
    ended_at_.assign(static_cast<std::size_t>(count_), Clock::time_point{});
    job_ = &timed;
    start_.arrive_and_wait();
    end_.arrive_and_wait();
    Times times{samples_, after_handshake_, handshaken_at_, ended_at_};
    std::erase_if(times.whole, [](double sample) { return sample < 0; });
    std::erase_if(times.after_handshake, [](double sample) { return sample < 0; });
    return times;
  }

 private:
  void work(int i) {
    for (;;) {
      start_.arrive_and_wait();
      if (job_ == nullptr) return;
      const Clock::time_point start = Clock::now();
      Clock::time_point handshaken = start;
      if ((*job_)(i, handshaken)) {
        const Clock::time_point end = Clock::now();
        samples_[static_cast<std::size_t>(i)] = micros(end - start);
        after_handshake_[static_cast<std::size_t>(i)] = micros(end - handshaken);
        handshaken_at_[static_cast<std::size_t>(i)] = handshaken;
        ended_at_[static_cast<std::size_t>(i)] = end;
      }
      end_.arrive_and_wait();
    }
  }

  const int count_;
  std::barrier<> start_;
  std::barrier<> end_;
  // Set before the start, read by the threads after it.
  const Job* job_ = nullptr;
  std::vector<double> samples_;
  std::vector<double> after_handshake_;
  std::vector<Clock::time_point> handshaken_at_;
  std::vector<Clock::time_point> ended_at_;
  std::vector<std::thread> threads_;
};

// The opening of the clientState event as the program writes it. A device of the burst recognises
// its answer by it rather than by parsing the whole frame: the devices' threads share the
// processors with the servers, and the bare server's device compares nothing, so a device that
// parsed the program's 3.6 KB state took its parse out of the program's figure.
constexpr std::string_view client_state_opening = R"({"type":"event","event":{"event":"clientState",)";

bool reads_client_state(Socket& socket) {
  for (;;) {
    std::optional<std::string> text = socket.read();
    if (!text) return false;
    if (text->starts_with(client_state_opening)) return true;
    // Any other frame is read in full, so that a change of the writer's key order slows the burst
    // rather than stalls it.
    const nlohmann::json frame = nlohmann::json::parse(*text, nullptr, false);
    if (!frame.is_discarded() && frame.contains("event") && frame["event"].value("event", "") == "clientState") {
      return true;
    }
  }
}

std::string device_name(int number) { return fmt::format("Burst {}", number); }

std::string register_frame(int number) {
  return event_frame("clientRegister", nlohmann::json{{"name", device_name(number)}}.dump());
}

// A device of the program's bursts: its name, the end of its handshake and the moment it read its
// clientState.
struct RegisteredDevice {
  std::string name;
  Clock::time_point handshaken;
  Clock::time_point answered;
};

// The bursts of one server.
struct BurstSide {
  Spread spread;
  Spread after_handshake;  // from the end of the handshake until the answer was read
  std::size_t samples = 0;
  // Voluntary context switches of the server's threads per device of its bursts.
  double switches = 0;
  // Processor time of the server's threads per device of its bursts, kernel included.
  double cpu_us = 0;
  // The program's side only: every device that registered.
  std::vector<RegisteredDevice> devices{};
};

struct Server {
  std::uint16_t port;
  const korvel::bench::ThreadCosts* costs;
};

// Bursts on every server go round, the bare servers' first, then the program's: every device of a
// burst connects, makes its handshake and is answered once (a bare server's echo; the program's
// clientState after clientRegister), all at the same moment. Which server goes first moves on by one
// every round. The last of the results is the program's.
std::vector<BurstSide> interleaved_bursts(const std::vector<Server>& bare, const Server& program) {
  std::vector<Server> servers = bare;
  servers.push_back(program);
  std::vector<std::vector<double>> samples(servers.size());
  std::vector<std::vector<double>> after_handshake(servers.size());
  std::vector<std::uint64_t> switches(servers.size());
  std::vector<std::uint64_t> cpu_ns(servers.size());
  std::vector<RegisteredDevice> registered;
  Crew crew(device_count);
  const auto burst = [&](std::size_t side, int round) {
    const bool is_program = side == bare.size();
    const std::uint16_t port = servers[side].port;
    const korvel::bench::ThreadCost before = servers[side].costs->now();
    // The program's devices of every round are named apart, so that the stamps of a batch find them.
    const auto number_of = [&](int i) { return 1'000'000 + round * device_count + i; };
    Crew::Times part = crew.burst([&](int i, Clock::time_point& handshaken) {
      Socket socket(port, is_program ? "/ws/client" : "/");
      handshaken = Clock::now();
      bool answered = false;
      if (is_program) {
        socket.send(register_frame(number_of(i)));
        answered = reads_client_state(socket);
      } else {
        socket.send("echo");
        answered = socket.read().has_value();
      }
      socket.close();
      return answered;
    });
    const korvel::bench::ThreadCost spent = servers[side].costs->now().since(before);
    switches[side] += spent.voluntary;
    cpu_ns[side] += spent.cpu_ns;
    samples[side].insert(samples[side].end(), part.whole.begin(), part.whole.end());
    after_handshake[side].insert(after_handshake[side].end(), part.after_handshake.begin(), part.after_handshake.end());
    if (!is_program) return;
    for (int i = 0; i < device_count; ++i) {
      const auto at = static_cast<std::size_t>(i);
      if (part.ended_at[at] == Clock::time_point{}) continue;
      registered.push_back({device_name(number_of(i)), part.handshaken_at[at], part.ended_at[at]});
    }
  };
  for (int round = 0; round < burst_rounds; ++round) {
    for (std::size_t k = 0; k < servers.size(); ++k) burst((static_cast<std::size_t>(round) + k) % servers.size(), round);
  }
  const double devices = static_cast<double>(burst_rounds) * device_count;
  std::vector<BurstSide> out;
  for (std::size_t side = 0; side < servers.size(); ++side) {
    const std::size_t count = samples[side].size();
    out.push_back({spread_of(std::move(samples[side])), spread_of(std::move(after_handshake[side])), count,
                   static_cast<double>(switches[side]) / devices,
                   static_cast<double>(cpu_ns[side]) / 1000.0 / devices});
  }
  out.back().devices = std::move(registered);
  return out;
}

// ---- The stage table of the program's registrations: each device's time from the end of its
// handshake to its clientState, split at the points that the server stamped for its batch.

constexpr std::array<const char*, 5> registration_stages{
    "device's send to its batch's insert (wire in, frame read, decision, queue and client lock)",
    "the batch's insert (one write transaction)",
    "inserted to the selection's save taking its place",
    "the selection's save (the one under way, then its own: written, flushed, renamed, folder flushed)",
    "saved to the device's read (its state read, queued, bound, written, wire out)",
};

struct RegistrationStages {
  std::array<std::vector<double>, registration_stages.size()> us;
  std::vector<double> whole_us;
  std::size_t unmatched = 0;  // devices whose batch or save was not stamped
};

RegistrationStages split_registrations(const std::vector<RegisteredDevice>& devices, const RegistrationStamps& stamps) {
  const std::vector<RegistrationStamps::Batch> batches = stamps.batches();
  const std::vector<RegistrationStamps::Save> saves = stamps.saves();
  std::unordered_map<std::string, std::size_t> batch_of;
  for (std::size_t b = 0; b < batches.size(); ++b) {
    for (const std::string& name : batches[b].names) batch_of[name] = b;
  }
  // A batch's save selects its newest client.
  std::unordered_map<std::int64_t, std::size_t> save_of;
  for (std::size_t k = 0; k < saves.size(); ++k) {
    if (saves[k].answered != Clock::time_point{}) save_of.emplace(saves[k].client, k);
  }
  RegistrationStages out;
  for (const RegisteredDevice& device : devices) {
    const auto batch = batch_of.find(device.name);
    if (batch == batch_of.end()) {
      ++out.unmatched;
      continue;
    }
    const RegistrationStamps::Batch& b = batches[batch->second];
    const auto save = save_of.find(b.newest);
    if (save == save_of.end()) {
      ++out.unmatched;
      continue;
    }
    const RegistrationStamps::Save& s = saves[save->second];
    const std::array<Clock::time_point, registration_stages.size() + 1> points{
        device.handshaken, b.insert_begun, b.insert_done, s.placed, s.answered, device.answered};
    for (std::size_t k = 0; k < registration_stages.size(); ++k) out.us[k].push_back(micros(points[k + 1] - points[k]));
    out.whole_us.push_back(micros(device.answered - device.handshaken));
  }
  return out;
}

void print_registration_stages(const RegistrationStages& stages) {
  std::printf("burst registration stages, the program's devices from the end of their handshake (each batch's\n"
              "insert and each save of the selection stamped on the server), %zu devices\n",
              stages.whole_us.size());
  // A device matched to no stamp means the split no longer follows the registration's path.
  if (stages.whole_us.empty() || stages.unmatched * 20 > stages.whole_us.size() + stages.unmatched) {
    std::printf("  not measured (%zu devices matched no stamped batch or save)\n", stages.unmatched);
    return;
  }
  std::printf("  %-100s %9s %9s\n", "stage", "p50 us", "mean us");
  for (std::size_t k = 0; k < registration_stages.size(); ++k) {
    std::printf("  %-100s %9.1f %9.1f\n", registration_stages[k], spread_of(stages.us[k]).p50_us, mean_of(stages.us[k]));
  }
  std::printf("  %-100s %9.1f %9.1f\n", "whole, from the end of the handshake", spread_of(stages.whole_us).p50_us,
              mean_of(stages.whole_us));
}

// ---- Report.

void print_spread(const char* label, const Spread& spread) {
  std::printf("  %-72s p50 %9.1f us   p99 %9.1f us\n", label, spread.p50_us, spread.p99_us);
}

double ratio(double candidate, double baseline) { return baseline > 0 && candidate > 0 ? candidate / baseline : -1; }

// The faster of the bare layouts' figures, among those measured in full; 0 when none was.
template <class Figure>
double fastest(const std::vector<Figure>& bare, double (*figure)(const Figure&)) {
  double best = 0;
  for (const Figure& b : bare) {
    const double value = figure(b);
    if (value > 0 && (best == 0 || value < best)) best = value;
  }
  return best;
}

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

  // Every server runs side by side, so that their rounds can go round.
  const auto push = std::make_shared<const std::string>(sample_push());
  const double load_before = korvel::bench::load_average();
  constexpr std::array layouts{BareLayout::shared, BareLayout::per_thread};
  std::vector<std::unique_ptr<BareServer>> bare;
  std::vector<std::unique_ptr<korvel::bench::ThreadCosts>> bare_costs;
  // Each server's threads are the ones that appear while it is built.
  for (const BareLayout layout : layouts) {
    const std::vector<pid_t> before = korvel::bench::own_threads();
    bare.push_back(std::make_unique<BareServer>(settings.runtime_threads, [push] { return push; }, layout));
    bare_costs.push_back(
        std::make_unique<korvel::bench::ThreadCosts>(korvel::bench::threads_since(before, korvel::bench::own_threads())));
  }
  const std::vector<pid_t> with_bare = korvel::bench::own_threads();
  const std::string sql = deck_sql();
  RegistrationStamps registration_stamps;
  LiveServer live(settings.runtime_threads, sql.c_str(), first_states(), false, nullptr, &registration_stamps);
  const korvel::bench::ThreadCosts program_costs(korvel::bench::threads_since(with_bare, korvel::bench::own_threads()));
  const std::uint16_t live_port = live.port();

  std::vector<FanOut> one_presser;  // the bare layouts', then the program's
  FanOut twenty_pressers;
  {
    Reactors reactors(client_threads);
    const auto connect = [](std::uint16_t port, const std::string& target, websocket::stream<tcp::socket>& ws) {
      tcp::socket& socket = ws.next_layer();
      socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
      socket.set_option(tcp::no_delay(true));
      ws.handshake("127.0.0.1:" + std::to_string(port), target);
    };
    std::vector<std::unique_ptr<FanOutSide>> bare_sides;
    for (auto& server : bare) {
      const std::uint16_t port = server->port();
      bare_sides.push_back(std::make_unique<FanOutSide>(
          reactors, [&](int, websocket::stream<tcp::socket>& ws) { connect(port, "/", ws); }));
      server->wait_for_peers(device_count);
    }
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
    std::vector<FanOutSide*> sides;
    for (auto& side : bare_sides) {
      side->listen();
      sides.push_back(side.get());
    }
    program_side.listen();
    sides.push_back(&program_side);
    one_presser = interleaved_fan_out(sides, settings.presses);
    if (one_presser.back().complete) {
      twenty_pressers = many_pressers(program_side, pressers_at_once, settings.presses / pressers_at_once);
    }
    for (auto& side : bare_sides) side->cut();
    program_side.cut();
    reactors.stop();
  }
  std::vector<Server> bare_servers;
  for (std::size_t i = 0; i < bare.size(); ++i) bare_servers.push_back({bare[i]->port(), bare_costs[i].get()});
  std::vector<BurstSide> registrations = interleaved_bursts(bare_servers, Server{live_port, &program_costs});
  const BurstSide program_burst = registrations.back();
  registrations.pop_back();
  const FanOut program_fan = one_presser.back();
  one_presser.pop_back();
  const double load_after = korvel::bench::load_average();

  std::printf("fan-out and burst registration, %d devices, %u runtime threads, devices read by %u client threads\n",
              device_count, settings.runtime_threads, client_threads);
  std::printf("load average %.2f at the start, %.2f at the end\n", load_before, load_after);
  std::printf("fan-out: one press, from its send until the last of %d devices read the push (%d presses each, "
              "rounds going round)\n",
              device_count, program_fan.timed);
  bool fan_complete = program_fan.complete;
  for (std::size_t i = 0; i < layouts.size(); ++i) {
    print_spread(fmt::format("bare server writing to every socket ({})", layout_name(layouts[i])).c_str(),
                 one_presser[i].last);
    fan_complete = fan_complete && one_presser[i].complete;
  }
  print_spread("the program", program_fan.last);
  if (!fan_complete) std::printf("  stopped: a device heard nothing\n");
  std::printf("fan-out: %d devices pressing at once among %d (%d presses)\n", pressers_at_once, device_count,
              twenty_pressers.timed);
  print_spread("the program, until the last device read each push", twenty_pressers.last);
  std::printf("burst registration: %d devices at once, %d rounds going round (%zu registrations)\n", device_count,
              burst_rounds, program_burst.samples);
  for (std::size_t i = 0; i < layouts.size(); ++i) {
    print_spread(fmt::format("bare server: handshake and one echo ({})", layout_name(layouts[i])).c_str(),
                 registrations[i].spread);
    print_spread("  of which after the handshake", registrations[i].after_handshake);
    std::printf("    voluntary context switches per device: %.2f, processor time per device: %.0f us\n",
                registrations[i].switches, registrations[i].cpu_us);
  }
  print_spread("the program: handshake, register, clientState", program_burst.spread);
  print_spread("  of which after the handshake", program_burst.after_handshake);
  std::printf("    voluntary context switches per device: %.2f, processor time per device: %.0f us\n",
              program_burst.switches, program_burst.cpu_us);
  print_registration_stages(split_registrations(program_burst.devices, registration_stamps));

  using korvel::bench::at_most;
  using korvel::bench::verdict;
  const double unmeasured = -1;
  const auto fan_p50 = [](const FanOut& f) { return f.last.p50_us; };
  const auto fan_p99 = [](const FanOut& f) { return f.last.p99_us; };
  const auto burst_p50 = [](const BurstSide& b) { return b.spread.p50_us; };
  const auto burst_p99 = [](const BurstSide& b) { return b.spread.p99_us; };
  verdict("fan-out to 200 devices, p50 ratio",
          fan_complete ? ratio(program_fan.last.p50_us, fastest<FanOut>(one_presser, fan_p50)) : unmeasured, at_most(2));
  verdict("fan-out to 200 devices, p99 ratio",
          fan_complete ? ratio(program_fan.last.p99_us, fastest<FanOut>(one_presser, fan_p99)) : unmeasured, at_most(2));
  verdict("burst registration of 200 devices, p50 ratio",
          ratio(program_burst.spread.p50_us, fastest<BurstSide>(registrations, burst_p50)), at_most(2));
  verdict("burst registration of 200 devices, p99 ratio",
          ratio(program_burst.spread.p99_us, fastest<BurstSide>(registrations, burst_p99)), at_most(2));
  verdict("20 pressing at once among 200, p99 us", twenty_pressers.timed > 0 ? twenty_pressers.last.p99_us : unmeasured,
          korvel::bench::no_target());
  return 0;
}
