#pragma once
// Where the desktop window's current client device, profile and board are kept between runs.

#include <cstdint>
#include <optional>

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
  virtual Result<void> save(const Selection& selection) = 0;
};

}  // namespace korvel::domain
