#pragma once
// Sends keyboard shortcuts for the hotkey steps of action runs and keeps track of the keys the
// program itself holds down. Held keys belong to the process, not to a run: a key pressed by one
// run may be let up by any other, and every key still held is let up at exit.
//
// Each press or release walk holds the held-keys lock across its waits on the keyboard, so the key
// events of two calls never interleave. A key is recorded as held only once the keyboard pressed it,
// and forgotten only once the keyboard let it up, so a failed release is retried by the next one.

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "domain/keys.hpp"
#include "domain/ports/keyboard_port.hpp"
#include "domain/result.hpp"
#include "support/async/mutex.hpp"

namespace korvel::application::services {

// What the front-end offers for building a shortcut: the keys the keyboard can send, in code order,
// and the modifiers.
struct HotkeyKeyboardDto {
  std::vector<domain::KeyEntry> keys{};
  std::vector<domain::ModifierEntry> modifiers{};
};

class HotkeyService {
 public:
  explicit HotkeyService(std::shared_ptr<domain::KeyboardPort> keyboard);
  HotkeyService(const HotkeyService&) = delete;
  HotkeyService& operator=(const HotkeyService&) = delete;

  // Presses the combination's keys that are not held yet, modifiers first. Stops at the first
  // failure; the keys pressed until then stay held.
  boost::asio::awaitable<domain::Result<void>> press_key(domain::KeyCombination combination);
  // Lets up the combination's keys that are held, main key first. Every key is tried; a failure is
  // logged per key and the first one is returned.
  boost::asio::awaitable<domain::Result<void>> release_held_key(domain::KeyCombination combination);
  // Lets up every held key, ordinary keys before modifiers, with the same failure rule, all under
  // one hold of the lock.
  boost::asio::awaitable<domain::Result<void>> release_all_held_keys();

  bool has_permission() const;
  void request_permission();
  HotkeyKeyboardDto describe_keyboard(domain::KeyboardLayout layout) const;

 private:
  // Lets up `codes` in order, skipping those not held. Called with the held-keys lock taken.
  boost::asio::awaitable<domain::Result<void>> release_codes(const std::vector<std::uint8_t>& codes);

  std::shared_ptr<domain::KeyboardPort> keyboard_;
  support::async::AsyncMutex held_mutex_;
  std::set<std::uint8_t> held_;  // guarded by held_mutex_
};

}  // namespace korvel::application::services
