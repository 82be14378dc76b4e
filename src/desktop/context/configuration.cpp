/*
 * Fills in the shell's fixed configuration and package information from compiled-in values,
 * parsing the version text into numbers for the latter.
 */
#include "desktop/context/configuration.hpp"

#include <charconv>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "support/version.hpp"

namespace korvel::desktop::context {

namespace {

// "major.minor.patch" with no pre-release or build part.
std::optional<SemanticVersion> parse_plain_version(std::string_view text) {
  SemanticVersion version;
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      if (at == end || *at != '.') return std::nullopt;
      ++at;
    }
    // Each part must start with a digit, since from_chars takes neither spaces nor a plus sign,
    // and a number too large for 64 bits is an error. For "1.20.3" the parts become 1, 20 and 3,
    // with `at` left on the dot after each of the first two.
    const auto [next, error] = std::from_chars(at, end, *parts[i]);
    if (error != std::errc() || next == at) return std::nullopt;
    at = next;
  }
  if (at != end) return std::nullopt;
  return version;
}

}  // namespace

ApplicationConfiguration application_configuration() {
  WindowConfig main;
  main.label = main_window_label;
  main.url = "index.html";
  main.title = support::product_name;
  main.width = 960;
  main.height = 640;
  // Equal to the opening size, so the window can grow but not shrink below it.
  main.min_width = 960;
  main.min_height = 640;
  main.visible = false;
  main.drag_drop_enabled = false;

  ApplicationConfiguration configuration;
  configuration.product_name = support::product_name;
  configuration.identifier = support::product_name;
  configuration.version = support::product_version;
  configuration.windows.push_back(std::move(main));
  configuration.security.asset_protocol_scope = {"$APPDATA/files/*", "$APPDATA/files/**"};
  return configuration;
}

PackageInformation package_information() {
  const std::optional<SemanticVersion> version = parse_plain_version(support::product_version);
  if (!version) throw std::logic_error("the program's version text does not parse");
  return PackageInformation{support::product_name, *version, "Korvel developers", "Desktop", "desktop"};
}

}  // namespace korvel::desktop::context
