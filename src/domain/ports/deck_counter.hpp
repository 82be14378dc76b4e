#pragma once
// How much the deck holds, for the usage report's daily heartbeat: counts only, nothing of what
// the parts are called or hold.

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "domain/result.hpp"

namespace korvel::domain {

struct BoardCounts {
  std::uint64_t profiles = 0;
  std::uint64_t boards = 0;
  std::uint64_t items = 0;
};

class DeckCounter {
 public:
  virtual ~DeckCounter() = default;

  // The profiles, their boards and the boards' items, counted in one go: the first read that fails
  // is the error of all three.
  virtual boost::asio::awaitable<Result<BoardCounts>> count_boards() = 0;
  virtual boost::asio::awaitable<Result<std::uint64_t>> count_events() = 0;
  virtual boost::asio::awaitable<Result<std::uint64_t>> count_routines() = 0;
  virtual boost::asio::awaitable<Result<std::uint64_t>> count_variables() = 0;
};

}  // namespace korvel::domain
