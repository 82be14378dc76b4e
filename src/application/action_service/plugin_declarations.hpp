#pragma once
// The installed plugins' declarations as the action compiler and the runs read them: which actions,
// sources and events each plugin declares, and the keys and types of the values its actions produce
// and its events carry.

#include <memory>
#include <vector>

#include "domain/catalog.hpp"
#include "domain/result.hpp"

namespace korvel::application::action_service {

class PluginDeclarations {
 public:
  virtual ~PluginDeclarations() = default;
  // A snapshot of the current list in catalog order, or why it cannot be read.
  virtual domain::Result<std::shared_ptr<const std::vector<domain::CatalogPlugin>>> plugins() const = 0;
};

}  // namespace korvel::application::action_service
