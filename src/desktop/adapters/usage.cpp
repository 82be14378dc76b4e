/*
 * Supplies a usage port that drops each event, so recording one has no effect.
 */
#include "desktop/adapters/usage.hpp"

namespace korvel::desktop::adapters {

void DrainingUsageReporter::record(domain::UsageEvent) {}

std::shared_ptr<domain::UsagePort> make_usage_port() { return std::make_shared<DrainingUsageReporter>(); }

}  // namespace korvel::desktop::adapters
