#pragma once
// The network interfaces' addresses, listed by getifaddrs.

#include <ifaddrs.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/ports/local_addresses.hpp"

namespace korvel::platform {

class InterfaceAddresses final : public domain::LocalAddresses {
 public:
  domain::Result<std::vector<domain::LocalAddress>> list() const override;
};

// The IPv4 and IPv6 entries of a getifaddrs list, in its order; entries without an address or of
// another family (link-layer entries) are left out.
std::vector<domain::LocalAddress> addresses_of(const ifaddrs* list);

std::shared_ptr<domain::LocalAddresses> make_local_addresses();

// This computer's name as devices of the local network find it by multicast DNS: the first label
// of the host name followed by ".local". Nothing when the host has no usable name (none, one that
// is not a DNS label, or "localhost").
std::optional<std::string> local_host_name();
// How long a look-up of this computer's name is waited for. A resolver that answers for the name
// at all answers within milliseconds; one that drops the question (many do for ".local") would hold
// the caller through its own retries, ten seconds by default, and the program's exit with it.
inline constexpr std::chrono::milliseconds name_lookup_limit{1000};

// The IPv4 addresses that `name` resolves to on this computer (its resolver's own answer, which may
// wait on the network); none when it does not resolve, or not within `limit`.
std::vector<std::string> ipv4_addresses_of(const std::string& name,
                                           std::chrono::milliseconds limit = name_lookup_limit);
std::optional<std::string> local_host_name_of(std::string_view host_name);

}  // namespace korvel::platform
