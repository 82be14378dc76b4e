#pragma once
// The known iconsets (built-in, installed, manual and linked), their icon files and the iconset
// development links. Safe to call from several threads at once; every call reads the file system.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/catalog.hpp"
#include "domain/development_link.hpp"
#include "domain/result.hpp"

namespace korvel::domain {

class IconsetCatalog {
 public:
  virtual ~IconsetCatalog() = default;

  // Every iconset once, ascending by name.
  virtual Result<std::vector<CatalogIconset>> iconsets() const = 0;
  // The iconset with its icons, or nothing when there is no such iconset.
  virtual Result<std::optional<CatalogIconset>> icons(std::string_view iconset) const = 0;
  // The file of one icon after the catalog's name checks, or nothing.
  virtual Result<std::optional<std::filesystem::path>> icon_path(std::string_view iconset,
                                                                 std::string_view icon) const = 0;
  // Every link checked anew, ascending by package id.
  virtual Result<std::vector<DevelopmentLinkView>> development_links() const = 0;
  // Store a link (replacing one of the same id); the new link's view.
  virtual Result<DevelopmentLinkView> link(IconsetLinkRecord record) = 0;
  // Remove a link; its view, state inactive.
  virtual Result<DevelopmentLinkView> unlink(std::string_view package_id) = 0;
};

}  // namespace korvel::domain
