#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "check.hpp"
#include "desktop/frontend/commands/dispatch.hpp"
#include "support/json/canonical.hpp"
#include "support/json/nlohmann.hpp"

using namespace korvel::desktop::frontend::commands;
namespace json = korvel::support::json;

namespace {

void read_row(const CommandRow& row, const json::Value& value, std::string_view text) {
  auto read = row.read(Payload{value});
  if (!read && read.error().empty()) {
    korvel::fuzz::fail("arguments refused without a text", text);
  }
}

}  // namespace

// The front-end's call arguments arrive as one JSON object; every command reads its record from it.
// Each command also reads, under every key it takes, the whole value and each of its members' values,
// so that every kind of argument is reached without the input first naming the key that holds it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json arguments = nlohmann::json::parse(text, nullptr, false);
  if (arguments.is_discarded()) {
    return 0;
  }
  json::Value payload = json::from_nlohmann(arguments);
  json::canonicalize(payload);
  std::vector<const json::Value*> candidates{&payload};
  if (payload.is_object()) {
    for (const json::Member& member : payload.object()) candidates.push_back(&member.value);
  }
  std::set<std::vector<std::string_view>> shapes;
  for (const CommandRow& row : command_table()) {
    read_row(row, payload, text);
    std::vector<std::string_view> shape;
    for (const Argument& argument : row.arguments) shape.push_back(argument.type);
    if (row.arguments.empty() || !shapes.insert(shape).second) {
      continue;
    }
    for (const json::Value* candidate : candidates) {
      json::Value::Object filled;
      for (const Argument& argument : row.arguments) filled.push_back({std::string(argument.key), *candidate, {}});
      read_row(row, json::Value(std::move(filled)), text);
    }
  }
  return 0;
}
