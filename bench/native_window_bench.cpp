// How long the program takes from its start to its native window shown on a display, against the
// same program's start to the first answer of its front-end bridge (no window). The page asks for
// its window only after its first screen has rendered, so the window turning viewable is the
// first paint of the view. The target is a ratio of at most 2. The display is an Xvfb of the
// benchmark's own; where none can be made, the benchmark says so and measures nothing.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e/window/desktop_session.hpp"
#include "ratio.hpp"
#include "test_support/program_launch.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::bench {
namespace {

using namespace std::chrono_literals;

std::uint16_t free_port() {
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor acceptor(context, {boost::asio::ip::address_v4::any(), 0});
  return acceptor.local_endpoint().port();
}

// Made once; nothing when Xvfb cannot start here.
test::VirtualDisplay* display() {
  static std::unique_ptr<test::VirtualDisplay> made = [] {
    try {
      return std::make_unique<test::VirtualDisplay>();
    } catch (const std::exception& e) {
      std::printf("native window: skipped, no display can be made here: %s\n", e.what());
      return std::unique_ptr<test::VirtualDisplay>();
    }
  }();
  return made.get();
}

struct Started {
  pid_t pid = -1;
  int output = -1;  // the program's output, when it was asked for
};

// The program on a fresh data folder with `window` as its KORVEL_WINDOW.
Started start(const test::TempDir& data, const char* window, bool read_output) {
  ::setenv("KORVEL_WINDOW", window, 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("DISPLAY", display()->name().c_str(), 1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int ends[2] = {-1, -1};
  if (read_output) {
    if (::pipe(ends) != 0) throw std::runtime_error("no pipe");
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Started started;
  started.pid = test_support::spawn_program(
      {KORVEL_BINARY},
      {"KORVEL_DATA_DIR=" + data.path().string(), "NO_COLOR=1", "KORVEL_RESOURCE_DIR=" + (data / "resources").string()},
      &actions);
  posix_spawn_file_actions_destroy(&actions);
  if (read_output) {
    ::close(ends[1]);
    started.output = ends[0];
  }
  return started;
}

void stop(const Started& started) {
  ::kill(started.pid, SIGTERM);
  ::waitpid(started.pid, nullptr, 0);
  if (started.output >= 0) ::close(started.output);
}

// The bridge's port, from the line the program logs once it listens.
std::uint16_t bridge_port(int output) {
  constexpr std::string_view marker = "address=http://127.0.0.1:";
  std::string text;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    if (const std::size_t at = text.find(marker); at != std::string::npos) {
      const std::size_t digits = at + marker.size();
      const std::size_t end = text.find('/', digits);
      if (end != std::string::npos) return static_cast<std::uint16_t>(std::stoi(text.substr(digits, end - digits)));
    }
    pollfd wait{output, POLLIN, 0};
    if (::poll(&wait, 1, 1000) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(output, buffer, sizeof(buffer));
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  throw std::runtime_error("the program never said where its bridge listens");
}

// Any answer at all: without the page's cookie the bridge refuses, and that is an answer too.
void wait_for_answer(std::uint16_t port) {
  const std::string request =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char byte = 0;
    const bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                          ::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size()) &&
                          ::read(fd, &byte, 1) == 1;
    ::close(fd);
    if (answered) return;
    std::this_thread::sleep_for(500us);
  }
  throw std::runtime_error("the bridge never answered");
}

void BM_ColdStartToPaintedWindow(benchmark::State& state) {
  if (display() == nullptr) return state.SkipWithError("no display");
  for (auto _ : state) {
    state.PauseTiming();
    auto data = std::make_unique<test::TempDir>("korvel-bench");
    test_support::write_program_settings(data->path(), free_port());
    state.ResumeTiming();
    const Started started = start(*data, "native", false);
    const std::optional<Window> window = test::find_window(display()->x(), started.pid, "Korvel", 60s, 2ms);
    const bool shown = window && test::wait_viewable(display()->x(), *window, true, 60s, 2ms);
    state.PauseTiming();
    stop(started);
    data.reset();
    if (!shown) state.SkipWithError("the window was never shown");
    state.ResumeTiming();
  }
}

void BM_ColdStartToBridgeAnswer(benchmark::State& state) {
  if (display() == nullptr) return state.SkipWithError("no display");
  for (auto _ : state) {
    state.PauseTiming();
    auto data = std::make_unique<test::TempDir>("korvel-bench");
    test_support::write_program_settings(data->path(), free_port());
    state.ResumeTiming();
    const Started started = start(*data, "none", true);
    wait_for_answer(bridge_port(started.output));
    state.PauseTiming();
    stop(started);
    data.reset();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_ColdStartToPaintedWindow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColdStartToBridgeAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();

KORVEL_BENCH_RATIO("cold start to the painted native window", "BM_ColdStartToPaintedWindow/real_time",
                   "BM_ColdStartToBridgeAnswer/real_time", at_most(2));

}  // namespace
}  // namespace korvel::bench

KORVEL_BENCH_MAIN_WITH("--benchmark_repetitions=5", "--benchmark_min_time=0.1")
