// Writing and reading back one item state document, against nlohmann's dump and parse of the same
// document.
#include <nlohmann/json.hpp>

#include <string>

#include "persistence/state_document.hpp"
#include "ratio.hpp"

namespace {

using korvel::domain::StateSnapshot;

// The title holds quotation marks, so writing has to escape them and reading has to undo that.
// Fields left out here keep their defaults.
StateSnapshot snapshot() {
  using namespace korvel::domain;
  return StateSnapshot{
      .id = 1234,
      .uuid = "0f8fad5b-d9cb-469f-a165-70867728950e",
      .title = TitleState{.value = "Mute \"mic\"", .align = TextAlign::Middle, .font = "Inter", .color = "#ffffff",
                          .size = 14},
      .icon = IconState{.id = 77, .path = "iconsets/core/mic-off.svg", .version = 3, .color = "#ff8800",
                        .scale = 80, .mode = IconColorMode::Stroke},
      .color = ColorState{.value = "#202830"},
  };
}

const std::string& document() {
  // Encoded once, on first use, so the dump, decode and parse benchmarks all work on the same
  // text. The two dereferences rely on this fixed snapshot encoding successfully.
  static const std::string text = **korvel::persistence::encode_item_state(snapshot());
  return text;
}

void BM_EncodeItemState(benchmark::State& state) {
  const StateSnapshot value = snapshot();
  for (auto _ : state) {
    auto text = korvel::persistence::encode_item_state(value);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_EncodeItemState);

void BM_NlohmannDump(benchmark::State& state) {
  // Parsed outside the loop so that only the dump is timed. `ordered_json` keeps the keys in
  // document order, where plain `json` would sort them and write a different text.
  const auto value = nlohmann::ordered_json::parse(document());
  for (auto _ : state) {
    auto text = value.dump();
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_NlohmannDump);

void BM_DecodeItemState(benchmark::State& state) {
  // `document()` returns a reference to the finished static string, so a pass copies no text
  // before decoding.
  for (auto _ : state) {
    auto value = korvel::persistence::decode_item_state(document());
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_DecodeItemState);

void BM_NlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    auto value = nlohmann::json::parse(document());
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_NlohmannParse);

}  // namespace

// The quoted names must match the registered benchmark functions.
KORVEL_BENCH_RATIO("item state encode vs nlohmann dump", "BM_EncodeItemState", "BM_NlohmannDump", korvel::bench::no_target());
KORVEL_BENCH_RATIO("item state decode vs nlohmann parse", "BM_DecodeItemState", "BM_NlohmannParse", korvel::bench::no_target());
KORVEL_BENCH_MAIN();
