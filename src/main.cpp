/*
 * Starts the desktop application when given no arguments; otherwise the first argument alone
 * decides the outcome, with exit status 0 after printing the version for `--version` and 2 for
 * anything else.
 */
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app.hpp"
#include "support/version.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == "--version") {
      std::printf("%s %s\n", korvel::support::product_name, korvel::support::product_version);
      return 0;
    }
    std::fprintf(stderr, "korvel: unknown argument '%s'\nusage: korvel [--version]\n", arguments[i].c_str());
    return 2;
  }
  korvel::desktop::AppOptions options;
  options.arguments = std::move(arguments);
  return korvel::desktop::run_app(std::move(options));
}
