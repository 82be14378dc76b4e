// Recording a usage event through the reporter's handle, against one send of the same event on the
// bare channel, built in place there as cheaply as the channel allows: the handle may add little to
// the channel's own cost. Both channels are emptied outside the timing now and then so that memory
// stays flat. The repetitions of the two are interleaved: a process runs in one of two speeds of its
// allocator and caches, and a pair measured apart can land in different ones.
#include <memory>

#include "usage/reporter.hpp"
#include "ratio.hpp"

namespace usage = korvel::usage;
using korvel::domain::UsageEvent;
using korvel::domain::UsageEventKind;

namespace {

void drain_now_and_then(benchmark::State& state, const korvel::support::async::Channel<usage::UsageMessage>& channel,
                        std::size_t& sent) {
  if (++sent % 4096 != 0) return;
  state.PauseTiming();
  while (channel.try_receive()) {
  }
  state.ResumeTiming();
}

}  // namespace

static void BM_UsageRecord(benchmark::State& state) {
  korvel::support::async::Channel<usage::UsageMessage> channel;
  auto reporter = std::make_shared<usage::UsageReporter>("3f2b8c1e-5d4a-4c6b-9e7f-0a1b2c3d4e5f", channel, nullptr,
                                                         std::make_shared<usage::ExitDeadline>());
  std::shared_ptr<korvel::domain::UsagePort> port = reporter;
  std::size_t sent = 0;
  for (auto _ : state) {
    port->record(UsageEvent{UsageEventKind::ActionRun, "system.delay"});
    drain_now_and_then(state, channel, sent);
  }
}
BENCHMARK(BM_UsageRecord);

static void BM_BareChannelSend(benchmark::State& state) {
  korvel::support::async::Channel<usage::UsageMessage> channel;
  std::size_t sent = 0;
  for (auto _ : state) {
    channel.emplace(UsageEvent{UsageEventKind::ActionRun, "system.delay"});
    drain_now_and_then(state, channel, sent);
  }
}
BENCHMARK(BM_BareChannelSend);

KORVEL_BENCH_RATIO("usage record vs bare channel send", "BM_UsageRecord", "BM_BareChannelSend",
                   korvel::bench::at_most(2));
KORVEL_BENCH_MAIN_WITH("--benchmark_repetitions=9");
