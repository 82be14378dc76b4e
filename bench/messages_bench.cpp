// Reading and writing WebSocket frames with the message readers and writers, against nlohmann's plain
// parse and dump of the same bytes: a client's press (read, then written again) and an itemsState
// frame of fifty items (the text parsed, and the message written from its records).
#include <nlohmann/json.hpp>
#include <string>

#include "ratio.hpp"
#include "server/messages/client_inbound.hpp"
#include "server/messages/client_outbound.hpp"
#include "support/json/parse.hpp"

namespace {

using namespace korvel::server::messages;

const std::string press_frame = R"({"type":"event","event":{"event":"press","payload":12}})";

// Items of a typical board: every state member set on some, a title with escapes and non-ASCII text,
// icons with and without their optional members, some items without a state.
ClientOutboundMessage items_state() {
  ClientOutboundEvent::ItemsState items;
  for (int i = 0; i < 50; ++i) {
    ItemPayload item{1000 + i, 7, i / 8, i % 8, StatePayload{}};
    if (i % 5 != 4) {
      item.state->id = 5000 + i;
      item.state->title =
          TitlePayload{"Scene " + std::to_string(i) + " \"caf\xC3\xA9\"", korvel::domain::TextAlign::Middle,
                       i % 2 ? std::optional<std::string>("Inter") : std::nullopt, "#ffffff", 14};
      item.state->icon = IconPayload{i,  "/icons/mdi/" + std::to_string(i) + ".svg",
                                     3,  i % 3 ? std::optional<std::string>("#ff8800") : std::nullopt,
                                     80, korvel::domain::IconColorMode::Stroke};
      item.state->color = ColorPayload{"#202020"};
    }
    items.items.push_back(std::move(item));
  }
  return ClientOutboundMessage{ClientOutboundMessage::Event{{std::move(items)}}};
}

const ClientOutboundMessage& items_message() {
  static const ClientOutboundMessage message = items_state();
  return message;
}

const std::string& items_frame() {
  static const std::string text = *items_message().to_json();
  return text;
}

void BM_PressReadWrite(benchmark::State& state) {
  for (auto _ : state) {
    auto message = WsClientMessage::from_json(press_frame);
    auto text = message->to_json();
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_PressReadWrite);

void BM_PressNlohmannParseDump(benchmark::State& state) {
  for (auto _ : state) {
    auto text = nlohmann::json::parse(press_frame).dump();
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_PressNlohmannParseDump);

void BM_ItemsStateParseWrite(benchmark::State& state) {
  for (auto _ : state) {
    auto value = korvel::support::json::parse(items_frame());
    benchmark::DoNotOptimize(&value);
    auto text = items_message().to_json();
    benchmark::DoNotOptimize(text->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * items_frame().size()));
}
BENCHMARK(BM_ItemsStateParseWrite);

void BM_ItemsStateWrite(benchmark::State& state) {
  for (auto _ : state) {
    auto text = items_message().to_json();
    benchmark::DoNotOptimize(text->data());
  }
}
BENCHMARK(BM_ItemsStateWrite);

void BM_ItemsStateNlohmannParseDump(benchmark::State& state) {
  for (auto _ : state) {
    auto text = nlohmann::json::parse(items_frame()).dump();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * items_frame().size()));
}
BENCHMARK(BM_ItemsStateNlohmannParseDump);

void BM_ItemsStateNlohmannDump(benchmark::State& state) {
  const auto parsed = nlohmann::ordered_json::parse(items_frame());
  for (auto _ : state) {
    auto text = parsed.dump();
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_ItemsStateNlohmannDump);

}  // namespace

KORVEL_BENCH_RATIO("press frame read+write vs nlohmann parse+dump", "BM_PressReadWrite", "BM_PressNlohmannParseDump",
                   korvel::bench::at_most(2));
KORVEL_BENCH_RATIO("itemsState (50 items) parse+write vs nlohmann parse+dump", "BM_ItemsStateParseWrite",
                   "BM_ItemsStateNlohmannParseDump", korvel::bench::at_most(2));
KORVEL_BENCH_RATIO("itemsState (50 items) write vs nlohmann dump", "BM_ItemsStateWrite", "BM_ItemsStateNlohmannDump",
                   korvel::bench::at_most(2));
KORVEL_BENCH_MAIN();
