// Starting a plugin until it runs: spawn_plugin of the fixture plugin through the plugin runtime,
// timed until its status is "running" (its WebSocket connection authenticated by the program's own
// server), against a bare `node -e` started without the runtime that connects a WebSocket with a
// valid token to the same server, timed until the server has authenticated it. 50 starts each in
// the same run; each side's median start is compared. Target: at most 1.5.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "packages/plugin/catalog.hpp"
#include "packages/plugin/service.hpp"
#include "platform/process/child_process.hpp"
#include "ratio.hpp"
#include "server/session/runtime_deck.hpp"
#include "test_support/plugin_runtime_fakes.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::bench {
namespace {


using Bed = server::session::testing::RuntimeDeck;

Bed& bed() {
  static Bed* shared = new Bed("plugin.js");
  return *shared;
}

void wait_until(const std::function<bool()>& done, benchmark::State& state) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) {
      state.SkipWithError("the plugin never connected");
      return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void BM_SpawnPlugin(benchmark::State& state) {
  Bed& b = bed();
  const domain::CatalogPlugin entry = b.catalog->plugins().value().at(0);
  for (auto _ : state) {
    if (!b.deck.runtime->run(b.runtime->spawn_plugin(entry))) state.SkipWithError("the start failed");
    wait_until([&] { return b.status->status("fixture").status == domain::PluginStatus::Running; }, state);
    state.PauseTiming();
    (void)b.deck.runtime->run(b.runtime->stop_plugin("fixture"), std::chrono::seconds(15));
    state.ResumeTiming();
  }
}

void BM_BareNodeConnect(benchmark::State& state) {
  Bed& b = bed();
  const std::string url = fmt::format("ws://127.0.0.1:{}/ws/plugin", b.serving->port());
  for (auto _ : state) {
    state.PauseTiming();
    const domain::IssuedPluginGrant grant =
        b.deck.runtime->run(b.deck.state->auth->issue_plugin_grant("fixture", server::state::supported_api_version));
    const std::string connected = fmt::format("connected fixture {}", grant.spawn_generation);
    state.ResumeTiming();
    auto child = platform::process::spawn_child(
        b.deck.runtime->executor(),
        platform::process::ChildCommand{KORVEL_NODE,
                                     {"-e", "const W = require('ws'); new W(process.env.KORVEL_WS_URL, "
                                            "['korvel-plugin-v1', process.env.KORVEL_PLUGIN_TOKEN]);"},
                                     {{"KORVEL_PLUGIN_TOKEN", grant.token}, {"KORVEL_WS_URL", url}}},
        [](platform::process::ChildEvent) {});
    if (!child) state.SkipWithError("node could not be started");
    wait_until([&] { return !b.deck.journal->starting(connected).empty(); }, state);
    state.PauseTiming();
    if (child) (void)(*child)->kill_blocking();
    b.deck.journal->clear();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_SpawnPlugin)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareNodeConnect)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

KORVEL_BENCH_RATIO("spawn_plugin until running vs a bare node connecting",
                   "BM_SpawnPlugin/iterations:1/real_time",
                   "BM_BareNodeConnect/iterations:1/real_time", at_most(1.5));

}  // namespace
}  // namespace korvel::bench

KORVEL_BENCH_MAIN_WITH("--benchmark_repetitions=50");
