#pragma once
// Small checks on the addresses of the outside services the program may talk to (the usage collector,
// the package registry): a part of a parsed address, and whether a host is this machine.

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

namespace korvel::platform {

// The part of the parsed address, when it has one.
std::optional<std::string> url_part(CURLU* url, CURLUPart part);

// "localhost", or a loopback IPv4 or IPv6 address (brackets allowed).
bool is_loopback_host(std::string_view host);

// The address as it may be shown or logged: as written, but without a user part ("user:password@"
// before the host), which may hold a password.
std::string shown_address(std::string_view address);

}  // namespace korvel::platform
