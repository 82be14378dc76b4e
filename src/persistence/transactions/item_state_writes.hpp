#pragma once
// ItemStateTransitions over the writer connection: each call runs one item state step through
// DbWriter::write.

#include <memory>

#include "domain/ports/item_state_transitions.hpp"
#include "persistence/pool.hpp"
#include "persistence/transactions/item_write.hpp"

namespace korvel::persistence::transactions {

class WriterItemStates final : public domain::ItemStateTransitions {
 public:
  // `pick` draws the random state; the calling thread's generator when empty.
  WriterItemStates(DbWriter writer, std::shared_ptr<const domain::ItemRepository> items,
                   std::shared_ptr<const domain::StateRepository> states, PickIndex pick = {});

  domain::Result<std::optional<domain::Item>> advance_state(std::int32_t item_id) override;
  domain::Result<std::optional<domain::Item>> random_state(std::int32_t item_id) override;
  domain::Result<std::optional<domain::Item>> set_state(std::int32_t item_id, std::int32_t state_id) override;

 private:
  DbWriter writer_;
  // Kept alive here because the steps only borrow them.
  std::shared_ptr<const domain::ItemRepository> items_;
  std::shared_ptr<const domain::StateRepository> states_;
  ItemStateSteps steps_;
};

}  // namespace korvel::persistence::transactions
