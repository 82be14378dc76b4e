/*
 * Carries out the page's request to open an address. run_open_url takes the address out of the
 * arguments, puts it through url_may_be_opened and only then hands it to the UrlOpener, which
 * starts the configured program. A failure at each of these steps becomes a JSON answer with "ok"
 * false and a display text.
 */
#include "desktop/frontend/opener.hpp"

#include "shell/bridge/window.hpp"
#include "support/text/ascii.hpp"

namespace korvel::desktop::frontend {

namespace {

class ProgramUrlOpener final : public UrlOpener {
 public:
  explicit ProgramUrlOpener(std::string program) : program_(std::move(program)) {}

  std::expected<void, std::string> open(const std::string& url) override {
    // Not waited for: an opener may stay until the browser it started ends.
    auto started = shell::bridge::run_opener(program_, url);
    if (!started) return std::unexpected(started.error());
    return {};
  }

 private:
  std::string program_;
};

shell::Json open_failed(std::string text) { return shell::Json{{"ok", false}, {"error", std::move(text)}}; }

}  // namespace

std::shared_ptr<UrlOpener> make_url_opener(std::string program) {
  return std::make_shared<ProgramUrlOpener>(std::move(program));
}

bool url_may_be_opened(std::string_view url) {
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    // Without the cast, a byte such as 0xC3 would be -61 where char is signed and would be refused
    // as a control character.
    if (byte <= 0x20 || byte == 0x7f) return false;
  }
  const std::string lowered = support::text::to_lower_ascii(url.substr(0, std::min<std::size_t>(url.size(), 8)));
  // The same schemes the window's permission allows; a mail or phone address goes to the desktop's
  // handler for it, a web address to the browser.
  for (const std::string_view scheme : {"mailto:", "tel:"}) {
    // Something must follow the scheme: "tel:" alone has size 4 and is refused, "tel:1" passes.
    if (lowered.starts_with(scheme)) return url.size() > scheme.size();
  }
  std::string_view rest;
  if (lowered.starts_with("https://")) {
    rest = url.substr(8);
  } else if (lowered.starts_with("http://")) {
    rest = url.substr(7);
  } else {
    return false;
  }
  return !rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#';
}

bool is_frontend_open_url(std::string_view cmd) { return cmd == "plugin:opener|open_url"; }

shell::Json run_open_url(const shell::Json& args, UrlOpener* opener) {
  const auto url = args.is_object() ? args.find("url") : args.end();
  if (!args.is_object() || url == args.end() || !url->is_string()) return open_failed("open_url needs a url");
  const std::string text = url->get<std::string>();
  if (!url_may_be_opened(text)) return open_failed("only web, mail and phone addresses (http, https, mailto, tel) can be opened");
  if (!opener) return open_failed("no opener is available");
  if (auto opened = opener->open(text); !opened) return open_failed(opened.error());
  return shell::Json{{"ok", true}, {"value", nullptr}};
}

}  // namespace korvel::desktop::frontend
