/*
 * Parses the text as IPv4, then as IPv6; text that is neither is not loopback.
 */
#include "support/address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

namespace korvel::support {

bool is_loopback_address(std::string_view address) {
  const std::string text(address);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

}  // namespace korvel::support
