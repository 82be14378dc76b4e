// Reading and writing back one frame of about fifty members with the strict reader, against
// nlohmann's parse and dump of the same bytes.
#include <nlohmann/json.hpp>

#include <string>

#include <fmt/format.h>

#include "ratio.hpp"
#include "support/json/parse.hpp"
#include "support/json/write.hpp"

namespace {

// Members of every kind a frame carries: ids, names with escapes and non-ASCII text, flags, nulls,
// fractions, and small nested records and lists.
std::string frame_text() {
  std::string members;
  for (int i = 0; i < 50; ++i) {
    if (i > 0) {
      members += ',';
    }
    switch (i % 6) {
      case 0:
        members += fmt::format(R"("id{}":{})", i, 100000 + i * 7919);
        break;
      case 1:
        members += fmt::format(R"("name{}":"Board \"{}\" \u00e9t\u00e9 \u2014 caf\u00e9\n")", i, i);
        break;
      case 2:
        members += fmt::format(R"("flag{}":{})", i, i % 4 == 0 ? "true" : "false");
        break;
      case 3:
        members += fmt::format(R"("ratio{}":{}.{})", i, i, 25 * i);
        break;
      case 4:
        members += fmt::format(R"("state{}":{{"id":{},"title":null,"icon":"/files/icon-{}.png","color":"#ff8800"}})",
                               i, -i, i);
        break;
      default:
        members += fmt::format(R"("list{}":[1,2,3,-4,5.5,"six",null])", i);
    }
  }
  return R"({"type":"event","event":{"event":"update","payload":{)" + members + "}}}";
}

const std::string& frame() {
  static const std::string text = frame_text();
  return text;
}

void BM_StrictParseWrite(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    auto value = korvel::support::json::parse(frame());
    out.clear();
    korvel::support::json::write_value(out, *value);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame().size()));
}
BENCHMARK(BM_StrictParseWrite);

void BM_NlohmannParseDump(benchmark::State& state) {
  for (auto _ : state) {
    auto value = nlohmann::json::parse(frame());
    auto out = value.dump();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame().size()));
}
BENCHMARK(BM_NlohmannParseDump);

}  // namespace

KORVEL_BENCH_RATIO("json frame parse+write vs nlohmann parse+dump", "BM_StrictParseWrite", "BM_NlohmannParseDump",
                   korvel::bench::at_most(2));
KORVEL_BENCH_MAIN();
