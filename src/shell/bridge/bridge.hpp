#pragma once
// The loopback bridge between the desktop front-end and the program. It listens on 127.0.0.1 at a
// port the system picks and serves, to a page that proves it was opened by this launch:
//
//   GET /?t=<token>   sets the session cookie and sends the page on to its prefix "/s/<key>/"
//   POST /invoke      {"cmd": name, "args": value} -> the command's result envelope (JSON)
//   GET /events       WebSocket; every emitted event arrives as {"event": name, "payload": value}
//   /<scheme>/...     a custom scheme's responder (the icon scheme at "/icon/")
//   /asset/...        files below the data folder's "files" folder
//   anything else     the embedded front-end ("/" is its start page, "/index.html")
//
// Each of these but the first is served both below the prefix and at the root; the front-end names
// them relative to its page, which lives at the prefix. The key is 32 hexadecimal digits made from
// the token, so that it cannot be guessed and stays the same across a restart.
//
// The token is 32 random bytes made per launch; it reaches the browser only through the launch
// file (never a command line) and then lives in an HttpOnly, SameSite=Strict cookie for the prefix
// alone: a browser sends a cookie to every port of a host, and one for "/" would reach any other
// local service it visits. Every request must carry the cookie, name the bridge itself in Host,
// and, when it has an Origin, come from the bridge's own origin; /invoke and /events must have that
// Origin. Anything else, and any path below "/s/" that is not the prefix, is 403. Each answer
// carries the content-security policy of the front-end.
//
// A page that stops reading its events (a frozen tab) is closed once it leaves more unread than
// its limits allow; it refetches what it shows when its socket comes back. A restart of the program
// hands the listening socket and the token to the program it starts, so that the open page goes on
// at the same address with the same cookie.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "domain/json_value.hpp"
#include "shell/handover.hpp"
#include "shell/shell.hpp"

namespace korvel::shell::bridge {

// A custom scheme's answer and responder are the shell's own.
using SchemeResponse = shell::SchemeResponse;
using SchemeResponder = shell::SchemeHandler;

// Runs one front-end call: the command name and its argument (null when the call gave none) give
// the result envelope's JSON text, which goes back to the page as it is. A command's answer is
// usually written as text already; it is placed into the envelope without being read again.
using InvokeHandler =
    std::function<boost::asio::awaitable<std::string>(std::string cmd, domain::JsonValue args)>;

// An envelope held as a value, written for the page (invalid UTF-8 in its strings becomes U+FFFD).
std::string envelope_text(const domain::JsonValue& envelope);

// The embedded front-end: a file's bytes by its key ("/index.html"), nothing for an unknown key.
using AssetLookup = std::function<std::optional<std::string>(std::string_view key)>;

// What one page may leave unread on its /events socket (the text being written included) before
// it is closed: room for bursts of small updates and a few large ones, far below what would hurt.
// One event is always taken when nothing is pending, whatever its size.
struct PageLimits {
  std::size_t max_events = 1024;
  std::size_t max_bytes = std::size_t{4} * 1024 * 1024;
};

// The listening socket and token of a bridge taken over from the program this one replaced.
using Handover = shell::BridgeHandover;

struct BridgeOptions {
  InvokeHandler invoke;
  // Served below "/<name>/".
  std::map<std::string, SchemeResponder> schemes;
  AssetLookup assets;
  // The asset "/" serves: the front-end's page.
  std::string start_page = "/index.html";
  // Script-source expressions ("'sha256-...'") allowed besides the bridge's own scripts.
  std::vector<std::string> script_hashes;
  // Served below "/asset/"; nothing outside it is reachable. Empty: "/asset/" answers 404.
  std::filesystem::path files_dir;
  // The main server's port, which the front-end may frame (plugin action editors); asked for each
  // answer because the server starts after the bridge. Nothing: no frame is allowed.
  std::function<std::optional<std::uint16_t>()> main_server_port;
  // The events a page is owed the moment its /events socket opens (those that stand until settled),
  // queued to it once it is in the fan-out, so that none is missed; one emitted in between may
  // reach it twice. Nothing: none.
  std::function<std::vector<shell::Emitter::Event>()> standing;
  PageLimits page_limits;
  // Serve the replaced program's socket and token instead of new ones; one that is no socket
  // listening on 127.0.0.1, or no well-formed token, is closed and a new bridge opened.
  std::optional<Handover> handover;
};

class Bridge {
 public:
  // Binds 127.0.0.1 on a free port and starts serving on `executor`. The error text says why the
  // port could not be opened.
  static std::expected<Bridge, std::string> start(const boost::asio::any_io_executor& executor,
                                                  BridgeOptions options);

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>/": safe to show and log.
  std::string address() const;
  // The address with the launch token: give it to nothing but the launch file or a native view.
  // With a `screen` (shell::handover_screen_allowed), the page opens on that screen.
  std::string launch_url(std::string_view screen = {}) const;

  // Queues the event for every connected /events socket; does not wait for them. Fails once the
  // bridge has stopped, or for an empty event name.
  std::expected<void, std::string> emit(std::string_view event, const domain::JsonValue& payload) const;

  // How many pages hold an /events socket now: a page that shows the front-end keeps one open.
  std::size_t pages() const;

  // The listening socket (still close-on-exec) and the token, for the program a restart starts
  // (shell::restart_process). stop() then keeps the socket listening: a page's requests wait in its
  // backlog until the new program serves them.
  std::expected<Handover, std::string> hand_over() const;

  // Writes an HTML page at `path`, readable by the owner only (0600), that sends the browser to
  // launch_url(); written to a temporary file and renamed into place. Removed when the bridge stops.
  std::expected<void, std::string> write_launch_file(const std::filesystem::path& path) const;

  // Stops accepting, removes the launch files, closes the /events sockets and the open connections,
  // and returns once serving has ended (every call waits for that).
  boost::asio::awaitable<void> stop() const;

  struct Impl;

 private:
  explicit Bridge(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace korvel::shell::bridge
