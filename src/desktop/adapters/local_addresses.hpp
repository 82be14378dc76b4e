#pragma once
// The network interfaces' addresses, listed by getifaddrs.

#include <ifaddrs.h>

#include <memory>
#include <vector>

#include "domain/ports/local_addresses.hpp"

namespace korvel::desktop::adapters {

class InterfaceAddresses final : public domain::LocalAddresses {
 public:
  domain::Result<std::vector<domain::LocalAddress>> list() const override;
};

// The IPv4 and IPv6 entries of a getifaddrs list, in its order; entries without an address or of
// another family (link-layer entries) are left out.
std::vector<domain::LocalAddress> addresses_of(const ifaddrs* list);

std::shared_ptr<domain::LocalAddresses> make_local_addresses();

}  // namespace korvel::desktop::adapters
