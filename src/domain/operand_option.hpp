#pragma once
// One choice that a plugin offers for an options source: the value it stands for and the text shown
// for it.

#include <string>

#include "domain/json_value.hpp"

namespace korvel::domain {

struct OperandOption {
  JsonValue value{};
  std::string label{};
  friend bool operator==(const OperandOption&, const OperandOption&) = default;
};

}  // namespace korvel::domain
