#pragma once
// A global variable as stored: its identity, declared type, whether run-time changes are written
// back, and the stored value.

#include <cstdint>
#include <string>

#include "domain/scalar_value.hpp"

namespace korvel::domain {

struct Variable {
  std::int32_t id = 0;
  std::string uuid{};
  std::string name{};
  // Fixed at creation; `value` is always of this kind.
  VariableType type = VariableType::String;
  bool persistent = false;
  ScalarValue value{std::string()};

  friend bool operator==(const Variable&, const Variable&) = default;
};

}  // namespace korvel::domain
