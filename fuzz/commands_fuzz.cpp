#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

#include <nlohmann/json.hpp>

#include "check.hpp"
#include "desktop/frontend/commands/dispatch.hpp"
#include "support/json/canonical.hpp"
#include "support/json/nlohmann.hpp"

using namespace korvel::desktop::commands;
namespace json = korvel::support::json;

namespace {

void read_argument(const Argument& argument, const json::Value& value, std::string_view text) {
  auto read = argument.read(value);
  if (!read && read.error().message.empty()) {
    korvel::fuzz::fail("an argument refused without a text", text);
  }
}

}  // namespace

// The front-end's call arguments arrive as one JSON object; every command reads its keys from it in
// table order, and every kind of argument is also read from the whole value, so that a record is
// reached without first finding the key that holds it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json arguments = nlohmann::json::parse(text, nullptr, false);
  if (arguments.is_discarded()) {
    return 0;
  }
  json::Value payload = json::from_nlohmann(arguments);
  json::canonicalize(payload);
  std::set<ReadArgument> kinds;
  for (const CommandRow& row : command_table()) {
    for (const Argument& argument : row.arguments) {
      if (kinds.insert(argument.read).second) {
        read_argument(argument, payload, text);
      }
      if (!payload.is_object()) {
        continue;
      }
      for (const json::Member& member : payload.object()) {
        if (member.key == argument.key) {
          read_argument(argument, member.value, text);
          break;
        }
      }
    }
  }
  return 0;
}
