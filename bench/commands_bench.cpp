// Reading a set_item argument (15 states, 2 triggers of 20 actions nested under if-else roles) from
// its text, against parsing the same text alone.

#include <string>

#include "desktop/commands/argument_records.hpp"
#include "ratio.hpp"
#include "support/json/parse.hpp"

namespace {

namespace json = korvel::support::json;
namespace dc = korvel::desktop::commands;

std::string action(int i, int depth) {
  std::string text = R"({"id":)" + std::to_string(i) + R"(,"uuid":"a-)" + std::to_string(i) +
                     R"(","type":"if-else","group":"system","settings":"{\"value\":1}","enabled":true,"children":{)";
  if (depth > 0) {
    text += R"("then":[)" + action(i * 10 + 1, depth - 1) + R"(],"else":[)" + action(i * 10 + 2, depth - 1) + "]";
  }
  return text + "}}";
}

const std::string& item_text() {
  static const std::string text = [] {
    std::string t = R"({"item":{"id":1,"boardId":2,"row":0,"col":1,"states":[)";
    for (int s = 0; s < 15; ++s) {
      if (s) t += ',';
      t += R"({"id":)" + std::to_string(s) + R"(,"uuid":"s-)" + std::to_string(s) +
           R"(","name":"State","title":{"font":"Inter","value":"Play","align":"middle","color":"#fff","size":12},)"
           R"("icon":{"id":3,"path":"/files/a.png","version":2,"color":null,"scale":100,"mode":"fill"},)"
           R"("color":{"value":"#123456"}})";
    }
    t += R"(],"triggers":[)";
    for (int g = 0; g < 2; ++g) {
      if (g) t += ',';
      t += R"({"id":)" + std::to_string(g) + R"(,"type":"press","actions":[)";
      // 20 actions per trigger: 10 roots, each with one nested child.
      for (int a = 0; a < 10; ++a) {
        if (a) t += ',';
        t += R"({"uuid":"r","type":"if-else","group":"system","children":{"then":[)" + action(a, 0) + "]}}";
      }
      t += "]}";
    }
    return t + R"(],"events":[]}})";
  }();
  return text;
}

void BM_ReadSetItemArgument(benchmark::State& state) {
  for (auto _ : state) {
    auto value = json::parse(item_text());
    json::canonicalize(*value);
    auto item = json::read_as<dc::SetItemDto>(value->object().front().value);
    benchmark::DoNotOptimize(item);
  }
}
BENCHMARK(BM_ReadSetItemArgument);

void BM_ParseSetItemText(benchmark::State& state) {
  for (auto _ : state) {
    auto value = json::parse(item_text());
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ParseSetItemText);

}  // namespace

KORVEL_BENCH_RATIO("set_item argument read vs parse alone (at most 2)", "BM_ReadSetItemArgument",
                   "BM_ParseSetItemText");
KORVEL_BENCH_MAIN();
