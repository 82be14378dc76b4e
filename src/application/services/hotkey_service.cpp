/*
 * Presses and releases key combinations and keeps in held_ the codes it has put down and not yet
 * let up. Pressing and both ways of releasing take held_mutex_ for the whole operation, so the set
 * and the keyboard change together. Both releases end in release_codes, which goes by that set and
 * leaves other keys alone.
 */
#include "application/services/hotkey_service.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "application/action_service/records/list_builders.hpp"
#include "support/log/log.hpp"

namespace korvel::application::services {

namespace {

using boost::asio::awaitable;
using domain::DomainError;
using domain::Result;

// Relies on the modifier codes forming one unbroken range from ControlLeft to MetaRight.
constexpr bool is_modifier_code(std::uint8_t code) {
  return code >= domain::key_code(domain::Key::ControlLeft) && code <= domain::key_code(domain::Key::MetaRight);
}

std::string key_name(std::uint8_t code) {
  const auto key = domain::key_from_code(code);
  return key ? std::string(domain::as_str(*key)) : std::to_string(code);
}

}  // namespace

HotkeyService::HotkeyService(std::shared_ptr<domain::KeyboardPort> keyboard) : keyboard_(std::move(keyboard)) {}

// Stops at the first key that cannot be pressed. Keys pressed before it stay down and stay in
// held_, so a later release still lets them up.
awaitable<Result<void>> HotkeyService::press_key(domain::KeyCombination combination) {
  const auto lock = co_await held_mutex_.lock();
  for (const std::uint8_t code : combination.key_codes()) {
    // A key shared by two combinations goes down once and has one entry, so the first release that
    // names it lets it up.
    if (held_.contains(code)) continue;
    Result<void> pressed = co_await keyboard_->press(code);
    if (!pressed) co_return pressed;
    held_.insert(code);
  }
  co_return Result<void>{};
}

awaitable<Result<void>> HotkeyService::release_held_key(domain::KeyCombination combination) {
  auto codes = combination.key_codes();
  // Keys go up in the opposite order to that in which they went down: codes pressed as 1, 2, 3 are
  // released as 3, 2, 1.
  std::reverse(codes.begin(), codes.end());
  const auto lock = co_await held_mutex_.lock();
  co_return co_await release_codes(codes);
}

awaitable<Result<void>> HotkeyService::release_all_held_keys() {
  // One hold of the lock from reading the set to the last release: a key pressed meanwhile by a run
  // still going on cannot slip in between and be left down when the program ends.
  const auto lock = co_await held_mutex_.lock();
  // A copy is needed because release_codes erases from held_ as it goes.
  std::vector<std::uint8_t> codes(held_.begin(), held_.end());
  // Modifiers go last so that no shortcut fires from keys let up while a modifier is still down.
  std::stable_partition(codes.begin(), codes.end(), [](std::uint8_t code) { return !is_modifier_code(code); });
  co_return co_await release_codes(codes);
}

// The caller must already hold held_mutex_, as no lock is taken here. A failure does not stop the
// loop: the remaining keys are still tried, and the first error is returned at the end.
awaitable<Result<void>> HotkeyService::release_codes(const std::vector<std::uint8_t>& codes) {
  std::optional<DomainError> first_error;
  for (const std::uint8_t code : codes) {
    if (!held_.contains(code)) continue;
    const Result<void> released = co_await keyboard_->release(code);
    if (released) {
      // Erased only after a successful release, so a key that failed stays recorded and the next
      // release tries it again.
      held_.erase(code);
      continue;
    }
    KLOG(warn, "application::services::hotkey_service", "Failed to let a held key up",
         {{"key", key_name(code)}, {"error", released.error().to_string()}});
    if (!first_error) first_error = released.error();
  }
  if (first_error) co_return std::unexpected(std::move(*first_error));
  co_return Result<void>{};
}

bool HotkeyService::has_permission() const { return keyboard_->has_permission(); }

void HotkeyService::request_permission() { keyboard_->request_permission(); }

// The keys depend on both the keyboard and the layout, the modifiers on the layout alone.
HotkeyKeyboardDto HotkeyService::describe_keyboard(domain::KeyboardLayout layout) const {
  HotkeyKeyboardDto dto;
  dto.keys = action_service::records::available_hotkey_keys(*keyboard_, layout);
  const auto& modifiers = domain::modifier_list(layout);
  dto.modifiers.assign(modifiers.begin(), modifiers.end());
  return dto;
}

}  // namespace korvel::application::services
