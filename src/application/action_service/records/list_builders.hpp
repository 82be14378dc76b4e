#pragma once
// Small lists the deck services build while pinning a board or describing the keyboard. Each keeps
// the input order.

#include <cstdint>
#include <string>
#include <vector>

#include "domain/entities/deck.hpp"
#include "domain/keys.hpp"
#include "domain/ports/keyboard_port.hpp"

namespace korvel::application::action_service::records {

// The page position of each board pinned to the pager, as stored: unsorted, repeats kept.
std::vector<std::int32_t> page_positions(const std::vector<domain::Board>& boards);

// The description of each key the keyboard can send, in key-code order.
std::vector<domain::KeyEntry> available_hotkey_keys(domain::KeyboardPort& keyboard, domain::KeyboardLayout layout);

}  // namespace korvel::application::action_service::records
