#pragma once
// The user's rule for client devices that connect for the first time: admit them, ask the user, or
// turn them away. Devices the program already knows are admitted whatever the rule says.

#include <cstdint>

namespace korvel::domain {

enum class ConnectionPolicyRecord : std::uint8_t { AllowAll, AskFirst, BlockAll };

class ConnectionPolicySetting {
 public:
  virtual ~ConnectionPolicySetting() = default;

  // The stored rule; when nothing usable is stored, the settings' default (ask the user). Never fails.
  virtual ConnectionPolicyRecord connection_policy() const = 0;
};

}  // namespace korvel::domain
