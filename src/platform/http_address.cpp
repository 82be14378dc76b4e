/*
 * Picks single parts out of an address parsed by libcurl, tells whether a host is this machine,
 * and cuts the user part from an address meant for display.
 */
#include "platform/http_address.hpp"

#include <algorithm>

#include "support/address.hpp"

namespace korvel::platform {

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
  std::string copy(text);
  // libcurl allocated the text, so it goes back through curl_free, after the copy is made.
  curl_free(text);
  return copy;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost") return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return support::is_loopback_address(host);
}

std::string shown_address(std::string_view address) {
  const std::size_t scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return std::string(address);
  const std::size_t host_start = scheme_end + 3;
  const std::size_t authority_end = std::min(address.find_first_of("/?#", host_start), address.size());
  const std::size_t at = address.substr(0, authority_end).rfind('@');
  if (at == std::string_view::npos || at < host_start) return std::string(address);
  std::string shown(address.substr(0, host_start));
  shown.append(address.substr(at + 1));
  return shown;
}

}  // namespace korvel::platform
