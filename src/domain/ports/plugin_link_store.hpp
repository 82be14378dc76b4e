#pragma once
// Where the plugin catalog keeps its development links.

#include <vector>

#include "domain/ports/settings_store.hpp"
#include "domain/result.hpp"

namespace korvel::domain {

class PluginLinkStore {
 public:
  virtual ~PluginLinkStore() = default;

  // The stored links in stored order; none stored (or unreadable) is an empty list.
  virtual std::vector<PluginDevelopmentLinkRecord> load() const = 0;
  // Replaces all plugin links with `links`.
  virtual Result<void> save(std::vector<PluginDevelopmentLinkRecord> links) = 0;
};

}  // namespace korvel::domain
