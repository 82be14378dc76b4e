/*
 * Serves icon files to the front-end. icon_protocol makes a responder that moves each request to
 * the blocking executor, where the catalog is looked up and handle_icon_request turns the path
 * into a response. Text from the path is decoded and checked before the catalog sees it, and the
 * file is read only after the catalog has resolved it. Each failure ends in a bare status.
 */
#include "desktop/icon_protocol.hpp"

#include <expected>
#include <filesystem>
#include <optional>

#include "http/path.hpp"
#include "support/async/blocking.hpp"
#include "support/files.hpp"
#include "support/log/log.hpp"
#include "support/text/ascii.hpp"
#include "support/text/unicode.hpp"

namespace korvel::desktop {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr std::string_view icon_protocol_log = "desktop_lib::icon_protocol";

IconResponse status_only(unsigned status) { return IconResponse{status, {}, {}}; }

std::string content_type(const fs::path& path) {
  const std::string extension = path.extension().string();
  // The extension includes its dot, so a name ending in "." yields "." and has no type. A name
  // such as ".svg" counts as having no extension at all.
  if (extension.size() < 2 || !support::text::is_valid_utf8(extension)) return "application/octet-stream";
  const std::string lower = support::text::to_lower_ascii(std::string_view(extension).substr(1));
  if (lower == "svg") return "image/svg+xml";
  if (lower == "png") return "image/png";
  if (lower == "jpg" || lower == "jpeg") return "image/jpeg";
  if (lower == "gif") return "image/gif";
  if (lower == "webp") return "image/webp";
  return "application/octet-stream";
}

// The lookup is repeated for each request, so icons begin to work as soon as it returns a catalog.
// The shared pointer keeps that catalog alive until the answer is made.
IconResponse answer_blocking(const IconCatalogLookup& lookup, const std::string& path) {
  std::shared_ptr<const domain::IconsetCatalog> catalog;
  if (lookup) catalog = lookup();
  if (!catalog) return status_only(503);
  return handle_icon_request(path, *catalog);
}

// The parameters are taken by value because a coroutine may run on after its caller's variables
// are gone.
asio::awaitable<IconResponse> answer_on(asio::any_io_executor blocking, IconCatalogLookup lookup, std::string path) {
  auto answer = [lookup = std::move(lookup), path = std::move(path)] { return answer_blocking(lookup, path); };
  auto answered = co_await support::async::run_blocking(std::move(blocking), std::move(answer));
  if (answered) co_return std::move(*answered);
  KLOG(error, icon_protocol_log, "Failed to answer an icon request", {{"error", answered.error()}});
  co_return status_only(500);
}

}  // namespace

IconResponse handle_icon_request(std::string_view path, const domain::IconsetCatalog& catalog) {
  while (path.starts_with('/')) path.remove_prefix(1);
  // Decoding comes before the split and the name check, so an encoded slash is judged as a slash:
  // "set/icons/..%2Fx" is checked as the file name "../x".
  const std::string decoded = http::percent_decode(path);
  if (!support::text::is_valid_utf8(decoded)) return status_only(404);
  constexpr std::string_view separator = "/icons/";
  // The first separator decides: "/mine/icons/a%20b.png" gives the iconset "mine" and the file
  // name "a b.png". Both views point into `decoded`, which must outlive them.
  const std::size_t at = decoded.find(separator);
  if (at == std::string::npos) return status_only(404);
  const std::string_view iconset = std::string_view(decoded).substr(0, at);
  const std::string_view file_name = std::string_view(decoded).substr(at + separator.size());
  // Outside text never walks out of the icons folder, whatever the catalog would make of it.
  if (!support::files::is_plain_file_name(file_name)) return status_only(404);

  domain::Result<std::optional<fs::path>> found = catalog.icon_path(iconset, file_name);
  if (!found) {
    KLOG(error, icon_protocol_log, "Failed to resolve an icon", {{"error", found.error().to_string()}});
    return status_only(500);
  }
  // An error from the catalog is a 500 above; an empty result only means that there is no such
  // icon, hence 404.
  if (!*found) return status_only(404);
  const fs::path& file = **found;

  // The size limit bounds what one request can load into memory. A failed read, as when the file
  // has gone since it was resolved, is a 404.
  std::expected<std::string, std::error_code> bytes = support::files::read_whole_file(file, support::files::max_icon_bytes);
  if (!bytes) {
    KLOG(warn, icon_protocol_log, "Failed to read an icon", {{"path", file.string()}, {"error", bytes.error().message()}});
    return status_only(404);
  }
  // An SVG can carry scripts, so the policy blocks them and allows only inline styles. "nosniff"
  // holds the browser to the type given here, and "no-store" makes it ask again, so a replaced
  // icon shows up.
  return IconResponse{200,
                      {{"Content-Type", content_type(file)},
                       {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox"},
                       {"X-Content-Type-Options", "nosniff"},
                       {"Access-Control-Allow-Origin", "*"},
                       {"Cache-Control", "no-store"}},
                      std::move(*bytes)};
}

shell::bridge::SchemeResponder icon_protocol(asio::any_io_executor blocking, IconCatalogLookup catalog) {
  return [blocking, catalog](std::string path) { return answer_on(blocking, catalog, std::move(path)); };
}

}  // namespace korvel::desktop
