#pragma once
// Usage counting until the usage reporter exists: every event is taken at once and let go. Nothing is
// stored and nothing leaves the computer.

#include <memory>

#include "domain/ports/usage_port.hpp"

namespace korvel::desktop::adapters {

class DrainingUsageReporter final : public domain::UsagePort {
 public:
  void record(domain::UsageEvent event) override;
};

std::shared_ptr<domain::UsagePort> make_usage_port();

}  // namespace korvel::desktop::adapters
