#pragma once
// Small lists the deck services build while saving an item or event, pinning a board or describing
// the keyboard. Each keeps the input order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/entities/deck.hpp"
#include "domain/keys.hpp"
#include "domain/ports/keyboard_port.hpp"

namespace korvel::application::action_service::records {

// An event subscription as the editor sends it; one without an `id` is being added.
struct SetEventSubscriptionDto {
  std::optional<std::int32_t> id{};
  std::string group{};
  std::string type{};
  std::optional<std::string> settings{};

  friend bool operator==(const SetEventSubscriptionDto&, const SetEventSubscriptionDto&) = default;
};

// "group.type" for each subscription being added; repeats kept.
std::vector<std::string> new_event_source_keys(const std::vector<SetEventSubscriptionDto>& subscriptions);

// The page position of each board pinned to the pager, as stored: unsorted, repeats kept.
std::vector<std::int32_t> page_positions(const std::vector<domain::Board>& boards);

// The description of each key the keyboard can send, in key-code order.
std::vector<domain::KeyEntry> available_hotkey_keys(domain::KeyboardPort& keyboard, domain::KeyboardLayout layout);

}  // namespace korvel::application::action_service::records
