#pragma once
// The client devices' back-navigation history, as the navigation and relocation bodies use it. The
// history lives in memory beside the database, so a body never changes it directly: it stages its
// changes, and they are applied only once the transaction has committed. A rolled-back navigation or
// relocation therefore leaves the history exactly as it was.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "persistence/pool.hpp"

namespace korvel::persistence::transactions {

// The history's operations (the application's history adapts to it).
class BoardHistory {
 public:
  virtual ~BoardHistory() = default;
  // A move within a profile from `from` to `to`; `clear` starts the client's history afresh.
  virtual void record(std::string_view client_uuid, std::uint32_t from, std::uint32_t to, bool clear) = 0;
  virtual std::optional<std::uint32_t> pop(std::string_view client_uuid) = 0;
  virtual std::optional<std::uint32_t> peek(std::string_view client_uuid) const = 0;
  virtual void forget_client(std::string_view client_uuid) = 0;
  virtual void forget_board(std::uint32_t board_id) = 0;
};

// Any history type with the same operations, where `record` takes the select-board and the
// target-is-page flags (clearing when both are set).
template <class History>
class BoardHistoryAdapter final : public BoardHistory {
 public:
  explicit BoardHistoryAdapter(History& history) : history_(history) {}
  void record(std::string_view client_uuid, std::uint32_t from, std::uint32_t to, bool clear) override {
    history_.record(client_uuid, from, to, clear, clear);
  }
  std::optional<std::uint32_t> pop(std::string_view client_uuid) override { return history_.pop(client_uuid); }
  std::optional<std::uint32_t> peek(std::string_view client_uuid) const override { return history_.peek(client_uuid); }
  void forget_client(std::string_view client_uuid) override { history_.forget_client(client_uuid); }
  void forget_board(std::uint32_t board_id) override { history_.forget_board(board_id); }

 private:
  History& history_;
};

// An adapter that shares ownership of the history it adapts, for holders that outlive the caller.
template <class History>
std::shared_ptr<BoardHistory> share_board_history(std::shared_ptr<History> history) {
  struct Shared {
    explicit Shared(std::shared_ptr<History> owned) : history(std::move(owned)), adapter(*history) {}
    std::shared_ptr<History> history;
    BoardHistoryAdapter<History> adapter;
  };
  auto shared = std::make_shared<Shared>(std::move(history));
  return std::shared_ptr<BoardHistory>(shared, &shared->adapter);
}

// The changes one transaction makes to the history, held until it commits. Reads see the history as
// committed: a body reads a client's history at most once and before staging changes for it.
class StagedHistory {
 public:
  explicit StagedHistory(BoardHistory& history) : history_(history) {}

  void record(std::string client_uuid, std::uint32_t from, std::uint32_t to, bool clear);
  // The board going back returns to; the pop itself is staged.
  std::optional<std::uint32_t> pop(std::string client_uuid);
  void forget_client(std::string client_uuid);
  void forget_board(std::uint32_t board_id);

  // Applies the staged changes in order, then forgets them.
  void apply();
  bool empty() const { return changes_.empty(); }

 private:
  struct Record {
    std::string uuid;
    std::uint32_t from;
    std::uint32_t to;
    bool clear;
  };
  struct Pop {
    std::string uuid;
  };
  struct ForgetClient {
    std::string uuid;
  };
  struct ForgetBoard {
    std::uint32_t board_id;
  };
  BoardHistory& history_;
  std::vector<std::variant<Record, Pop, ForgetClient, ForgetBoard>> changes_;
};

// Runs `body(connection, staged)` through the writer and applies the staged history changes only
// when the transaction committed.
template <class Body>
auto write_with_history(const DbWriter& writer, BoardHistory& history, Body body) {
  StagedHistory staged(history);
  return writer.write([&](sqlite::Connection& db) { return body(db, staged); }, [&] { staged.apply(); });
}

}  // namespace korvel::persistence::transactions
