#pragma once
// Whether a peer's address is this machine's own loopback. The servers count loopback peers apart
// (plugins and windows of this machine), admission and the outside-service checks trust only them.

#include <string_view>

namespace korvel::support {

// 127.0.0.0/8 and ::1; not an IPv4-mapped IPv6 address.
bool is_loopback_address(std::string_view address);

}  // namespace korvel::support
