#pragma once
// The values of one action run (routine arguments under the namespace "params", values that events
// and plugin actions hand to the run). One store per run, dropped with it.

#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "domain/scalar_value.hpp"
#include "domain/text_key.hpp"

namespace korvel::domain {

class RunStore {
 public:
  RunStore() = default;
  RunStore(const RunStore&) = delete;
  RunStore& operator=(const RunStore&) = delete;

  // A copy of the value under (namespace, scope, name), compared byte for byte.
  std::optional<ScalarValue> get(std::string_view ns, std::string_view scope,
                                 std::string_view name) const;
  // Stores the value, replacing any earlier one. Values are never removed.
  void set(std::string_view ns, std::string_view scope, std::string_view name, ScalarValue value);

 private:
  mutable std::shared_mutex mutex_;
  TextKeyMap<3, ScalarValue> values_;
};

}  // namespace korvel::domain
