#pragma once
// Finding the icon files of iconsets for the main server's icon route.

#include <filesystem>
#include <optional>
#include <string_view>

#include "domain/result.hpp"

namespace korvel::domain {

class IconResolver {
 public:
  virtual ~IconResolver() = default;
  // The file `file_name` in the folder "icons" of the iconset `iconset_id` (installed, built-in or
  // linked), when both names pass the catalog's checks and the file exists; nothing otherwise.
  // Reads the file system: callers run it on the blocking pool.
  virtual Result<std::optional<std::filesystem::path>> icon_path(std::string_view iconset_id,
                                                                 std::string_view file_name) = 0;
};

}  // namespace korvel::domain
