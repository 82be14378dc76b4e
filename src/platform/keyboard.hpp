#pragma once
// The keyboard port on Linux. Key events go out through one of two outputs, chosen once at set-up:
// a virtual keyboard made through /dev/uinput (works under any display server, needs write access to
// the device), else the XTEST extension of the X display named by DISPLAY. With neither, the port
// still exists: every key event fails with an Infrastructure error that names why each output is
// missing, and the failure is logged, so a hotkey step fails without taking the program down.
//
// Keys are sent by their Linux input event code (the evdev code); an X server numbers the same keys
// 8 higher.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "domain/keys.hpp"
#include "domain/ports/keyboard_port.hpp"

namespace korvel::platform {

// The Linux input event code of a key (KEY_A is 30, F13 to F24 are 183 to 194).
std::uint16_t evdev_code(domain::Key key);
// The X keycode of a key: its evdev code plus 8.
std::uint8_t x_keycode(domain::Key key);

// Where key events go.
class KeyOutput {
 public:
  virtual ~KeyOutput() = default;
  // One key down (`down`) or up.
  virtual domain::Result<void> send(domain::Key key, bool down) = 0;
};

// Writes key events as input events (the key, then a report) to a file descriptor it owns: the
// uinput device once it is set up, or any other writable descriptor.
class UinputOutput final : public KeyOutput {
 public:
  // Takes `fd` over. With `destroy_device`, the virtual device is removed before the descriptor is
  // closed.
  UinputOutput(int fd, bool destroy_device);
  ~UinputOutput() override;
  UinputOutput(const UinputOutput&) = delete;
  UinputOutput& operator=(const UinputOutput&) = delete;

  // Opens the device at `path` and makes a virtual keyboard of every key of the key map; the
  // failure's text otherwise.
  static std::unique_ptr<UinputOutput> create(const std::filesystem::path& path, std::string& failure);

  domain::Result<void> send(domain::Key key, bool down) override;

 private:
  int fd_;
  bool destroy_device_;
};

// Fakes key events on an X display through its XTEST extension.
class XTestOutput final : public KeyOutput {
 public:
  ~XTestOutput() override;
  XTestOutput(const XTestOutput&) = delete;
  XTestOutput& operator=(const XTestOutput&) = delete;

  // Connects to the display (empty: none) and checks for XTEST; the failure's text otherwise.
  static std::unique_ptr<XTestOutput> create(const std::string& display, std::string& failure);

  domain::Result<void> send(domain::Key key, bool down) override;

 private:
  struct State;
  explicit XTestOutput(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class KeyboardAdapter final : public domain::KeyboardPort {
 public:
  // With an output, keys go there; without one, every key event fails with `unavailable`.
  KeyboardAdapter(std::unique_ptr<KeyOutput> output, std::string unavailable);

  bool supports(std::uint8_t key_code) override;
  // Whether an output is open.
  bool has_permission() override;
  // Access to the devices is the system's to grant; there is nothing to ask for here.
  void request_permission() override;
  boost::asio::awaitable<domain::Result<void>> press(std::uint8_t key_code) override;
  boost::asio::awaitable<domain::Result<void>> release(std::uint8_t key_code) override;

 private:
  domain::Result<void> send(std::uint8_t key_code, bool down);

  std::unique_ptr<KeyOutput> output_;
  std::string unavailable_;
};

struct KeyboardSetup {
  std::filesystem::path uinput_device = "/dev/uinput";
  // The X display to use; none: the DISPLAY variable. Empty: no display.
  std::optional<std::string> display;
};

// The keyboard port with the first output that opens: uinput, then XTEST. Logs which one is used,
// or, at warning level, why there is none.
std::shared_ptr<domain::KeyboardPort> make_keyboard(const KeyboardSetup& setup = {});

}  // namespace korvel::platform
