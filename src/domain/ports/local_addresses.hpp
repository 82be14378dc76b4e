#pragma once
// The addresses of this computer's network interfaces, as the system lists them: the addresses at
// which devices on the network may reach the program.

#include <cstdint>
#include <string>
#include <vector>

#include "domain/result.hpp"

namespace korvel::domain {

enum class AddressFamily : std::uint8_t { IPv4, IPv6 };

struct LocalAddress {
  // The interface's name ("lo", "eth0").
  std::string interface_name;
  AddressFamily family = AddressFamily::IPv4;
  // Dotted decimal for IPv4, the usual compressed form for IPv6.
  std::string address;

  friend bool operator==(const LocalAddress&, const LocalAddress&) = default;
};

class LocalAddresses {
 public:
  virtual ~LocalAddresses() = default;

  // Every IPv4 and IPv6 address of every interface, in the system's order; Infrastructure when the
  // interfaces cannot be listed.
  virtual Result<std::vector<LocalAddress>> list() const = 0;
};

}  // namespace korvel::domain
