#pragma once
// The values that plugins publish under their own keys (their push sources), kept while the program
// runs and read back when a condition or operand refers to such a source. One store per process.

#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "domain/json_value.hpp"
#include "domain/text_key.hpp"

namespace korvel::domain {

class VariableStore {
 public:
  VariableStore() = default;
  VariableStore(const VariableStore&) = delete;
  VariableStore& operator=(const VariableStore&) = delete;

  // A deep copy of the plugin's value under `key`.
  std::optional<JsonValue> get(std::string_view plugin_id, std::string_view key) const;
  // Stores the value, replacing any earlier one.
  void set(std::string_view plugin_id, std::string_view key, JsonValue value);
  // Removes every value of the plugin (its connection closed).
  void clear(std::string_view plugin_id);

 private:
  mutable std::shared_mutex mutex_;
  TextKeyMap<2, JsonValue> values_;
};

}  // namespace korvel::domain
