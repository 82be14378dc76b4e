#pragma once
// ItemStateTransitions over the writer connection: each call runs one item state step through
// DbWriter::write.

#include <memory>

#include "domain/ports/item_state_transitions.hpp"
#include "persistence/pool.hpp"
#include "persistence/transactions/item_transactions.hpp"

namespace korvel::persistence::transactions {

class WriterItemStates final : public domain::ItemStateTransitions {
 public:
  // `pick` draws the random state; the calling thread's generator when empty.
  explicit WriterItemStates(DbWriter writer, PickIndex pick = {});
  ~WriterItemStates() override;

  domain::Result<std::optional<domain::Item>> advance_state_blocking(std::int32_t item_id) override;
  domain::Result<std::optional<domain::Item>> random_state_blocking(std::int32_t item_id) override;
  domain::Result<std::optional<domain::Item>> set_state_blocking(std::int32_t item_id, std::int32_t state_id) override;

 private:
  // What earlier advances read, for repeating them while the database is as they left it.
  class Advances;

  DbWriter writer_;
  ItemStateSteps steps_;
  // Touched only under the writer's lock.
  std::unique_ptr<Advances> advances_;
};

}  // namespace korvel::persistence::transactions
