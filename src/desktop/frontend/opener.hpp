#pragma once
// "plugin:opener|open_url" {"url": text}: the page asks to show a web address in the user's
// browser. Only http and https addresses are handed on; anything else, and an address with a space or
// a control character in it, is refused before any program runs. The answer is {"ok": true, "value":
// null} once the opener has been started; whether the browser then shows the page is the opener's.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace korvel::desktop::frontend {

// Shows one address with the platform's opener.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual std::expected<void, std::string> open(const std::string& url) = 0;
};

// The opener `program` (found on PATH), given the address as its one argument.
std::shared_ptr<UrlOpener> make_url_opener(std::string program = "xdg-open");

// Whether `url` is an address this program opens: "http://" or "https://" (any case) followed by
// a host, with no byte below or at the space and no DEL.
bool url_may_be_opened(std::string_view url);

bool is_frontend_open_url(std::string_view cmd);

shell::Json run_open_url(const shell::Json& args, UrlOpener* opener);

}  // namespace korvel::desktop::frontend
