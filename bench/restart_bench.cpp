// How long the devices are without their board when the program restarts: from the restart asked
// for as the window's Settings screen asks (restart_app through the bridge) until every one of the
// connected devices has its clientState again, p50 and max over several restarts, beside the floor
// of any restart: a bare exec of the same program (it prints its version and ends). The devices are
// raw WebSocket clients that come back as the device app does (its waits before a new try), and
// every connect the port refused during the restarts is counted: the target is none.
//
// The restarts run twice: with no window, and as a user has the program, with its native window
// (its web view and the view's helper processes) on an Xvfb display and a session bus that the
// benchmark starts for it; where no display can be made it says why and measures the first alone.
// Each restart also gives the time from the old image's "Korvel stopped" to the new image's first
// line, which is what the exec and the way to it cost, and, with the window, the time until the new
// window has painted its page again. Where KORVEL_RUN_BINARY names the program as scripts/run builds
// it (scripts/bench builds that one too), the restarts from the window are measured with it as well,
// and told as information.

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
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
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/front_end.hpp"
#include "e2e/program_child.hpp"
#include "e2e/window/desktop_session.hpp"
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
// With the window: its page loads beside the devices' start, which no longer waits for it.
constexpr double window_p50_target_ms = 150;
constexpr double window_max_target_ms = 250;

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

// The program's log as it comes, each line with the moment it arrived: its console output is
// written as it is logged, so the arrival is when the program said it.
class LogReader {
 public:
  struct Line {
    std::size_t index = 0;
    Clock::time_point at{};
  };

  explicit LogReader(int output) : output_(output) {
    thread_ = std::thread([this] { run(); });
  }
  ~LogReader() {
    done_ = true;
    thread_.join();
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }

  // The first line from `from` on that holds `marker`; throws when none comes by `until`.
  Line wait_for(std::string_view marker, std::size_t from, Clock::time_point until) const {
    std::unique_lock lock(mutex_);
    for (std::size_t i = from;;) {
      for (; i < lines_.size(); ++i) {
        if (lines_[i].text.find(marker) != std::string::npos) return {i, lines_[i].at};
      }
      if (ended_ || arrived_.wait_until(lock, until) == std::cv_status::timeout) break;
    }
    std::string told;
    for (std::size_t i = lines_.size() > 40 ? lines_.size() - 40 : 0; i < lines_.size(); ++i) told += lines_[i].text + "\n";
    throw std::runtime_error("the program never logged \"" + std::string(marker) + "\"; its last lines:\n" + told);
  }

 private:
  struct Arrived {
    std::string text;
    Clock::time_point at;
  };

  void run() {
    std::string pending;
    while (!done_) {
      pollfd ready{output_, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      char buffer[8192];
      const ssize_t got = ::read(output_, buffer, sizeof(buffer));
      const auto now = Clock::now();
      std::lock_guard lock(mutex_);
      if (got <= 0) {
        ended_ = true;
        arrived_.notify_all();
        return;
      }
      pending.append(buffer, static_cast<std::size_t>(got));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        lines_.push_back({pending.substr(0, end), now});
      }
      arrived_.notify_all();
    }
  }

  const int output_;
  std::atomic<bool> done_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<Arrived> lines_;
  bool ended_ = false;
  std::thread thread_;
};

// What the program is restarted from: no window (KORVEL_WINDOW=none, the devices' side alone), or
// the native window on the desktop made for it, with its web view and the view's helper processes.
enum class WindowMode { none, native };

struct Figures {
  std::vector<double> boards;   // restart_app to every device's clientState
  std::vector<double> exec;     // "Korvel stopped" to the new image's first line
  std::vector<double> painted;  // restart_app to the window painted again (native only)
  int refused = 0;              // the devices' connects refused, and the prober's
};

// The running program, its log read as it comes. A SIGTERM ends it; its log is read until it has
// ended, so that its way out never waits on a full pipe.
struct Running {
  program::Started started;
  std::unique_ptr<LogReader> log;
  explicit Running(program::Started s) : started(s), log(std::make_unique<LogReader>(s.output)) {}
  ~Running() {
    ::kill(started.pid, SIGTERM);
    ::waitpid(started.pid, nullptr, 0);
    log.reset();
    ::close(started.output);
  }
};

// The new image's first line: the one that says where its log file is.
constexpr std::string_view first_line = "log file directory";

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

Figures measure(WindowMode window, const std::string& binary = KORVEL_BINARY) {
  test::TempDir data("korvel-bench");
  {
    auto handles = persistence::create_pool(data.path());
    if (!handles || !handles->writer.lock()->execute_script(test_support::deck_sql)) {
      throw std::runtime_error("the deck could not be made");
    }
  }
  // Below the system's own range, which the bridge takes its port from at each start.
  const std::uint16_t port = e2e::free_port();
  test_support::write_program_settings(data.path(), port);
  // The window's choice is this process's environment, which the program inherits and which
  // wins over what is added to it.
  ::setenv("KORVEL_WINDOW", window == WindowMode::native ? "native" : "none", 1);
  Running korvel(program::start({binary},
                                {"KORVEL_DATA_DIR=" + data.path().string(), "NO_COLOR=1",
                                 "KORVEL_RESOURCE_DIR=" + (data / "resources").string()},
                                true));
  const auto wait_limit = std::chrono::seconds(60);
  korvel.log->wait_for("setup complete", 0, Clock::now() + wait_limit);
  std::filesystem::path launch_file = data / "open-korvel.html";
  if (window == WindowMode::native) {
    korvel.log->wait_for("The main window was shown", 0, Clock::now() + wait_limit);
    // The window was handed its address; the restart is asked for on it, as its Settings screen asks.
    const std::optional<std::string> url = test::launch_url_in_memory(korvel.started.pid);
    if (!url) throw std::runtime_error("the window's address is not in the program's memory");
    launch_file = data / "window-address.html";
    std::ofstream(launch_file) << "<meta http-equiv=\"refresh\" content=\"0; url=" << *url << "\">";
  }
  program::wait_for_answer(port, "/client");

  std::atomic<int> refused{0};
  std::vector<std::unique_ptr<Device>> devices;
  for (int i = 0; i < device_count; ++i) devices.push_back(std::make_unique<Device>(i, port, refused));
  std::vector<int> none(device_count, 0);
  Clock::time_point ignored;
  if (!wait_for_boards(devices, none, Clock::now() + wait_limit, &ignored)) {
    throw std::runtime_error("the devices never had their boards");
  }
  refused = 0;

  Figures figures;
  const std::string mode = std::string(window == WindowMode::native ? "with the native window" : "with no window") +
                           (binary == KORVEL_BINARY ? "" : " (the build scripts/run makes)");
  auto prober = std::make_unique<Prober>(port);
  for (int round = 0; round < restarts; ++round) {
    std::vector<int> before;
    for (const auto& device : devices) before.push_back(device->connection());
    e2e::FrontEnd front_end(launch_file);
    const std::size_t logged = korvel.log->size();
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
    if (!back) throw std::runtime_error("restart " + std::to_string(round + 1) + ": the devices never had their boards again");
    const auto until = clicked + wait_limit;
    const LogReader::Line stopped = korvel.log->wait_for("Korvel stopped", logged, until);
    const LogReader::Line started = korvel.log->wait_for(first_line, stopped.index + 1, until);
    figures.boards.push_back(ms_between(clicked, last));
    figures.exec.push_back(ms_between(stopped.at, started.at));
    std::printf("restart %d %s: \"Korvel stopped\" after %.0f ms, the new image's first line %.0f ms later; every "
                "device had its board again after %.0f ms",
                round + 1, mode.c_str(), ms_between(clicked, stopped.at), figures.exec.back(), figures.boards.back());
    if (window == WindowMode::native) {
      const LogReader::Line shown = korvel.log->wait_for("The main window was shown", started.index + 1, until);
      figures.painted.push_back(ms_between(clicked, shown.at));
      std::printf("; the window painted again after %.0f ms", figures.painted.back());
    }
    std::printf("\n");
    std::fflush(stdout);
    // The next click comes to a program that has settled.
    korvel.log->wait_for("setup complete", started.index + 1, until);
    std::this_thread::sleep_for(milliseconds(300));
  }
  devices.clear();
  figures.refused = refused.load() + prober->refused();
  std::printf("connects refused %s: %d of the devices', %d of a connect every 5 ms (the port refusing for up to "
              "%.0f ms)\n",
              mode.c_str(), refused.load(), prober->refused(), prober->longest_refusing_ms());
  prober.reset();
  return figures;
}

// The desktop the windowed restarts run on, made by this benchmark, with this process's
// environment (which the program inherits) pointed at it; the reason when it cannot be made.
struct Desktop {
  std::unique_ptr<test::VirtualDisplay> display;
  std::unique_ptr<test::SessionBus> bus;
};

std::string make_desktop(Desktop& desktop) {
  try {
    desktop.display = std::make_unique<test::VirtualDisplay>();
    desktop.bus = std::make_unique<test::SessionBus>();
  } catch (const std::exception& e) {
    return e.what();
  }
  ::setenv("DISPLAY", desktop.display->name().c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", desktop.bus->address().c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  return {};
}

constexpr const char* window_boards_p50 = "restart from the window to every device's board, p50 ms";
constexpr const char* window_boards_max = "restart from the window to every device's board, max ms";
constexpr const char* window_exec = "restart from the window, \"Korvel stopped\" to the new image's first line, max ms";
constexpr const char* window_painted = "restart from the window to the window painted again, p50 ms";
constexpr const char* window_refused = "connects to the device port refused during the restarts from the window";
constexpr double exec_target_ms = 50;

int run() {
  support::log::set_console_enabled(false);
  const Figures headless = measure(WindowMode::none);
  Desktop desktop;
  const std::string no_desktop = make_desktop(desktop);
  std::optional<Figures> windowed;
  // The program as scripts/run builds it (RelWithDebInfo), where scripts/bench has built it too: how
  // a user who starts it that way has it, told beside the Release build's figures.
  const char* run_binary = std::getenv("KORVEL_RUN_BINARY");
  std::optional<Figures> windowed_run;
  if (no_desktop.empty()) {
    windowed = measure(WindowMode::native);
    if (run_binary != nullptr && *run_binary != '\0') windowed_run = measure(WindowMode::native, run_binary);
  } else {
    std::printf("the restarts from the native window: skipped, no display can be made here: %s\n", no_desktop.c_str());
  }

  std::vector<double> floor;
  for (int i = 0; i < bare_execs; ++i) floor.push_back(bare_exec_ms());
  const double bare = percentile(floor, 0.5);
  const auto maximum = [](const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); };
  std::printf("bare exec of the program (it prints its version and ends): p50 %.1f ms\n", bare);
  const double p50 = percentile(headless.boards, 0.5);
  const double max = maximum(headless.boards);
  std::printf("restart with no window to every device's board (%d devices, %d restarts): p50 %.0f ms, max %.0f ms "
              "(p50 %.1fx, max %.1fx the bare exec); \"Korvel stopped\" to the new image's first line: p50 %.1f ms, "
              "max %.1f ms (p50 %.1fx the bare exec); connects refused: %d\n",
              device_count, restarts, p50, max, p50 / bare, max / bare, percentile(headless.exec, 0.5),
              maximum(headless.exec), percentile(headless.exec, 0.5) / bare, headless.refused);
  const auto print_windowed = [&](const Figures& figures, const char* build) {
    const double boards_p50 = percentile(figures.boards, 0.5);
    const double boards_max = maximum(figures.boards);
    const double exec_p50 = percentile(figures.exec, 0.5);
    const double exec_max = maximum(figures.exec);
    std::printf("restart from the native window%s to every device's board (%d devices, %d restarts): p50 %.0f ms, "
                "max %.0f ms (p50 %.1fx, max %.1fx the bare exec; %.1fx the restart with no window; targets p50 "
                "%.0f ms, max %.0f ms); \"Korvel stopped\" to the new image's first line: p50 %.1f ms, max %.1f ms "
                "(p50 %.1fx the bare exec; target %.0f ms); to the window painted again: p50 %.0f ms, max %.0f ms; "
                "connects refused: %d\n",
                build, device_count, restarts, boards_p50, boards_max, boards_p50 / bare, boards_max / bare,
                boards_p50 / p50, window_p50_target_ms, window_max_target_ms, exec_p50, exec_max, exec_p50 / bare,
                exec_target_ms, percentile(figures.painted, 0.5), maximum(figures.painted), figures.refused);
  };
  if (windowed) print_windowed(*windowed, "");
  if (windowed_run) print_windowed(*windowed_run, " (the build scripts/run makes)");
  verdict("restart to every device's board, p50 ms", p50, no_target());
  verdict("restart to every device's board, max ms", max, at_most(target_ms));
  verdict("bare exec of the program, ms", bare, no_target());
  verdict("connects to the device port refused during the restarts", headless.refused, at_most(0));
  if (windowed) {
    verdict(window_boards_p50, percentile(windowed->boards, 0.5), at_most(window_p50_target_ms));
    verdict(window_boards_max, maximum(windowed->boards), at_most(window_max_target_ms));
    verdict(window_exec, maximum(windowed->exec), at_most(exec_target_ms));
    verdict(window_painted, percentile(windowed->painted, 0.5), no_target());
    verdict(window_refused, windowed->refused, at_most(0));
  } else {
    skipped(window_boards_p50, at_most(window_p50_target_ms));
    skipped(window_boards_max, at_most(window_max_target_ms));
    skipped(window_exec, at_most(exec_target_ms));
    skipped(window_painted, no_target());
    skipped(window_refused, at_most(0));
  }
  if (windowed_run) {
    verdict("restart from the window to every device's board, build of scripts/run, p50 ms",
            percentile(windowed_run->boards, 0.5), no_target());
    verdict("restart from the window to every device's board, build of scripts/run, max ms",
            maximum(windowed_run->boards), no_target());
    verdict("connects to the device port refused during the restarts from the window, build of scripts/run",
            windowed_run->refused, no_target());
  } else {
    std::printf("the restarts from the native window with the build scripts/run makes: skipped, %s\n",
                no_desktop.empty() ? "KORVEL_RUN_BINARY names none" : "no display can be made here");
    skipped("restart from the window to every device's board, build of scripts/run, p50 ms", no_target());
    skipped("restart from the window to every device's board, build of scripts/run, max ms", no_target());
    skipped("connects to the device port refused during the restarts from the window, build of scripts/run",
            no_target());
  }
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
