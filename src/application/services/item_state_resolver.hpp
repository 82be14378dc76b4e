#pragma once
// The "item" sources: the run's item's current state ("state": its uuid) and title ("title": its
// text). The item is read on the blocking pool; any failure on the way gives no value.

#include <memory>

#include "application/services/value_resolver.hpp"
#include "domain/ports/read_connections.hpp"
#include "domain/ports/repositories/item_repository.hpp"

namespace korvel::application::services {

class ItemStateResolver final : public ValueResolver {
 public:
  ItemStateResolver(std::shared_ptr<const domain::ItemRepository> items,
                    std::shared_ptr<domain::ReadConnections> reads);

  std::string_view name() const override { return "item"; }
  boost::asio::awaitable<std::optional<domain::ScalarValue>> resolve(
      std::optional<std::uint32_t> item_id, const domain::SourceRef& source) override;

 private:
  std::shared_ptr<const domain::ItemRepository> items_;
  std::shared_ptr<domain::ReadConnections> reads_;
};

}  // namespace korvel::application::services
