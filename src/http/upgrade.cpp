/*
 * Decides whether a request may become a WebSocket connection by running a fixed series of tests
 * and returning the refusal of the first one that fails, so a request with several faults is told
 * of one.
 */
#include "http/upgrade.hpp"

namespace korvel::http {

namespace {

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// True when one comma-separated token of the first `name` header equals `token`, ignoring case.
bool header_has_token(const Request& request, std::string_view name, std::string_view token) {
  std::optional<std::string_view> value = request.headers.find(name);
  if (!value) return false;
  std::string_view rest = *value;
  for (;;) {
    // Without a comma, `comma` is npos, so substr takes all that is left. For "keep-alive,
    // Upgrade" the comma is at 10: "keep-alive" fails, " Upgrade" remains, and trimming makes it
    // match.
    const std::size_t comma = rest.find(',');
    if (iequals(trim_ows(rest.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

// Compares the whole value without splitting at commas, so "websocket, other" does not equal
// "websocket". An absent header gives false.
bool header_equals(const Request& request, std::string_view name, std::string_view expected) {
  std::optional<std::string_view> value = request.headers.find(name);
  return value && iequals(*value, expected);
}

}  // namespace

std::optional<Response> check_upgrade_request(const Request& request) {
  if (request.method != "GET") return Response::text(405, "Request method must be `GET`");
  if (!header_has_token(request, "Connection", "upgrade")) {
    return Response::text(400, "Connection header did not include 'upgrade'");
  }
  if (!header_equals(request, "Upgrade", "websocket")) {
    return Response::text(400, "`Upgrade` header did not include 'websocket'");
  }
  if (!request.headers.contains("Sec-WebSocket-Key")) {
    return Response::text(400, "`Sec-WebSocket-Key` header missing");
  }
  if (!header_equals(request, "Sec-WebSocket-Version", "13")) {
    return Response::text(400, "`Sec-WebSocket-Version` header did not include '13'");
  }
  // HTTP/1.1 is held as 11, so HTTP/1.0 fails here.
  if (request.version < 11) {
    return Response::text(
        426, "WebSocket request couldn't be upgraded since no upgrade state was present");
  }
  return std::nullopt;
}

}  // namespace korvel::http
