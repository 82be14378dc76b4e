#pragma once
// The network interfaces' addresses, listed by getifaddrs.

#include <ifaddrs.h>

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
// The IPv4 addresses that `name` resolves to on this computer (its resolver's own answer, which may
// wait on the network); none when it does not resolve.
std::vector<std::string> ipv4_addresses_of(const std::string& name);
std::optional<std::string> local_host_name_of(std::string_view host_name);

}  // namespace korvel::platform
