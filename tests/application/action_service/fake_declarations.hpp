#pragma once
// The plugins' declarations from a list set by the test, or unreadable; counts its reads.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "application/action_service/plugin_declarations.hpp"

namespace korvel::test_support {

class FakeDeclarations final : public application::action_service::PluginDeclarations {
 public:
  domain::Result<std::shared_ptr<const std::vector<domain::CatalogPlugin>>> plugins() const override {
    ++reads;
    if (failure) return std::unexpected(*failure);
    return std::make_shared<const std::vector<domain::CatalogPlugin>>(list);
  }

  std::vector<domain::CatalogPlugin> list;
  std::optional<domain::DomainError> failure;
  // Reads come from every thread that compiles or runs.
  mutable std::atomic<std::size_t> reads = 0;
};

}  // namespace korvel::test_support
