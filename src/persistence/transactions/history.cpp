/*
 * Queues history changes as variant entries and replays them in the order they were staged.
 */
#include "persistence/transactions/history.hpp"

namespace korvel::persistence::transactions {

void StagedHistory::record(std::string client_uuid, std::uint32_t from, std::uint32_t to, bool clear) {
  changes_.emplace_back(Record{std::move(client_uuid), from, to, clear});
}

// Peeks before the uuid is moved into the entry. The pop is staged even when there is no board to
// return.
std::optional<std::uint32_t> StagedHistory::pop(std::string client_uuid) {
  auto top = history_.peek(client_uuid);
  changes_.emplace_back(Pop{std::move(client_uuid)});
  return top;
}

void StagedHistory::forget_client(std::string client_uuid) {
  changes_.emplace_back(ForgetClient{std::move(client_uuid)});
}

void StagedHistory::forget_board(std::uint32_t board_id) { changes_.emplace_back(ForgetBoard{board_id}); }

// The popped board is discarded here, since `pop` already gave it to the caller. Clearing at the
// end keeps a second call from replaying the changes.
void StagedHistory::apply() {
  for (auto& change : changes_) {
    if (auto* r = std::get_if<Record>(&change)) {
      history_.record(r->uuid, r->from, r->to, r->clear);
    } else if (auto* p = std::get_if<Pop>(&change)) {
      (void)history_.pop(p->uuid);
    } else if (auto* c = std::get_if<ForgetClient>(&change)) {
      history_.forget_client(c->uuid);
    } else if (auto* b = std::get_if<ForgetBoard>(&change)) {
      history_.forget_board(b->board_id);
    }
  }
  changes_.clear();
}

}  // namespace korvel::persistence::transactions
