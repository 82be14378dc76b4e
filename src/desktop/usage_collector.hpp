#pragma once
// Which collector the usage report goes to. None exists by default: only an address given in
// KORVEL_USAGE_COLLECTOR_URL (https, or http to a loopback host, with the path "/v1/batch") is
// ever sent to.

#include <optional>
#include <string>
#include <string_view>

namespace korvel::desktop {

inline constexpr std::string_view collector_url_variable = "KORVEL_USAGE_COLLECTOR_URL";

// The address when it is acceptable; nothing when none is given, and nothing with one warning when
// the given one is not (the address itself is not logged).
std::optional<std::string> usage_collector_endpoint(std::optional<std::string_view> configured);
// The same for the value of KORVEL_USAGE_COLLECTOR_URL.
std::optional<std::string> usage_collector_endpoint_from_environment();

}  // namespace korvel::desktop
