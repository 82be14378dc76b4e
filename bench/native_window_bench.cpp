// How long the program takes from its start to the first screen of its page rendered in its native
// window, against a bare GTK window with a web view on an empty page, from its start to its first
// frame, in the same run. The page asks for its window from the first animation frame after its
// first screen is on the page, and the program logs that it showed it: that line ends the
// candidate's time. The target is a ratio of at most 1.2: the program's own share of the window's
// start, over what GTK and WebKit take anyway (software rendering alone, on a machine without a
// GPU, makes the bare view many times slower than the program's bridge). The same program's start
// to the first answer of its bridge (no window) is shown beside it. The desktop is an Xvfb display
// and a session bus of the benchmark's own; where none can be made, the benchmark says why and
// measures nothing.

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "e2e/window/desktop_session.hpp"
#include "program_start.hpp"
#include "ratio.hpp"
#include "test_support/program_launch.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::bench {
namespace {

using namespace std::chrono_literals;

constexpr const char* ratio_label = "cold start to the painted native window over the bare web view's first frame";
constexpr double ratio_bound = 1.2;

// The desktop the program runs on, made once before anything is timed.
struct Desktop {
  std::unique_ptr<test::VirtualDisplay> display;
  std::unique_ptr<test::SessionBus> bus;
};

Desktop& desktop() {
  static Desktop made;
  return made;
}

// Makes the desktop and points this process's environment, which the program inherits, at it;
// the reason when it cannot be made.
std::string make_desktop() {
  try {
    desktop().display = std::make_unique<test::VirtualDisplay>();
    desktop().bus = std::make_unique<test::SessionBus>();
  } catch (const std::exception& e) {
    return e.what();
  }
  ::setenv("DISPLAY", desktop().display->name().c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", desktop().bus->address().c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  return {};
}

// The program on a fresh data folder with `window` as its KORVEL_WINDOW, its log on a pipe.
program::Started start(const test::TempDir& data, const char* window) {
  ::setenv("KORVEL_WINDOW", window, 1);
  return program::start({KORVEL_BINARY},
                        {"KORVEL_DATA_DIR=" + data.path().string(), "NO_COLOR=1",
                         "KORVEL_RESOURCE_DIR=" + (data / "resources").string()},
                        true);
}

// The bridge's port, from the line the program logs once it listens.
std::uint16_t bridge_port(int output) {
  constexpr std::string_view marker = "address=http://127.0.0.1:";
  const std::string text = program::read_until(output, marker);
  const std::size_t digits = text.find(marker) + marker.size();
  return static_cast<std::uint16_t>(std::stoi(text.substr(digits, text.find('/', digits) - digits)));
}

// One timed start: `window` as KORVEL_WINDOW, `shown` waits for what ends the time.
template <class Shown>
void time_starts(benchmark::State& state, const char* window, Shown shown) {
  for (auto _ : state) {
    state.PauseTiming();
    auto data = std::make_unique<test::TempDir>("korvel-bench");
    test_support::write_program_settings(data->path(), program::free_port());
    state.ResumeTiming();
    const program::Started started = start(*data, window);
    std::string failure;
    try {
      shown(started.output);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    state.PauseTiming();
    program::stop(started);
    data.reset();
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
    state.ResumeTiming();
  }
}

void BM_ColdStartToPaintedWindow(benchmark::State& state) {
  time_starts(state, "native", [](int output) { program::read_until(output, "The main window was shown"); });
}

void BM_ColdStartToBridgeAnswer(benchmark::State& state) {
  time_starts(state, "none", [](int output) { program::wait_for_answer(bridge_port(output), "/"); });
}

// The floor: a bare web view's start to its first frame, which no window of the program can beat.
void BM_BareWebViewFirstFrame(benchmark::State& state) {
  for (auto _ : state) {
    const program::Started started = program::start({KORVEL_BARE_WEB_VIEW}, {}, true);
    std::string failure;
    try {
      program::read_until(started.output, "painted");
    } catch (const std::exception& e) {
      failure = e.what();
    }
    state.PauseTiming();
    program::stop(started);
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
    state.ResumeTiming();
  }
}

BENCHMARK(BM_ColdStartToPaintedWindow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColdStartToBridgeAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareWebViewFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

KORVEL_BENCH_RATIO(ratio_label, "BM_ColdStartToPaintedWindow/real_time", "BM_BareWebViewFirstFrame/real_time",
                   at_most(ratio_bound));
// What the platform costs on this machine: the window and the bare web view over the program's
// start without a window.
KORVEL_BENCH_RATIO("painted native window over the bridge's first answer", "BM_ColdStartToPaintedWindow/real_time",
                   "BM_ColdStartToBridgeAnswer/real_time", no_target());
KORVEL_BENCH_RATIO("bare web view's first frame over the bridge's first answer",
                   "BM_BareWebViewFirstFrame/real_time", "BM_ColdStartToBridgeAnswer/real_time", no_target());

}  // namespace
}  // namespace korvel::bench

int main(int argc, char** argv) {
  if (const std::string why = korvel::bench::make_desktop(); !why.empty()) {
    std::printf("native window: skipped, no display can be made here: %s\n", why.c_str());
    korvel::bench::skipped(korvel::bench::ratio_label, korvel::bench::at_most(korvel::bench::ratio_bound));
    return 0;
  }
  return korvel::bench::run_main(argc, argv, {"--benchmark_repetitions=9", "--benchmark_min_time=0.1"});
}
