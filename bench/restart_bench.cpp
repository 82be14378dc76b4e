// How long the devices are without their board when the program restarts: from the restart asked
// for as the window's Settings screen asks (restart_app through the bridge) until every one of the
// connected devices has its clientState again, p50 and max over several restarts, beside the floor
// of any restart: a bare exec of the same program (it prints its version and ends). The devices are
// raw WebSocket clients that come back as the device app does (its waits before a new try), and
// every connect the port refused during the restarts is counted: the target is none.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/front_end.hpp"
#include "e2e/program_child.hpp"
#include "persistence/pool.hpp"
#include "program_start.hpp"
#include "ratio.hpp"
#include "support/log/log.hpp"
#include "test_support/live_deck_sql.hpp"
#include "test_support/program_launch.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::bench {
namespace {

using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int device_count = 24;
constexpr int restarts = 9;
constexpr int bare_execs = 9;
constexpr double target_ms = 500;

// The device app's wait before its next try, the `tries`th since it last had its board
// (apps/client/src/backoff.ts): the first at once, within 50 ms at random; then from half a second,
// doubling up to five, each shortened by up to a fifth at random.
milliseconds device_wait(int tries, std::mt19937& random) {
  if (tries == 0) return milliseconds(std::uniform_int_distribution<int>(0, 50)(random));
  const int base = std::min(500 << std::min(tries - 1, 4), 5000);
  return milliseconds(static_cast<int>(base * (1 - 0.2 * std::uniform_real_distribution<double>(0, 1)(random))));
}

std::string registration(int device, const std::string& uuid) {
  nlohmann::json payload{{"name", "Device " + std::to_string(device)}, {"device", {{"type", "mobile"}}}};
  if (!uuid.empty()) payload["clientUuid"] = uuid;
  return nlohmann::json{{"type", "event"}, {"event", {{"event", "clientRegister"}, {"payload", payload}}}}.dump();
}

// One device on a thread of its own: connects, registers (under the uuid it was given once it has
// one), reads until its socket ends and comes back as the device app does.
class Device {
 public:
  Device(int number, std::uint16_t port, std::atomic<int>& refused)
      : number_(number), port_(port), refused_(refused), random_(static_cast<unsigned>(number) * 7919u + 1) {
    thread_ = std::thread([this] { run(); });
  }
  ~Device() {
    done_ = true;
    {
      std::lock_guard lock(mutex_);
      if (socket_) {
        boost::system::error_code ignored;
        socket_->shutdown(tcp::socket::shutdown_both, ignored);
      }
    }
    thread_.join();
  }

  // The time of the last clientState the device received, and on which of its connections.
  struct Seen {
    Clock::time_point at{};
    int connection = 0;
  };
  Seen seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  int connection() const { return connection_.load(); }

 private:
  void run() {
    int tries = 0;
    std::string uuid;
    while (!done_) {
      boost::asio::io_context context;
      auto stream = std::make_unique<boost::beast::websocket::stream<tcp::socket>>(context);
      boost::system::error_code error;
      stream->next_layer().connect({boost::asio::ip::address_v4::loopback(), port_}, error);
      if (error == boost::asio::error::connection_refused) refused_.fetch_add(1);
      if (!error) {
        {
          std::lock_guard lock(mutex_);
          socket_ = &stream->next_layer();
        }
        const int connection = connection_.fetch_add(1) + 1;
        stream->handshake("127.0.0.1:" + std::to_string(port_), "/ws/client", error);
        if (!error) stream->write(boost::asio::buffer(registration(number_, uuid)), error);
        while (!error && !done_) {
          boost::beast::flat_buffer buffer;
          stream->read(buffer, error);
          if (error) break;
          const auto message = nlohmann::json::parse(boost::beast::buffers_to_string(buffer.data()), nullptr, false);
          if (!message.is_object() || message["event"].value("event", "") != "clientState") continue;
          const auto payload = message["event"]["payload"];
          if (payload.contains("clientUuid") && payload["clientUuid"].is_string()) uuid = payload["clientUuid"];
          tries = 0;
          std::lock_guard lock(mutex_);
          seen_ = {Clock::now(), connection};
        }
        std::lock_guard lock(mutex_);
        socket_ = nullptr;
      }
      if (done_) break;
      std::this_thread::sleep_for(device_wait(tries++, random_));
    }
  }

  const int number_;
  const std::uint16_t port_;
  std::atomic<int>& refused_;
  std::mt19937 random_;
  std::atomic<bool> done_{false};
  std::atomic<int> connection_{0};
  mutable std::mutex mutex_;
  tcp::socket* socket_ = nullptr;
  Seen seen_;
  std::thread thread_;
};

// A new connection to the device port every 5 ms, as a device that is just coming finds it: each
// refusal is counted, and the longest time from the first refusal to the next connect that got in.
class Prober {
 public:
  explicit Prober(std::uint16_t port) : port_(port) {
    thread_ = std::thread([this] { run(); });
  }
  ~Prober() {
    done_ = true;
    thread_.join();
  }
  int refused() const { return refused_.load(); }
  double longest_refusing_ms() const { return longest_us_.load() / 1000.0; }

 private:
  void run() {
    bool refusing = false;
    Clock::time_point refusing_since{};
    while (!done_) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port_);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool in = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
      const int error = errno;
      ::close(fd);
      const auto now = Clock::now();
      if (!in && error == ECONNREFUSED) {
        refused_.fetch_add(1);
        if (!refusing) refusing_since = now;
        refusing = true;
      } else if (in && refusing) {
        const auto gap = std::chrono::duration_cast<std::chrono::microseconds>(now - refusing_since).count();
        longest_us_.store(std::max<long long>(longest_us_.load(), gap));
        refusing = false;
      }
      std::this_thread::sleep_for(milliseconds(5));
    }
  }

  const std::uint16_t port_;
  std::atomic<bool> done_{false};
  std::atomic<int> refused_{0};
  std::atomic<long long> longest_us_{0};
  std::thread thread_;
};

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// Until every device has had its clientState on a connection it opened after `before`.
bool wait_for_boards(const std::vector<std::unique_ptr<Device>>& devices, const std::vector<int>& before,
                     Clock::time_point until, Clock::time_point* last) {
  while (Clock::now() < until) {
    bool all = true;
    Clock::time_point latest{};
    for (std::size_t i = 0; i < devices.size() && all; ++i) {
      const Device::Seen seen = devices[i]->seen();
      all = seen.connection > before[i];
      latest = std::max(latest, seen.at);
    }
    if (all) {
      *last = latest;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

double bare_exec_ms() {
  const auto start = Clock::now();
  ::waitpid(program::start({KORVEL_BINARY, "--version"}, {}).pid, nullptr, 0);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int run() {
  support::log::set_console_enabled(false);
  test::TempDir data("korvel-bench");
  {
    auto handles = persistence::create_pool(data.path());
    if (!handles || !handles->writer.lock()->execute_script(test_support::deck_sql)) {
      std::fprintf(stderr, "the deck could not be made\n");
      return 1;
    }
  }
  // Below the system's own range, which the bridge takes its port from at each start.
  const std::uint16_t port = e2e::free_port();
  test_support::write_program_settings(data.path(), port);
  const program::Started started = program::start({KORVEL_BINARY}, test_support::program_environment(data.path()));
  struct Stop {
    const program::Started& started;
    ~Stop() { program::stop(started); }
  } stop{started};
  program::wait_for_answer(port, "/client");

  std::atomic<int> refused{0};
  std::vector<std::unique_ptr<Device>> devices;
  for (int i = 0; i < device_count; ++i) devices.push_back(std::make_unique<Device>(i, port, refused));
  const auto wait_limit = std::chrono::seconds(60);
  std::vector<int> none(device_count, 0);
  Clock::time_point ignored;
  if (!wait_for_boards(devices, none, Clock::now() + wait_limit, &ignored)) {
    std::fprintf(stderr, "the devices never had their boards\n");
    return 1;
  }
  refused = 0;

  std::vector<double> took;
  auto prober = std::make_unique<Prober>(port);
  for (int round = 0; round < restarts; ++round) {
    std::vector<int> before;
    for (const auto& device : devices) before.push_back(device->connection());
    e2e::FrontEnd front_end(data / "open-korvel.html");
    const auto clicked = Clock::now();
    auto asked = std::async(std::launch::async, [&front_end] {
      try {
        (void)front_end.invoke("restart_app", nlohmann::json::object());
      } catch (const std::exception&) {
        // The answer may be lost with the program that restarts.
      }
    });
    Clock::time_point last;
    const bool back = wait_for_boards(devices, before, clicked + wait_limit, &last);
    asked.get();
    if (!back) {
      std::fprintf(stderr, "restart %d: the devices never had their boards again\n", round + 1);
      return 1;
    }
    took.push_back(std::chrono::duration<double, std::milli>(last - clicked).count());
    std::printf("restart %d: every device had its board again after %.0f ms\n", round + 1, took.back());
    // The next click comes to a program that has settled.
    std::this_thread::sleep_for(milliseconds(300));
  }
  devices.clear();
  const int probes_refused = prober->refused();
  const double refusing_ms = prober->longest_refusing_ms();
  prober.reset();

  std::vector<double> floor;
  for (int i = 0; i < bare_execs; ++i) floor.push_back(bare_exec_ms());
  const double p50 = percentile(took, 0.5);
  const double max = *std::max_element(took.begin(), took.end());
  const double bare = percentile(floor, 0.5);
  std::printf("restart to every device's board (%d devices, %d restarts): p50 %.0f ms, max %.0f ms; "
              "bare exec of the program %.1f ms (p50 %.1fx, max %.1fx); connects refused: %d of the devices', %d of "
              "a connect every 5 ms (the port refusing for up to %.0f ms)\n",
              device_count, restarts, p50, max, bare, p50 / bare, max / bare, refused.load(), probes_refused, refusing_ms);
  verdict("restart to every device's board, p50 ms", p50, no_target());
  verdict("restart to every device's board, max ms", max, at_most(target_ms));
  verdict("bare exec of the program, ms", bare, no_target());
  verdict("connects to the device port refused during the restarts", refused.load() + probes_refused, at_most(0));
  return 0;
}

}  // namespace
}  // namespace korvel::bench

int main() {
  try {
    return korvel::bench::run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "the restart benchmark failed: %s\n", error.what());
    return 1;
  }
}
