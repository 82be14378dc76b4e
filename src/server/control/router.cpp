/*
 * Serves the HTTP routes for development links and plugin control. handle turns a request away on
 * its Origin or Host header before route sees it; route then narrows by path, method, id and
 * control version, in that order, and only after that calls a domain service. Creating a link is
 * handed to create_link, which judges the body before the version. Service results become JSON or
 * a ControlError response. The port must be set before requests arrive, because the Host check
 * compares against it.
 */
#include "server/control/router.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/control/protocol.hpp"
#include "http/path.hpp"
#include "server/messages/link_request.hpp"
#include "support/text/unicode.hpp"

namespace korvel::server::control {

namespace asio = boost::asio;
using http::Request;
using http::Response;

namespace {

Response ok(std::string body) { return Response::json(200, std::move(body)); }

// The Allow value lists what the route does accept, so each caller must keep its text in step with
// its own method test.
Response method_not_allowed(std::string_view allow) {
  Response r = Response::empty(405);
  r.headers.set("Allow", allow);
  return r;
}

// Shared by start, stop, restart and status, so a successful action answers with the same JSON as
// a status read. The id is passed separately and is the decoded one, not the path segment.
Response status_answer(const std::string& plugin_id,
                       const domain::Result<domain::PluginStatusRecord>& record) {
  if (!record) return ControlError::from_domain(record.error()).into_response();
  return ok(plugin_status_json(plugin_id, *record));
}

// Used by both create and unlink, so a successful DELETE answers 200 with the link's JSON and not
// an empty 204.
Response link_answer(const domain::Result<domain::DevelopmentLinkView>& view) {
  if (!view) return ControlError::from_domain(view.error()).into_response();
  return ok(development_link_json(*view));
}

}  // namespace

asio::awaitable<Response> ControlRouter::create_link(const Request& request) {
  // The body is examined before the version check: its type, its reading within the limit, its
  // JSON, then its members; each refusal is plain text.
  const std::optional<std::string_view> content_type = request.headers.find("Content-Type");
  if (!content_type || !messages::is_json_content_type(*content_type)) {
    co_return Response::text(415, "Expected request with `Content-Type: application/json`");
  }
  // A failed read of the body is recorded in body_status and not thrown, so both failure states
  // must be ruled out before request.body is parsed.
  if (request.body_status == http::BodyStatus::too_large) {
    co_return Response::text(413, "Failed to buffer the request body: " + request.body_error);
  }
  if (request.body_status == http::BodyStatus::unreadable) {
    co_return Response::text(400, "Failed to buffer the request body: " + request.body_error);
  }
  auto link = messages::read_link_request(content_type, request.body);
  if (!link) co_return Response::text(link.error().status, link.error().text);

  // A request wrong in both ways gets the body's refusal: a text/plain POST with a refused version
  // answers 415, not the version error.
  if (auto version = check_control_version(request.headers); !version) co_return version.error().into_response();
  // built_path starts empty and is filled only for a plugin, so a builtPath sent with another
  // package type is dropped. The moves here leave link->built_path untouched for the check below.
  domain::DevelopmentLinkRequest wanted{link->type, std::move(link->package_id), std::move(link->source_path), ""};
  if (wanted.kind == domain::PackageType::Plugin) {
    if (!link->built_path) {
      co_return ControlError::invalid_development_link("a plugin link needs a builtPath").into_response();
    }
    wanted.built_path = std::move(*link->built_path);
  }
  auto creating = state_.development_links->create(std::move(wanted));
  co_return link_answer(co_await std::move(creating));
}

// Compares the whole header, port included, after lowercasing. With port 8123, "LOCALHOST:8123"
// passes, while "localhost" alone or "localhost:81234" fails. A request without Host is refused.
// Until set_port is called port_ is 0, so a Host naming the real port does not match.
bool ControlRouter::host_allowed(const Request& request) const {
  const std::optional<std::string_view> host = request.headers.find("Host");
  if (!host) return false;
  const std::string text = http::to_lower_ascii(*host);
  const std::string port = std::to_string(port_);
  return text == "127.0.0.1:" + port || text == "localhost:" + port;
}

asio::awaitable<http::Reply> ControlRouter::handle(Request& request) {
  // The presence of the header is enough to refuse, whatever its value, so "Origin: null" is
  // turned away too. This runs before routing, so no service is reached.
  if (request.headers.contains("Origin")) {
    co_return Response::text(403, "Requests from web pages are not accepted");
  }
  if (!host_allowed(request)) {
    co_return Response::text(403, "The Host header must name the control channel's loopback address");
  }
  co_return co_await route(request);
}

asio::awaitable<Response> ControlRouter::route(Request& request) {
  const std::string_view path = request.path();
  if (!path.starts_with(control_base_path)) co_return Response::empty(404);
  const std::vector<std::string_view> segments = http::path_segments(path.substr(control_base_path.size()));
  const std::string_view method = request.method;

  // "/development-links" and "/development-links/{id}"
  if (!segments.empty() && segments[0] == "development-links" && segments.size() <= 2) {
    if (segments.size() == 1) {
      // HEAD takes the same branch as GET and gets the same Response from here, body included.
      if (method == "GET" || method == "HEAD") {
        if (auto version = check_control_version(request.headers); !version) {
          co_return version.error().into_response();
        }
        auto listing = state_.development_links->list();
        auto links = co_await std::move(listing);
        if (!links) co_return ControlError::from_domain(links.error()).into_response();
        co_return ok(development_links_json(*links));
      }
      if (method == "POST") co_return co_await create_link(request);
      co_return method_not_allowed("GET,HEAD,POST");
    }
    // An empty second segment is not an id, so it answers 404 whatever the method.
    if (segments[1].empty()) co_return Response::empty(404);
    // The method is judged before the id is decoded: a PUT with a malformed id answers 405, not
    // 400.
    if (method != "GET" && method != "HEAD" && method != "DELETE") {
      co_return method_not_allowed("GET,HEAD,DELETE");
    }
    // Decoding comes after the split into segments, so an escaped slash stays inside the id:
    // "a%2Fb" becomes "a/b" and adds no segment. Decoding can yield any bytes; "%FF" gives a lone
    // byte FF, which the UTF-8 check refuses with 400.
    std::string id = http::percent_decode(segments[1]);
    if (!support::text::is_valid_utf8(id)) {
      co_return Response::text(400, "Invalid URL: Invalid UTF-8 in `id`");
    }
    if (auto version = check_control_version(request.headers); !version) {
      co_return version.error().into_response();
    }
    if (method == "DELETE") {
      auto removal = state_.development_links->unlink(id);
      co_return link_answer(co_await std::move(removal));
    }
    auto lookup = state_.development_links->get(id);
    auto link = co_await std::move(lookup);
    // Two layers to unwrap: the outer one fails when the service failed, the inner one is empty
    // when no link has this id. Only after both checks is the double dereference below valid.
    if (!link) co_return ControlError::from_domain(link.error()).into_response();
    if (!*link) co_return ControlError::development_link_not_found(id).into_response();
    co_return ok(development_link_json(**link));
  }

  // "/plugins/{id}/start" and its siblings
  if (segments.size() == 3 && segments[0] == "plugins" && !segments[1].empty()) {
    const std::string_view action = segments[2];
    const bool post_action = action == "start" || action == "stop" || action == "restart";
    // An unknown action is 404 for every method, while a known action with the wrong method is
    // 405: POST on "status" gets Allow "GET,HEAD", GET on "start" gets Allow "POST".
    if (!post_action && action != "status") co_return Response::empty(404);
    if (post_action && method != "POST") co_return method_not_allowed("POST");
    if (!post_action && method != "GET" && method != "HEAD") co_return method_not_allowed("GET,HEAD");
    std::string id = http::percent_decode(segments[1]);
    if (!support::text::is_valid_utf8(id)) {
      co_return Response::text(400, "Invalid URL: Invalid UTF-8 in `id`");
    }
    if (auto version = check_control_version(request.headers); !version) {
      co_return version.error().into_response();
    }
    // Borrowed from the shared pointer in state_, so the router must stay alive until the awaited
    // calls below finish.
    domain::PluginService& plugins = *state_.plugins;
    if (action == "start") co_return status_answer(id, co_await plugins.start_plugin(id));
    if (action == "stop") co_return status_answer(id, co_await plugins.stop_plugin(id));
    if (action == "restart") co_return status_answer(id, co_await plugins.restart_plugin(id));
    // Only "status" can reach this point. It is a plain call with no suspension, unlike the three
    // actions.
    co_return status_answer(id, plugins.plugin_status(id));
  }
  co_return Response::empty(404);
}

// The router returned here still has port 0; set_port has to follow before it can accept requests
// for the real port.
std::shared_ptr<ControlRouter> build_control_router(
    std::shared_ptr<domain::PluginService> plugins,
    std::shared_ptr<domain::DevelopmentLinkService> development_links) {
  return std::make_shared<ControlRouter>(ControlState{std::move(plugins), std::move(development_links)});
}

}  // namespace korvel::server::control
