/*
 * Builds two small lists, each in a single pass that leaves out what does not apply: boards
 * without a page row and key codes the keyboard does not support.
 */
#include "application/action_service/records/list_builders.hpp"

namespace korvel::application::action_service::records {

std::vector<std::int32_t> page_positions(const std::vector<domain::Board>& boards) {
  std::vector<std::int32_t> positions;
  for (const auto& board : boards) {
    if (board.page) positions.push_back(board.page->position);
  }
  return positions;
}

std::vector<domain::KeyEntry> available_hotkey_keys(domain::KeyboardPort& keyboard, domain::KeyboardLayout layout) {
  std::vector<domain::KeyEntry> keys;
  for (std::size_t code = 0; code < domain::key_count; ++code) {
    // The codes have to fit in eight bits, and key_from_code has to give a key for each code below
    // key_count.
    const auto key_code = static_cast<std::uint8_t>(code);
    if (!keyboard.supports(key_code)) continue;
    keys.push_back(domain::key_entry(*domain::key_from_code(key_code), layout));
  }
  return keys;
}

}  // namespace korvel::application::action_service::records
