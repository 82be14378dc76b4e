/*
 * Decides where usage reports may be sent, if anywhere. The environment value passes through one
 * checker that parses it with libcurl's URL API and compares its parts with a fixed set of rules.
 * An accepted address is returned exactly as it was written, not rebuilt from the parsed parts.
 */
#include "desktop/usage_collector.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/http_address.hpp"
#include "support/log/log.hpp"

namespace korvel::desktop {

namespace {

using platform::is_loopback_host;
using platform::url_part;

bool acceptable_endpoint(const std::string& text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  // CURLU_NON_SUPPORT_SCHEME lets a scheme unknown to this libcurl parse, so the scheme is judged
  // only by the last line of this function.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return false;
  }
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  auto host = url_part(url.get(), CURLUPART_HOST);
  auto path = url_part(url.get(), CURLUPART_PATH);
  // An absent path is an empty optional, which compares unequal to the text and is refused too.
  if (!scheme || !host || host->empty() || path != "/v1/batch") return false;
  if (url_part(url.get(), CURLUPART_USER) || url_part(url.get(), CURLUPART_QUERY) ||
      url_part(url.get(), CURLUPART_FRAGMENT)) {
    return false;
  }
  return *scheme == "https" || (*scheme == "http" && is_loopback_host(*host));
}

}  // namespace

std::optional<std::string> usage_collector_endpoint(std::optional<std::string_view> configured) {
  if (!configured || configured->empty()) return std::nullopt;
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::string text(*configured);
  if (!acceptable_endpoint(text)) {
    KLOG(warn, "desktop_lib::adapters::usage",
         "Ignoring KORVEL_USAGE_COLLECTOR_URL: it must be an https address (http only to a loopback host) "
         "whose path is /v1/batch");
    return std::nullopt;
  }
  return text;
}

std::optional<std::string> usage_collector_endpoint_from_environment() {
  // getenv needs a NUL-terminated name, which a string_view does not promise, hence the temporary
  // string.
  const char* value = std::getenv(std::string(collector_url_variable).c_str());
  if (!value) return std::nullopt;
  return usage_collector_endpoint(std::string_view(value));
}

}  // namespace korvel::desktop
