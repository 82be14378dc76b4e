/*
 * Answers the main server's requests by path, after first refusing those whose Host header does
 * not name this machine. Static areas look files up in their folders, icons go through a resolver
 * on the blocking executor and are then checked against their folder, and WebSocket paths are
 * passed to upgrade handlers. Each area adds its headers after its response is chosen, so its
 * error answers carry them too. The router's members are set at construction, and the serving
 * methods only read them.
 */
#include "server/router.hpp"

#include <exception>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/blocking.hpp"
#include "http/path.hpp"
#include "http/static_files.hpp"
#include "server/security.hpp"
#include "support/log/log.hpp"
#include "support/text/unicode.hpp"

namespace korvel::server {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Sent with files and icons. If one is opened as a document, it may load nothing and run no
// scripts, because `sandbox` lists no exceptions; inline styles still apply.
constexpr std::string_view content_security_policy =
    "default-src 'none'; style-src 'unsafe-inline'; sandbox";

void client_headers(http::Response& r) { r.headers.set("Cache-Control", "no-store"); }

void plugin_headers(http::Response& r) {
  r.headers.set("Cache-Control", "no-store");
  // "null" is the origin browsers send for sandboxed documents and others with an opaque origin. A
  // value already on the response is kept.
  r.headers.set_if_absent("Access-Control-Allow-Origin", "null");
}

void files_headers(http::Response& r) {
  // Any origin may read these files, unless the response already names one. The two headers below
  // are overwritten instead, so they hold whatever the lookup set.
  r.headers.set_if_absent("Access-Control-Allow-Origin", "*");
  r.headers.set("Content-Security-Policy", content_security_policy);
  r.headers.set("X-Content-Type-Options", "nosniff");
}

void icon_headers(http::Response& r) {
  files_headers(r);
  r.headers.set("Cache-Control", "no-store");
}

// The path below `prefix` ("" or "/..."), when `path` is `prefix` or lies below it.
std::optional<std::string_view> below(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return std::nullopt;
  std::string_view rest = path.substr(prefix.size());
  // The prefix must end at a segment boundary. For "/client", the path "/client/app.js" gives
  // "/app.js" and "/client" gives an empty rest, while "/clientele" leaves "ele" and is refused.
  if (!rest.empty() && rest.front() != '/') return std::nullopt;
  return rest;
}

// A path parameter: one segment, percent-decoded. Text that does not decode to UTF-8 is refused
// the way a path that cannot be taken apart is refused.
std::optional<std::string> path_param(std::string_view raw) {
  std::string decoded = http::percent_decode(raw);
  // Validity is checked on the decoded bytes, since the percent-encoded text can look fine and
  // still decode to broken UTF-8.
  if (!support::text::is_valid_utf8(decoded)) return std::nullopt;
  return decoded;
}

http::Response invalid_url(std::string_view param) {
  return http::Response::text(400, "Invalid URL: Invalid UTF-8 in `" + std::string(param) + "`");
}

// A name that could leave the folder it is looked up in.
bool unsafe_name(std::string_view name) {
  // The explicit length of 3 makes the NUL one of the characters searched for; without it the view
  // would end before the NUL. Names arrive here decoded, so an encoded slash is caught as well.
  return name.empty() || name == "." || name == ".." ||
         name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
}

// Holds the folders, handlers and resolver that requests are matched against. The plugin chain is
// built in search order: development, then data, then built-in plugins.
class MainRouter final : public http::HttpService {
 public:
  MainRouter(UpgradeRoutes routes, ServerConfig config, asio::any_io_executor blocking)
      : routes_(std::move(routes)),
        icon_resolver_(std::move(config.icon_resolver)),
        blocking_(std::move(blocking)),
        client_(config.client_dir),
        files_(config.data_dir / "files"),
        plugin_chain_{make_plugin_dir(config.development_plugins_dir),
                      make_plugin_dir(config.data_dir / "plugins"),
                      make_plugin_dir(config.builtin_plugins_dir)},
        machine_name_(security::machine_host_name()) {}

  asio::awaitable<http::Reply> handle(http::Request& request) override {
    // Screening comes before any routing, so no folder, resolver or upgrade handler sees a refused
    // request. These refusals belong to no area and carry no area headers.
    if (std::optional<http::Response> refused = screen_host(request)) co_return std::move(*refused);
    const std::string_view path = request.path();
    if (auto rest = below(path, "/client")) co_return serve_client(request, *rest);
    if (auto rest = below(path, "/plugin")) co_return serve_plugin(request, *rest);
    if (auto rest = below(path, "/files")) co_return serve_files(request, *rest);
    if (auto rest = below(path, "/icons")) {
      http::Response r = co_await serve_icons(request, *rest);
      // Set here rather than in serve_icons, which has several early returns that would each have
      // to remember the headers.
      icon_headers(r);
      co_return r;
    }
    // The upgrade handlers get a copy: the connection still answers from the original.
    if (path == "/ws/client") co_return co_await upgrade(routes_.client, request);
    // The WebSocket paths are compared whole, so "/ws/plugin/" or anything below it ends in the
    // 404.
    if (path == "/ws/plugin") co_return co_await upgrade(routes_.plugin, request);
    if (path == "/ws/editor") co_return co_await upgrade(routes_.editor, request);
    co_return http::Response::empty(404);
  }

 private:
  static http::StaticDir make_plugin_dir(fs::path root) {
    http::StaticDirOptions options;
    options.resolve.hide_dot_files = true;
    // Each plugin folder is its own root: a development mount is a link to the developer's folder.
    options.resolve.entries_are_roots = true;
    options.hide_entry_logs = true;
    return http::StaticDir(std::move(root), options);
  }

  static http::Response from_dir(const http::StaticDir& dir, const http::Request& request, std::string_view rest) {
    if (!http::is_get_or_head(request.method)) return http::method_not_allowed_get_head();
    // An empty lookup result means the folder has no answer, which becomes a 404. Any response the
    // lookup does give is passed on unchanged.
    return dir.lookup(request, rest).value_or(http::Response::empty(404));
  }

  http::Response serve_client(const http::Request& request, std::string_view rest) const {
    http::Response r = from_dir(client_, request, rest);
    client_headers(r);
    return r;
  }

  http::Response serve_files(const http::Request& request, std::string_view rest) const {
    http::Response r = from_dir(files_, request, rest);
    files_headers(r);
    return r;
  }

  http::Response serve_plugin(const http::Request& request, std::string_view rest) const {
    http::Response r = http::Response::empty(404);
    if (!http::is_get_or_head(request.method)) {
      // The first folder refuses the method; the request never reaches the others.
      r = http::method_not_allowed_get_head();
    } else {
      // The first folder with an answer wins, so a development plugin's file hides one at the same
      // path in the data or built-in folders. A file missing from the first folder can still come
      // from a later one.
      for (const http::StaticDir& dir : plugin_chain_) {
        if (auto found = dir.lookup(request, rest)) {
          r = std::move(*found);
          break;
        }
      }
    }
    plugin_headers(r);
    return r;
  }

  asio::awaitable<http::Response> serve_icons(const http::Request& request, std::string_view rest) const {
    const std::vector<std::string_view> segments = http::path_segments(rest);
    // Expects exactly a name, the word "icons" and a file: "/sun/icons/a.png" passes, while
    // "/sun/a.png" and deeper paths are 404. The shape is tested before the method, so a POST to a
    // malformed path is 404 and not 405.
    if (segments.size() != 3 || segments[1] != "icons" || segments[0].empty() || segments[2].empty()) {
      co_return http::Response::empty(404);
    }
    if (!http::is_get_or_head(request.method)) co_return http::method_not_allowed_get_head();
    // Decoding follows the split into segments, so an encoded slash cannot add a segment. It stays
    // inside the name, where unsafe_name refuses it.
    std::optional<std::string> name = path_param(segments[0]);
    if (!name) co_return invalid_url("name");
    std::optional<std::string> file = path_param(segments[2]);
    if (!file) co_return invalid_url("file");
    co_return co_await serve_icon(request, std::move(*name), std::move(*file));
  }

  asio::awaitable<http::Response> serve_icon(const http::Request& request, std::string name, std::string file) const {
    // Without a resolver every icon is 404. The emptiness test inside unsafe_name must come before
    // file.front(), which is undefined on an empty string.
    if (!icon_resolver_ || unsafe_name(name) || unsafe_name(file) || file.front() == '.') {
      co_return http::Response::empty(404);
    }
    // The result has two layers: a failed lookup is logged and answered with 500, while a
    // successful one that found nothing is a plain 404.
    domain::Result<std::optional<fs::path>> found = co_await lookup_icon(std::move(name), std::move(file));
    if (!found) {
      KLOG(error, "server::http", "Failed to resolve an icon", {{"error", found.error().to_string()}});
      co_return http::Response::empty(500);
    }
    if (!*found) co_return http::Response::empty(404);
    // The file must lie in the folder the catalog named, also when it is a link.
    std::error_code ec;
    // Both paths are resolved through their links before they are compared. If a.png in the icon
    // folder links to a file elsewhere, file_path lies outside `folder` and the answer is 404.
    const fs::path file_path = fs::canonical(**found, ec);
    // The second call is skipped after a failure, because its success would clear `ec` and hide
    // the first error.
    const fs::path folder = ec ? fs::path() : fs::canonical((*found)->parent_path(), ec);
    if (ec || !http::is_within(file_path, folder)) co_return http::Response::empty(404);
    // The resolved path is served, but the name passed along is the one the resolver gave, not
    // that of a link's target.
    co_return http::serve_file(request, file_path, (*found)->filename().native());
  }

  asio::awaitable<domain::Result<std::optional<fs::path>>> lookup_icon(std::string name,
                                                                       std::string file) const {
    // The task owns its strings and a share of the resolver, so it refers to nothing in the router
    // or the coroutine while it runs on another executor.
    auto resolve = [resolver = icon_resolver_, name = std::move(name), file = std::move(file)] {
      return resolver->icon_path(name, file);
    };
    co_return co_await domain::run_blocking_result(blocking_, std::move(resolve));
  }

  static asio::awaitable<http::Reply> upgrade(const std::shared_ptr<http::UpgradeHandler>& handler, http::Request request) {
    // An endpoint without a handler looks like an unknown path. The upgrade request is checked
    // next, so a handler admits only requests that passed the check.
    if (!handler) co_return http::Response::empty(404);
    if (std::optional<http::Response> refusal = http::check_upgrade_request(request)) co_return std::move(*refusal);
    co_return co_await handler->admit(std::move(request));
  }

  // Only requests that name this machine are answered, and only when the names they carry cannot be
  // read two ways.
  std::optional<http::Response> screen_host(const http::Request& request) const {
    const std::vector<std::string_view> hosts = request.headers.all("Host");
    const std::size_t origins = request.headers.all("Origin").size();
    // Header fields are counted, not compared, so two identical Host fields are refused as well. A
    // missing Origin is allowed here, but a missing Host is refused below.
    if (hosts.size() > 1 || origins > 1) {
      security::log_repeated_header(request.peer.address, request.peer.to_string(),
                                    hosts.size() > 1 ? "Host" : "Origin");
      return http::Response::text(400, "Repeated Host or Origin header");
    }
    if (hosts.empty()) return http::Response::text(400, "Missing Host header");
    if (!security::host_names_this_machine(hosts.front(), machine_name_)) {
      security::log_foreign_host(request.peer.address, request.peer.to_string(), hosts.front());
      return http::Response::text(421, "Misdirected Request");
    }
    // Empty means the request may go on to routing.
    return std::nullopt;
  }

  UpgradeRoutes routes_;
  std::shared_ptr<domain::IconResolver> icon_resolver_;
  asio::any_io_executor blocking_;
  http::StaticDir client_;
  http::StaticDir files_;
  std::array<http::StaticDir, 3> plugin_chain_;
  // Read once at construction and compared with each Host header; a later change of the machine's
  // name is not noticed.
  std::string machine_name_;
};

}  // namespace

std::shared_ptr<http::HttpService> build_http_router(UpgradeRoutes routes, ServerConfig config,
                                               asio::any_io_executor blocking) {
  return std::make_shared<MainRouter>(std::move(routes), std::move(config), std::move(blocking));
}

}  // namespace korvel::server
