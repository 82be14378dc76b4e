#pragma once
// The compiled-in configuration of the desktop shell: the program's identity, its one main window
// and the front-end's security settings, with the package information reported beside it. Fixed
// when the program is built; never read from a file.

#include <cstdint>
#include <string>
#include <vector>

namespace korvel::desktop::context {

struct WindowConfig {
  std::string label;
  std::string url;  // a path inside the embedded front-end
  std::string title;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t min_width = 0;
  std::uint32_t min_height = 0;
  bool visible = true;            // false: created hidden, shown when the program reveals it
  bool drag_drop_enabled = true;  // false: dropped files reach the page as web drag events
  bool centered = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool focus = true;
};

struct SecurityConfig {
  // The front-end's files below the data folder ("$APPDATA" is that folder) that pages may load.
  std::vector<std::string> asset_protocol_scope;
};

struct ApplicationConfiguration {
  std::string product_name;
  std::string identifier;  // the data folder is named after it
  std::string version;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;

  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

struct PackageInformation {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The label by which the program finds its window.
inline constexpr const char* main_window_label = "main";

ApplicationConfiguration application_configuration();
// Throws std::logic_error when the compiled-in version text does not parse (a broken build); the
// context builder turns that into the stop of the process.
PackageInformation package_information();

}  // namespace korvel::desktop::context
