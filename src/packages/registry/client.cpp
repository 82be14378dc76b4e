#include "packages/registry/client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/curl_sockets.hpp"
#include "packages/registry/wire.hpp"
#include "platform/http_address.hpp"
#include "support/async/blocking.hpp"
#include "support/log/log.hpp"
#include "support/text/ascii.hpp"

namespace korvel::packages::registry {

namespace {

using boost::asio::awaitable;
using domain::DomainError;
using domain::Result;
using Bytes = std::string;

constexpr std::string_view registry_log = "packages::registry";
constexpr std::string_view decoding_error = "error decoding response body";
constexpr std::string_view no_registry_text =
    "no package registry is set up. To browse and install packages, start Korvel with KORVEL_REGISTRY_URL set to "
    "the registry's https:// address";

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

enum class Scheme : std::uint8_t { Https, LoopbackHttp };

// Why a request failed: the client's text for it ("error sending request for url (...)"), and, when
// nothing came back from the registry at all, the reason in plain words.
struct RequestFailure {
  std::string text;
  std::optional<std::string> unreached{};
};

using RequestAnswer = std::expected<Bytes, RequestFailure>;

// The plain words for why the registry could not be reached.
std::string unreached_reason(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return "its host name could not be found";
    case CURLE_COULDNT_CONNECT: return "no connection could be made";
    case CURLE_OPERATION_TIMEDOUT: return "it did not answer in time";
    case CURLE_PEER_FAILED_VERIFICATION: return "its certificate could not be verified";
    default: return curl_easy_strerror(code);
  }
}

// Whether the request address may be asked at all; the "builder error" text when not, and, when no
// registry is set up, a text that says so and how to set one up.
std::expected<Scheme, RequestFailure> check_address(const std::optional<std::string>& base, const std::string& address) {
  if (!base) {
    return std::unexpected(RequestFailure{std::string(no_registry_text)});
  }
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::unexpected(RequestFailure{"builder error"});
  }
  auto scheme = platform::url_part(url.get(), CURLUPART_SCHEME);
  auto host = platform::url_part(url.get(), CURLUPART_HOST);
  if (scheme && host && !host->empty()) {
    if (*scheme == "https") return Scheme::Https;
    if (*scheme == "http" && platform::is_loopback_host(*host)) return Scheme::LoopbackHttp;
  }
  return std::unexpected(RequestFailure{fmt::format("builder error for url ({})", platform::shown_address(address))});
}

}  // namespace

// One request's transfer: its multi handle while it runs. Dropping it wakes the transfer's wait,
// which then ends; a request dropped before it starts does not start. Any thread.
class Ticket {
 public:
  bool enter(CURLM* multi) {
    std::lock_guard lock(mutex_);
    if (dropped_.load()) return false;
    multi_ = multi;
    return true;
  }
  void leave() {
    std::lock_guard lock(mutex_);
    multi_ = nullptr;
  }
  void drop() {
    std::lock_guard lock(mutex_);
    dropped_.store(true);
    // Thread-safe by curl's promise; a wait that begins after this returns at once as well.
    if (multi_ != nullptr) curl_multi_wakeup(multi_);
  }
  bool dropped() const { return dropped_.load(); }

 private:
  std::mutex mutex_;
  CURLM* multi_ = nullptr;
  std::atomic<bool> dropped_{false};
};

// The requests under way. `abandon` drops them under the lock, so none is woken after its request
// has let it go, and none starts after it.
struct RegistryClient::Requests {
  std::mutex mutex;
  std::set<Ticket*> running;
  bool abandoned = false;

  // False when the client was abandoned or the request dropped already: it must not start.
  bool enter(Ticket& ticket, CURLM* multi) {
    std::lock_guard lock(mutex);
    if (abandoned || !ticket.enter(multi)) return false;
    running.insert(&ticket);
    return true;
  }
  void leave(Ticket& ticket) {
    std::lock_guard lock(mutex);
    running.erase(&ticket);
    ticket.leave();
  }
  void abandon() {
    std::lock_guard lock(mutex);
    abandoned = true;
    for (Ticket* ticket : running) ticket->drop();
  }
  void resume() {
    std::lock_guard lock(mutex);
    abandoned = false;
  }
};

namespace {

using Requests = RegistryClient::Requests;

// Runs the transfer on `multi` until it ends, its own limits end it, or it is dropped (by its caller
// or by the client's abandon).
CURLcode perform(CURLM* multi, CURL* h, Requests& requests, Ticket& ticket) {
  if (!requests.enter(ticket, multi)) return CURLE_ABORTED_BY_CALLBACK;
  CURLcode result = CURLE_FAILED_INIT;
  if (curl_multi_add_handle(multi, h) == CURLM_OK) {
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) break;
      bool done = false;
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == h) {
          result = message->data.result;
          done = true;
        }
      }
      if (done || running == 0) break;
      if (ticket.dropped()) {
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      // The wait ends on the socket, on curl's own timers (the time-outs among them) or on a wakeup.
      if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) break;
    }
    curl_multi_remove_handle(multi, h);
  }
  requests.leave(ticket);
  return result;
}

struct Transfer {
  std::size_t cap = 0;
  Bytes body{};
  long status = 0;
  std::string reason{};
  bool location = false;
  // The headers of the answer that is not followed further have all arrived.
  bool final_headers = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t.location = false;
    t.final_headers = false;
    t.reason.clear();
    t.status = 0;
    auto space = line.find(' ');
    if (space != std::string_view::npos) {
      auto rest = line.substr(space + 1);
      auto code_end = rest.find(' ');
      auto code = rest.substr(0, code_end);
      for (char c : code) {
        if (c < '0' || c > '9') break;
        t.status = t.status * 10 + (c - '0');
      }
      if (code_end != std::string_view::npos) t.reason = std::string(rest.substr(code_end + 1));
    }
  } else if (line.size() >= 9 && support::text::iequals(line.substr(0, 9), "location:")) {
    t.location = true;
  } else if (line.empty()) {
    const bool followed = t.status >= 300 && t.status < 400 && t.location;
    if (t.status >= 200 && !followed) t.final_headers = true;
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // An error answer's body is never wanted, and nothing grows past the cap.
  if (t.status >= 400 || t.body.size() + n > t.cap) return 0;
  t.body.append(data, n);
  return n;
}

RequestFailure status_failure(long status, const std::string& sent_reason, std::string_view url) {
  std::string phrase = sent_reason.empty() ? std::string(standard_reason_phrase(status)) : sent_reason;
  std::string code = phrase.empty() ? std::to_string(status) : fmt::format("{} {}", status, phrase);
  return {fmt::format("HTTP status {} error ({}) for url ({})", status < 500 ? "client" : "server", code, url)};
}

RequestFailure sending_failure(std::string_view url) {
  return {fmt::format("error sending request for url ({})", platform::shown_address(url))};
}

// One GET; the body, or why it failed.
RequestAnswer get(const std::string& address, Scheme scheme, bool download, const RegistryClientOptions& options,
           Requests& requests, Ticket& ticket) {
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), &curl_multi_cleanup);
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy || !multi) return std::unexpected(sending_failure(address));
  CURL* h = easy.get();
  Transfer t;
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  t.cap = options.max_download_bytes;
  curl_easy_setopt(h, CURLOPT_URL, address.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  platform::open_sockets_closed_on_exec(h);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, scheme == Scheme::Https ? "https" : "https,http");
  // A redirect never leaves https, not even from a loopback test registry.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file->c_str());
  if (download) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed_time.count()));
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_download_bytes));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.download_timeout.count()));
  } else {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.fetch_timeout.count()));
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

  const CURLcode code = perform(multi.get(), h, requests, ticket);
  // Every text below names the address as it may be shown: the user part may hold a password.
  std::string url = platform::shown_address(address);
  if (char* effective = nullptr; curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    url = platform::shown_address(effective);
  }
  // Whatever had arrived, a dropped request was not answered.
  if (code == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(sending_failure(url));
  if (t.final_headers && t.status >= 400 && t.status <= 599) return std::unexpected(status_failure(t.status, t.reason, url));
  if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400 && status <= 599) return std::unexpected(status_failure(status, t.reason, url));
    return std::move(t.body);
  }
  // An announced length above the cap is refused before the body is read.
  if (t.final_headers || code == CURLE_FILESIZE_EXCEEDED) return std::unexpected(RequestFailure{std::string(decoding_error)});
  long redirects = 0;
  curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
  const bool refused_redirect = t.location && (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT);
  if (code == CURLE_TOO_MANY_REDIRECTS || refused_redirect) {
    return std::unexpected(RequestFailure{fmt::format("error following redirect for url ({})", url)});
  }
  // Nothing came back: the window says so in plain words, and the log keeps curl's own.
  RequestFailure failure = sending_failure(url);
  failure.unreached = unreached_reason(code);
  KLOG(warn, registry_log, "The package registry could not be reached",
       {{"url", url}, {"error", failure.text}, {"detail", detail[0] != '\0' ? detail : curl_easy_strerror(code)}});
  return std::unexpected(std::move(failure));
}

RequestAnswer request(const std::optional<std::string>& base, const std::string& path, bool download,
               const RegistryClientOptions& options, Requests& requests, Ticket& ticket) {
  const std::string address = base.value_or("") + path;
  auto scheme = check_address(base, address);
  if (!scheme) return std::unexpected(std::move(scheme.error()));
  return get(address, *scheme, download, options, requests, ticket);
}

// The failure as the operation gives it: the client's text, or, where the registry was not reached,
// that in plain words with the registry's address.
DomainError registry_error(const std::optional<std::string>& base, RequestFailure failure) {
  if (!failure.unreached) return DomainError::infrastructure(std::move(failure.text));
  return DomainError::infrastructure(domain::make_plain_error(
      fmt::format("Could not reach the package registry at {}: {}", platform::shown_address(base.value_or("")),
                  *failure.unreached),
      std::move(failure.text)));
}

awaitable<RequestAnswer> on_blocking_pool(boost::asio::any_io_executor blocking, std::shared_ptr<Requests> requests,
                                   std::optional<std::string> base, std::string path, bool download,
                                   RegistryClientOptions options) {
  auto ticket = std::make_shared<Ticket>();
  auto work = [base, path, download, options = std::move(options), requests, ticket] {
    return request(base, path, download, options, *requests, *ticket);
  };
  // However this frame ends (answered, its wait cancelled, or destroyed with its caller), the
  // transfer ends with it instead of running on in the pool for nobody; once answered, this is
  // nothing.
  struct DropOnExit {
    std::shared_ptr<Ticket> ticket;
    ~DropOnExit() { ticket->drop(); }
  } dropping{ticket};
  auto running = support::async::run_blocking_cancellable(std::move(blocking), std::move(work));
  std::optional<support::async::Blocking<RequestAnswer>> got = co_await std::move(running);
  if (!got) co_return std::unexpected(sending_failure(base.value_or("") + path));
  // What escaped the request is its text, as a failure of its own would be.
  if (!*got) co_return std::unexpected(RequestFailure{std::move(got->error())});
  co_return std::move(**got);
}

template <class Catalogue, class Reader>
awaitable<Result<Catalogue>> fetch(boost::asio::any_io_executor blocking, std::shared_ptr<Requests> requests,
                                   std::optional<std::string> base, std::string path, RegistryClientOptions options,
                                   Reader reader) {
  auto request = on_blocking_pool(std::move(blocking), std::move(requests), base, std::move(path), false,
                                  std::move(options));
  auto body = co_await std::move(request);
  if (!body) co_return std::unexpected(registry_error(base, std::move(body.error())));
  auto catalogue = reader(std::string_view(*body));
  if (!catalogue) co_return std::unexpected(DomainError::infrastructure(std::string(decoding_error)));
  co_return std::move(*catalogue);
}

}  // namespace

RegistryClient::RegistryClient(std::optional<std::string> base_url, boost::asio::any_io_executor blocking,
                               RegistryClientOptions options)
    : base_url_(std::move(base_url)),
      blocking_(std::move(blocking)),
      options_(std::move(options)),
      requests_(std::make_shared<Requests>()),
      download_turns_(std::max<std::size_t>(1, options_.max_downloads)) {
  init_curl_once();
  if (base_url_) {
    while (!base_url_->empty() && base_url_->back() == '/') base_url_->pop_back();
  }
}

awaitable<Result<domain::RegistryPluginCatalogue>> RegistryClient::fetch_plugins() {
  return fetch<domain::RegistryPluginCatalogue>(blocking_, requests_, base_url_, "/v1/plugins", options_,
                                                &read_plugin_catalogue);
}

awaitable<Result<domain::RegistryIconsetCatalogue>> RegistryClient::fetch_iconsets() {
  return fetch<domain::RegistryIconsetCatalogue>(blocking_, requests_, base_url_, "/v1/iconsets", options_,
                                                 &read_iconset_catalogue);
}

awaitable<Result<Bytes>> RegistryClient::download(std::string package_id, std::string version) {
  std::string path = "/v1/download/" + encode_path_segment(package_id) + "/" + encode_path_segment(version);
  // Held until the archive has arrived or failed. At the exit the ones under way are abandoned, and
  // the ones that waited then fail as they start.
  const support::async::AsyncSemaphore::Guard turn = co_await download_turns_.acquire();
  auto request = on_blocking_pool(blocking_, requests_, base_url_, std::move(path), true, options_);
  auto body = co_await std::move(request);
  if (!body) co_return std::unexpected(registry_error(base_url_, std::move(body.error())));
  co_return std::move(*body);
}

void RegistryClient::abandon() { requests_->abandon(); }

void RegistryClient::resume() { requests_->resume(); }

std::shared_ptr<RegistryClient> make_registry_client(boost::asio::any_io_executor blocking) {
  const char* value = std::getenv(std::string(registry_url_variable).c_str());
  std::optional<std::string> base;
  if (value && *value) base = std::string(value);
  return std::make_shared<RegistryClient>(std::move(base), std::move(blocking));
}

std::string encode_path_segment(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    }
  }
  return out;
}

std::string_view standard_reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

}  // namespace korvel::packages::registry
