#include "persistence/transactions/writer_deck_writes.hpp"

#include <utility>
#include <variant>

namespace korvel::persistence::transactions {

using domain::Result;

namespace {

// An id past the signed range becomes negative, which names no row.
std::int32_t row_id(std::uint32_t id) { return static_cast<std::int32_t>(id); }

domain::NavigationOutcome outcome_of(const NavigationOutcome& moved) {
  return domain::NavigationOutcome{moved.uuid, static_cast<std::uint32_t>(moved.profile_id),
                                   static_cast<std::uint32_t>(moved.board_id)};
}

ClientRef ref_of(domain::ClientRef client) {
  if (auto* uuid = std::get_if<domain::ClientRef::Uuid>(&client.key)) {
    return ClientRef{std::move(uuid->value), 0};
  }
  return ClientRef{std::nullopt, row_id(std::get<domain::ClientRef::Id>(client.key).value)};
}

// A board chosen in the desktop window is one of the client's own profile.
ClientNavigation navigation_of(const domain::Navigation& navigation) {
  using N = domain::Navigation;
  struct Map {
    ClientNavigation operator()(N::OpenBoard n) const { return {NavigationKind::OpenBoard, row_id(n.board_id)}; }
    ClientNavigation operator()(N::SelectBoard n) const {
      return {NavigationKind::OpenBoardInProfile, row_id(n.board_id)};
    }
    ClientNavigation operator()(N::GoBack) const { return {NavigationKind::GoBack, 0}; }
    ClientNavigation operator()(N::SwitchProfile n) const {
      return {NavigationKind::SwitchProfile, row_id(n.profile_id)};
    }
  };
  return std::visit(Map{}, navigation.step);
}

}  // namespace

WriterDeckWrites::WriterDeckWrites(DbWriter writer, std::shared_ptr<BoardHistory> history)
    : writer_(std::move(writer)),
      history_(std::move(history)),
      transactions_(repositories_.refs()) {}

Result<std::optional<domain::NavigationOutcome>> WriterDeckWrites::navigate_client(domain::ClientRef client,
                                                                                   domain::Navigation navigation) {
  auto moved = write_with_history(writer_, *history_, [&](domain::DbConnection& db, StagedHistory& staged) {
    return transactions_.navigate_tx(db, staged, ref_of(std::move(client)), navigation_of(navigation));
  });
  if (!moved) return std::unexpected(std::move(moved.error()));
  if (!*moved) return std::optional<domain::NavigationOutcome>();
  return std::optional(outcome_of(**moved));
}

Result<std::vector<domain::NavigationOutcome>> WriterDeckWrites::relocate_clients(domain::DbConnection& db,
                                                                                  domain::RelocationScope scope) {
  const RelocateMode mode =
      scope.kind == domain::RelocationScope::Kind::Board ? RelocateMode::Board : RelocateMode::Profile;
  StagedHistory staged(*history_);
  auto relocated = transactions_.relocate_clients(db, staged, mode, row_id(scope.id));
  if (!relocated) return std::unexpected(std::move(relocated.error()));
  staged.apply();
  std::vector<domain::NavigationOutcome> outcomes;
  outcomes.reserve(relocated->size());
  for (const auto& client : *relocated) {
    outcomes.push_back(outcome_of(NavigationOutcome{client.uuid, client.profile_id, client.board_id}));
  }
  return outcomes;
}

Result<domain::Client> WriterDeckWrites::register_client(std::string name, std::uint32_t profile_id,
                                                         std::uint32_t board_id) {
  return writer_.write([&](domain::DbConnection& db) {
    return transactions_.register_client_tx(db, std::string(), std::move(name), row_id(profile_id), row_id(board_id));
  });
}

std::vector<Result<domain::Client>> WriterDeckWrites::register_clients(std::vector<NewClientEntry> entries) {
  std::vector<Result<domain::Client>> stored;
  auto committed = writer_.write([&](domain::DbConnection& db) -> Result<void> {
    stored.clear();
    stored.reserve(entries.size());
    for (NewClientEntry& entry : entries) {
      // Each client is one INSERT, which SQLite keeps or undoes whole while the transaction goes on
      // (a broken constraint undoes that statement alone): a client that fails is undone alone,
      // without a savepoint around it. A savepoint's release cost more than the insert, and the
      // batch holds the client lock meanwhile.
      Result<domain::Client> client = transactions_.register_client_tx(
          db, std::move(entry.uuid), std::move(entry.name), row_id(entry.profile_id), row_id(entry.board_id));
      if (!client && !db.in_transaction()) {
        // SQLite gave the whole transaction up (a full disk, an I/O error): whatever came next would
        // be stored on its own, outside the batch. Nothing of the batch is kept.
        return std::unexpected(std::move(client.error()));
      }
      stored.push_back(std::move(client));
    }
    return Result<void>{};
  });
  if (!committed) {
    // Nothing of the batch was kept.
    stored.assign(entries.size(), Result<domain::Client>(std::unexpected(committed.error())));
  }
  return stored;
}

Result<std::int32_t> WriterDeckWrites::create_profile(std::string name) {
  return writer_.write([&](domain::DbConnection& db) { return transactions_.create_profile_tx(db, std::move(name)); });
}

}  // namespace korvel::persistence::transactions
