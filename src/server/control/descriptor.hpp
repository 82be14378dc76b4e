#pragma once
// The control descriptor file `korvel-control.json`, through which development tools find the
// channel. It is written atomically (a temporary file renamed over it), readable by its owner only.

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace korvel::server::control {

struct ControlDescriptor {
  std::uint32_t protocol = 0;
  std::string host;
  std::uint16_t port = 0;
  std::string base_path;
  std::string app_version;
};

// JSON indented by two spaces, one member a line, members in the order above.
std::string descriptor_json(const ControlDescriptor& descriptor);

// Creates the missing parent folders (mode 0700) and writes the file (mode 0600), replacing an
// earlier one. Nothing of a failed write is left behind. File work, so it runs on the blocking pool.
std::error_code write_descriptor_blocking(const std::filesystem::path& path, const ControlDescriptor& descriptor);

}  // namespace korvel::server::control
