#pragma once
// The "icon" scheme of the desktop front-end: "/<iconset id>/icons/<file name>" answers with the
// icon file that the iconset catalog resolves, a content type by the file's extension and a fixed
// set of restrictive headers; failures are a bare status (404, 500, or 503 before set-up has made
// the catalog available).

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "domain/ports/iconset_catalog.hpp"
#include "shell/bridge/bridge.hpp"

namespace korvel::desktop {

using IconResponse = shell::bridge::SchemeResponse;

// The catalog once set-up has made it; nothing before.
using IconCatalogLookup = std::function<std::shared_ptr<const domain::IconsetCatalog>()>;

// Turns a request path (still percent-encoded, without its query) into the answer. Reads the file:
// call it on the blocking pool.
IconResponse handle_icon_request(std::string_view path, const domain::IconsetCatalog& catalog);

// The scheme's responder: each request runs on `blocking` and never on the caller's thread.
shell::bridge::SchemeResponder icon_protocol(boost::asio::any_io_executor blocking, IconCatalogLookup catalog);

}  // namespace korvel::desktop
