#pragma once
// Where the iconset catalog keeps its development links.

#include <vector>

#include "domain/development_link.hpp"
#include "domain/result.hpp"

namespace korvel::domain {

class IconsetLinkStore {
 public:
  virtual ~IconsetLinkStore() = default;

  // The stored links in stored order; none stored (or unreadable) is an empty list.
  virtual std::vector<IconsetLinkRecord> load() const = 0;
  // Replaces all iconset links with `links`, keeping the plugin links.
  virtual Result<void> save(std::vector<IconsetLinkRecord> links) = 0;
};

}  // namespace korvel::domain
