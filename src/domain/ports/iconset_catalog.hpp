#pragma once
// The known iconsets (built-in, installed, manual and linked) and their icon files. Safe to call from
// several threads at once.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/catalog.hpp"
#include "domain/result.hpp"

namespace korvel::domain {

class IconsetCatalog {
 public:
  virtual ~IconsetCatalog() = default;

  virtual Result<std::vector<CatalogIconset>> iconsets() const = 0;
  // The icon file names of the iconset, or nothing when there is no such iconset.
  virtual Result<std::optional<std::vector<std::string>>> icons(std::string_view iconset) const = 0;
  // The file of one icon after the catalog's name checks, or nothing.
  virtual Result<std::optional<std::filesystem::path>> icon_path(std::string_view iconset,
                                                                 std::string_view icon) const = 0;
};

}  // namespace korvel::domain
