#pragma once
// Where the desktop window's current client device, profile and board are kept between runs.

#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "domain/result.hpp"

namespace korvel::domain {

struct Selection {
  std::optional<std::uint32_t> client_id{};
  std::optional<std::uint32_t> profile_id{};
  std::optional<std::uint32_t> board_id{};
  friend bool operator==(const Selection&, const Selection&) = default;
};

class SelectionPort {
 public:
  virtual ~SelectionPort() = default;

  // The stored selection; all three ids absent when nothing is stored. Never fails.
  virtual Selection load() = 0;
  // The stored copy is a file flushed to disk: the save hands that to the blocking pool, and `load`
  // gives the new selection once it is saved.
  virtual boost::asio::awaitable<Result<void>> save(Selection selection) = 0;
  // A save whose place among the saves is taken now, when the port can do that: saves started so
  // are stored in the order they were started, so several may be under way at once. Nothing where
  // the port cannot; `save` then, one at a time.
  virtual std::optional<boost::asio::awaitable<Result<void>>> start_save(const Selection&) { return std::nullopt; }
};

}  // namespace korvel::domain
